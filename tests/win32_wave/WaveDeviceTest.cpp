// The host's setting for the PCM behind WAVE_MAPPER: which names it takes,
// that the ALSA backend then opens that PCM, and how the device list marks
// it. ALSA's "null" PCM needs no card and no server.
#include <vekwin32/WaveDevice.h>

#include <algorithm>

#include "WaveTestSupport.h"

using namespace wavetest;

namespace {

class WaveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { vekwin32::testing::SelectWaveBackend("alsa"); }
  void TearDown() override {
    vekwin32::SetWaveMapperDevice("");
    vekwin32::testing::SelectWaveBackend("virtual");
  }
};

TEST_F(WaveDeviceTest, TakesWellFormedNamesAndKeepsTheSettingOnAMalformedOne) {
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {
      {"null", true},
      {"hw:0", true},
      {"plughw:CARD=PCH,DEV=0", true},
      {"vek_no_such_pcm", true},  // exists or not is the open's business
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"hw 0", false},
      {"null\n", false},
      {"{type null}", false},
      {"pcm;", false},
      {"a\"b", false},
      {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(vekwin32::SetWaveMapperDevice("before"));
    EXPECT_EQ(vekwin32::SetWaveMapperDevice(c.name), c.taken) << c.name;
    EXPECT_EQ(vekwin32::GetWaveMapperDevice(), c.taken ? c.name : "before")
        << c.name;
  }
  EXPECT_TRUE(vekwin32::SetWaveMapperDevice(""));
  EXPECT_EQ(vekwin32::GetWaveMapperDevice(), "");
}

// "null" consumes as fast as it is fed: a second of audio comes back at
// once, which no paced device would do.
TEST_F(WaveDeviceTest, TheAlsaBackendOpensThePcmThatWasSet) {
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("null"));
  Recorder rec;
  const WAVEFORMATEX f = Pcm(44100, 16, 2);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<char> second(44100 * 4);
  WAVEHDR hdr{};
  hdr.lpData = second.data();
  hdr.dwBufferLength = static_cast<DWORD>(second.size());
  ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(500));
  ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// A PCM that does not exist is no device, not a refused format, both for
// the query and for the open, in both directions.
TEST_F(WaveDeviceTest, APcmThatDoesNotExistIsNoDevice) {
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("vek_no_such_pcm"));
  const WAVEFORMATEX f = Pcm(44100, 16, 2);
  HWAVEOUT out = nullptr;
  HWAVEIN in = nullptr;
  for (const MMRESULT r :
       {waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
        waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
        waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
        waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL)})
    EXPECT_EQ(r, MMSYSERR_NODRIVER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(in, nullptr);
}

TEST_F(WaveDeviceTest, TheListMarksWhatWaveMapperOpens) {
  auto marked = [] {
    std::vector<std::string> names;
    for (const auto& d : vekwin32::ListWaveDevices())
      if (d.isDefault) names.push_back(d.name);
    return names;
  };
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("null"));
  const auto devices = vekwin32::ListWaveDevices();
  const auto null =
      std::find_if(devices.begin(), devices.end(),
                   [](const auto& d) { return d.name == "null"; });
  ASSERT_NE(null, devices.end()) << "ALSA always defines null";
  EXPECT_TRUE(null->playback && null->capture);
  EXPECT_FALSE(null->description.empty());
  EXPECT_EQ(marked(), std::vector<std::string>{"null"});
  // A name ALSA does not list still shows what will be opened, first.
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("vek_unlisted"));
  EXPECT_EQ(vekwin32::ListWaveDevices().front().name, "vek_unlisted");
  EXPECT_EQ(marked(), std::vector<std::string>{"vek_unlisted"});
}

}  // namespace
