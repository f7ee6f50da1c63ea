// Which device WAVE_MAPPER reaches, and what a user is told when it reaches
// none or one that refuses the format: playback and recording give 10 for
// the first (no server, a PCM that does not exist) and 9 only for the
// second.
#include <vekwin32/VirtualAudio.h>
#include <vekwin32/WaveDevice.h>

#include <filesystem>
#include <fstream>

#include "PulseTestSupport.h"
#include "VEKMMediaAudioStream.h"
#include "testsupport/ScratchDir.h"

namespace {

class DeviceReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ASSERT_TRUE(scratch.Ok());
    dir = scratch.Dir();
    vekwin32::testing::SelectWaveBackend("alsa");
    const char* server = std::getenv("PULSE_SERVER");
    savedServer = server ? server : "";
    // ALSA settles what its "default" PCM means at its first use in a
    // process, by whether a server answers then: settle it now, with the
    // server there, as the other tests of this program need it.
    ASSERT_TRUE(vekwin32::SetWaveMapperDevice("default"));
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    ASSERT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
  }
  void TearDown() override {
    vekwin32::SetWaveMapperDevice("");
    vekwin32::testing::SelectWaveBackend("virtual");
    if (savedServer.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", savedServer.c_str(), 1);
  }
  testsupport::ScratchDir scratch{"vekreach"};
  std::string dir, savedServer;
};

TEST_F(DeviceReachTest, UnreachableDeviceGives10AndARefusedFormat9) {
  struct Case {
    const char* what;
    const char* device;  // for SetWaveMapperDevice
    bool noServer;       // point the client at a socket nobody serves
    std::uint32_t rate;
    MMRESULT deviceResult;  // of waveOutOpen / waveInOpen and their queries
    VEKAudioResult code;
  } cases[] = {
      // ALSA settles what "default" means once per process, by whether a
      // server ran then; its server plugin by name asks every time.
      {"no server answers", "pulse", true, 44100, MMSYSERR_NODRIVER,
       VEKAudioFailedToOpenDevice},
      {"a PCM that does not exist", "vek_no_such_pcm", false, 44100,
       MMSYSERR_NODRIVER, VEKAudioFailedToOpenDevice},
      // The server takes rates up to 384 kHz.
      {"the server refuses the rate", "pulse", false, 768000, WAVERR_BADFORMAT,
       VEKAudioDeviceUnsupportedFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(vekwin32::SetWaveMapperDevice(c.device));
    if (c.noServer)
      setenv("PULSE_SERVER", ("unix:" + dir + "/none").c_str(), 1);

    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = c.rate * 4;
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
              c.deviceResult);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
              c.deviceResult);
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
              c.deviceResult);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
              c.deviceResult);

    const std::string played = dir + "/play.wav";
    std::ofstream(played, std::ios::binary) << pulsetest::WavFile(
        c.rate, 16, 2, std::string(c.rate * 4 / 10, '\1'));
    VEKMMediaAudioStream player;
    ASSERT_EQ(player.Open(played.c_str()), 0);
    EXPECT_EQ(player.Play(), c.code);
    EXPECT_EQ(player.Close(), 0);

    const std::string recorded = dir + "/rec.wav";
    VEKMMediaAudioStream recorder;
    ASSERT_EQ(recorder.Create(recorded.c_str(), c.rate, 16, 2), 0);
    EXPECT_EQ(recorder.Record(), c.code);
    EXPECT_EQ(recorder.Close(), 0);

    if (savedServer.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", savedServer.c_str(), 1);
  }
}

// The server's view of who plays: its native streams carry our name, the
// ALSA plugin's carry its own.
std::string SinkInputs() {
  return pulsetest::Capture("pactl list sink-inputs 2>&1");
}

TEST_F(DeviceReachTest, WaveMapperPlaysNativelyUnlessAPcmIsNamed) {
  vekwin32::testing::SelectWaveBackend("auto");
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  struct Case {
    const char* device;
    bool native;
  } cases[] = {{"", true}, {"pulse", false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("device \"") + c.device + "\"");
    ASSERT_TRUE(vekwin32::SetWaveMapperDevice(c.device));
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
              MMSYSERR_NOERROR);
    const std::string inputs = SinkInputs();
    EXPECT_EQ(inputs.find("VEKWin32 wave") != std::string::npos, c.native)
        << inputs;
    EXPECT_EQ(inputs.find("ALSA plug-in") != std::string::npos, !c.native)
        << inputs;
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
}

// With no server the automatic choice gives up on the native path and
// ALSA's default finds none either: no device, 10 for the user.
TEST_F(DeviceReachTest, WithNoServerTheAutomaticChoiceReportsNoDevice) {
  vekwin32::testing::SelectWaveBackend("auto");
  setenv("PULSE_SERVER", ("unix:" + dir + "/none").c_str(), 1);
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  HWAVEOUT h = nullptr;
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_NODRIVER);
  vekwin32::testing::SelectWaveBackend("pulse");
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_NODRIVER);
  HWAVEIN in = nullptr;
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NODRIVER);

  const std::string played = dir + "/play.wav";
  std::ofstream(played, std::ios::binary)
      << pulsetest::WavFile(44100, 16, 2, std::string(44100, '\1'));
  VEKMMediaAudioStream player;
  ASSERT_EQ(player.Open(played.c_str()), 0);
  EXPECT_EQ(player.Play(), VEKAudioFailedToOpenDevice);
}

}  // namespace
