// Every format the server takes plays complete, up to 192 kHz, 8 channels
// and 32 bits, on both backends; a format a path cannot keep up with is
// refused with 9 before anything plays. Each format gets a null sink of its
// own, with the same sample format, rate and speaker layout as the stream,
// so the server passes the samples through untouched and its monitor
// captures them bit for bit.
#include <vekwin32/VirtualAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PulseTestSupport.h"
#include "VEKMMediaAudioStream.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/WaitFor.h"

namespace {

// The race detector slows the worker several times over: at byte rates far
// above 48 kHz 16-bit stereo it cannot keep the device fed, and the gaps it
// leaves say nothing of the library. There only the end and no loss are
// judged; the other builds judge every frame.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRaceDetector = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRaceDetector = true;
#else
constexpr bool kRaceDetector = false;
#endif
#else
constexpr bool kRaceDetector = false;
#endif

using Clock = std::chrono::steady_clock;

struct Format {
  std::uint32_t rate;
  std::uint16_t bits, channels;
  bool isFloat = false;  // 32-bit IEEE float samples
};

const char* SampleName(const Format& f) {
  if (f.isFloat) return "float32le";
  switch (f.bits) {
    case 8:
      return "u8";
    case 16:
      return "s16le";
    case 24:
      return "s24le";
    default:
      return "s32le";
  }
}

// The speaker layout each path gives a stream of that many channels: the
// WAV layout natively, ALSA's own through its plugin.
std::string SpeakerMap(const std::string& backend, std::uint16_t channels) {
  if (channels == 2) return "front-left,front-right";
  if (channels == 4) return "front-left,front-right,rear-left,rear-right";
  if (backend == "alsa")
    return "front-left,front-right,rear-left,rear-right,front-center,lfe,side-"
           "left,"
           "side-right";
  return "front-left,front-right,front-center,lfe,rear-left,rear-right,side-"
         "left,side-right";
}

// Random frames, none of them silent.
std::string Signal(const Format& f, std::size_t frames) {
  const std::size_t block = f.channels * (f.bits / 8u);
  std::string out(frames * block, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < out.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  // Byte 0 of each frame never 0 (nor 0x80, silence in 8 bits).
  for (std::size_t i = 0; i < out.size(); i += block)
    out[i] = static_cast<char>(0x11);
  // Float samples are numbers within full scale, none of them 0.
  if (f.isFloat)
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
      const float v =
          0.05f + 0.9f *
                      static_cast<float>(static_cast<unsigned char>(out[i])) /
                      255.0f;
      std::memcpy(&out[i], &v, 4);
    }
  return out;
}

// Whether `heard` holds the 32-bit samples of `played` as a float graph
// passes them: each within one unit of its top 24 bits (the low 8 are
// lost on the way).
bool SameWithinFloat32(const std::string& heard, const std::string& played) {
  if (heard.size() != played.size()) return false;
  for (std::size_t i = 0; i + 4 <= heard.size(); i += 4) {
    std::int32_t a, b;
    std::memcpy(&a, heard.data() + i, 4);
    std::memcpy(&b, played.data() + i, 4);
    if (std::llabs(std::int64_t{a} - b) > 256) return false;
  }
  return true;
}

// The bytes from the first to the last frame that is not silence.
std::string Audible(const std::string& capture, std::size_t block,
                    char silence) {
  auto silent = [&](std::size_t at) {
    return std::all_of(capture.begin() + at, capture.begin() + at + block,
                       [&](char c) { return c == silence; });
  };
  std::size_t first = 0, end = capture.size() / block * block;
  while (first < end && silent(first)) first += block;
  while (end > first && silent(end - block)) end -= block;
  return capture.substr(first, end - first);
}

class FormatRangeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    vekwin32::testing::SelectWaveBackend(GetParam());
    ASSERT_TRUE(scratch.Ok());
    dir = scratch.Dir();
  }
  void TearDown() override {
    if (!module.empty()) pulsetest::RunQuiet("pactl unload-module " + module);
    pulsetest::RunQuiet("pactl set-default-sink vnull");
    vekwin32::testing::SelectWaveBackend("virtual");
  }
  testsupport::ScratchDir scratch{"vekrange"};
  std::string dir, module;
};

