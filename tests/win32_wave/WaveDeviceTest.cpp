// The host's setting for the PCM behind WAVE_MAPPER: which names it takes,
// that the ALSA backend then opens that PCM, and how the device list marks
// it. ALSA's "null" PCM needs no card and no server.
#include <vekwin32/WaveDevice.h>

#include <algorithm>
#include <functional>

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
// the query and for the open, in both directions; the reason beside the
// result names it, and the next open that succeeds clears it.
TEST_F(WaveDeviceTest, APcmThatDoesNotExistIsNoDevice) {
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("vek_no_such_pcm"));
  const WAVEFORMATEX f = Pcm(44100, 16, 2);
  HWAVEOUT out = nullptr;
  HWAVEIN in = nullptr;
  const std::function<MMRESULT()> opens[] = {
      [&] {
        return waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY);
      },
      [&] { return waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL); },
      [&] {
        return waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY);
      },
      [&] { return waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL); }};
  for (const auto& open : opens) {
    EXPECT_EQ(open(), MMSYSERR_NODRIVER);
    EXPECT_EQ(vekwin32::GetLastWaveDeviceError(),
              "unknown device 'vek_no_such_pcm'");
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(in, nullptr);
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("null"));
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  EXPECT_EQ(vekwin32::GetLastWaveDeviceError(), "");
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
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

// What a host's -v shows: the backend's account of the device each
// direction last opened, with the format, kept per direction and replaced
// only by an open that succeeds. Input below 1000 Hz is taken at a
// multiple of the rate and says so.
TEST_F(WaveDeviceTest, DescribesTheDeviceLastOpenedInEachDirection) {
  // Opens WAVE_MAPPER and closes it again; the open's result.
  auto openOutput = [](const WAVEFORMATEX& f) {
    HWAVEOUT h = nullptr;
    const MMRESULT r = waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    if (r == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
    return r;
  };
  auto openInput = [](const WAVEFORMATEX& f) {
    HWAVEIN h = nullptr;
    const MMRESULT r = waveInOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    if (r == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
    return r;
  };
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("null"));
  const WAVEFORMATEX cd = Pcm(44100, 16, 2);
  ASSERT_EQ(openOutput(cd), MMSYSERR_NOERROR);
  const std::string played = vekwin32::DescribeOpenedWaveDevice(true);
  EXPECT_EQ(played.rfind("alsa: PCM 'null', ring ", 0), 0u) << played;
  EXPECT_NE(played.find(" ms) in periods of "), std::string::npos) << played;
  EXPECT_NE(played.find("; opened at 44100 Hz, 16-bit, 2 channels"),
            std::string::npos)
      << played;

  ASSERT_EQ(openInput(Pcm(10, 8, 1)), MMSYSERR_NOERROR);
  const std::string recorded = vekwin32::DescribeOpenedWaveDevice(false);
  EXPECT_EQ(recorded.rfind("alsa: PCM 'null', ring ", 0), 0u) << recorded;
  EXPECT_NE(recorded.find(", captured at 1000 Hz and averaged 100 to 1; "
                          "opened at 10 Hz, 8-bit, 1 channel"),
            std::string::npos)
      << recorded;
  EXPECT_EQ(vekwin32::DescribeOpenedWaveDevice(true), played);

  // A failed open leaves the last account; the virtual device gives its
  // own.
  ASSERT_TRUE(vekwin32::SetWaveMapperDevice("vek_no_such_pcm"));
  ASSERT_NE(openOutput(cd), MMSYSERR_NOERROR);
  EXPECT_EQ(vekwin32::DescribeOpenedWaveDevice(true), played);
  vekwin32::testing::SelectWaveBackend("virtual");
  vekwin32::testing::ResetVirtualDevice();
  ASSERT_EQ(openOutput(Pcm(8000, 8, 1)), MMSYSERR_NOERROR);
  EXPECT_EQ(vekwin32::DescribeOpenedWaveDevice(true),
            "virtual: real time, ring 16384 frames; opened at 8000 Hz, 8-bit, "
            "1 channel");
  EXPECT_EQ(vekwin32::DescribeOpenedWaveDevice(false), recorded);
}

}  // namespace