TEST_P(FormatRangeTest, EveryFormatTheServerTakesPlaysCompleteOrIsRefused) {
  const Format formats[] = {
      {8000, 16, 2},   {96000, 24, 2},       {192000, 16, 2},
      {48000, 16, 8},  {192000, 24, 4},      {192000, 24, 8},
      {192000, 32, 8}, {44100, 32, 2, true}, {48000, 32, 8, true},
  };
  const bool pipewire = pulsetest::ServerIsPipeWire();
  for (const Format& f : formats) {
    SCOPED_TRACE(std::to_string(f.rate) + " Hz " + std::to_string(f.bits) +
                 " bit " + (f.isFloat ? "float " : "") +
                 std::to_string(f.channels) + " ch");
    const std::string sample = SampleName(f);
    const std::string map = SpeakerMap(GetParam(), f.channels);
    const std::string spec = " format=" + sample +
                             " rate=" + std::to_string(f.rate) +
                             " channels=" + std::to_string(f.channels);
    module = pulsetest::Capture(
        "pactl load-module module-null-sink sink_name=vrange" + spec +
        " channel_map=" + map + " norewinds=1 2>/dev/null");
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
      module.pop_back();
    ASSERT_FALSE(module.empty()) << "the server took no sink of this format";
    ASSERT_EQ(pulsetest::RunQuiet("pactl set-default-sink vrange"), 0);

    const std::size_t block = f.channels * (f.bits / 8u);
    const std::string data = Signal(f, f.rate * 2);  // 2 s
    const std::string file = dir + "/range.wav";
    std::string image = pulsetest::WavFile(f.rate, f.bits, f.channels, data);
    if (f.isFloat) image[20] = 3;  // WAVE_FORMAT_IEEE_FLOAT
    std::ofstream(file, std::ios::binary) << image;
    const std::string capture = dir + "/monitor.raw";
    pulsetest::Child parec(
        {"parec", "-d", "vrange.monitor", "--raw", "--format=" + sample,
         "--channels=" + std::to_string(f.channels),
         "--rate=" + std::to_string(f.rate), "--channel-map=" + map,
         "--latency-msec=10"},
        capture);
    ASSERT_TRUE(parec.Running());
    const auto captured = [&] {
      std::error_code ignored;
      return std::filesystem::file_size(capture, ignored);
    };
    testsupport::WaitFor([&] { return captured() > 0; },
                         std::chrono::seconds(10),
                         std::chrono::milliseconds(5));
    ASSERT_GT(captured(), 0u) << "the monitor delivers nothing";

    std::atomic<int> ends{0};
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(file.c_str()), 0);
    stream.NotifyEndOfPlayback(
        [](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &ends);
    const VEKAudioResult played = stream.Play();
    if (played == VEKAudioDeviceUnsupportedFormat) {
      // Refused up front: nothing of it may reach the sink.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      parec.Stop();
      const std::vector<char> raw = pulsetest::ReadAll(capture);
      const char silence = f.bits == 8 ? '\x80' : '\0';
      EXPECT_TRUE(
          Audible(std::string(raw.begin(), raw.end()), block, silence).empty());
      ADD_FAILURE() << "refused (9) on "
                    << GetParam();  // tells which formats a path refuses
    } else {
      ASSERT_EQ(played, 0);
      const auto start = Clock::now();
      testsupport::WaitFor([&] { return ends != 0; }, std::chrono::seconds(20),
                           std::chrono::milliseconds(5));
      ASSERT_EQ(ends, 1) << "playback did not end";
      const auto bytesEnd =
          captured() + f.rate * block / 2;  // half a second more
      testsupport::WaitFor([&] { return captured() >= bytesEnd; },
                           std::chrono::seconds(30) - (Clock::now() - start),
                           std::chrono::milliseconds(5));
      parec.Stop();
      const std::vector<char> raw = pulsetest::ReadAll(capture);
      const std::string heard = Audible(std::string(raw.begin(), raw.end()),
                                        block, f.bits == 8 ? '\x80' : '\0');
      const bool gapsAllowed =
          kRaceDetector && std::uint64_t{f.rate} * block > 4 * 192000;
      if (gapsAllowed) {
        // Gaps may stand between the frames (see kRaceDetector): none lost.
        EXPECT_GE(heard.size(), data.size())
            << "frames heard " << heard.size() / block << " of "
            << data.size() / block;
      } else {
        EXPECT_EQ(heard.size(), data.size())
            << "frames heard " << heard.size() / block << " of "
            << data.size() / block;
        if (f.bits == 32 && !f.isFloat && pipewire) {
          EXPECT_TRUE(SameWithinFloat32(heard, data))
              << "the monitor heard other samples than the file's, beyond "
                 "float32 rounding";
        } else {
          EXPECT_TRUE(heard == data)
              << "the monitor heard other samples than the file's";
        }
      }
    }
    EXPECT_EQ(stream.Close(), 0);
    pulsetest::RunQuiet("pactl set-default-sink vnull");
    pulsetest::RunQuiet("pactl unload-module " + module);
    module.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, FormatRangeTest,
                         ::testing::Values("alsa", "pulse"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
