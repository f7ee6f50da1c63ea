// vekaudio through ALSA "default" into the private null sink: what it plays
// is what the sink's monitor hears, and what it records of the monitor is
// what another player played.
#include <algorithm>
#include <cstring>

#include "VekaudioTestSupport.h"

namespace {

using Frames = std::vector<std::uint32_t>;  // s16le stereo, one per frame

// Noise with no silent frame, so the audible span of a capture is exactly
// what was played.
std::string Audio(std::size_t frames, std::uint32_t seed) {
  std::string bytes = vektest::Samples(frames * 4, seed);
  // Quiet, and no sample exactly zero.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = static_cast<char>(bytes[i] | 1);
    bytes[i + 1] = static_cast<char>(bytes[i + 1] & 0x0F);
  }
  return bytes;
}

// The bytes between the first and the last non-silent frame.
std::string AudibleSpan(const std::string& raw) {
  Frames f(raw.size() / 4);
  if (!f.empty()) std::memcpy(f.data(), raw.data(), f.size() * 4);
  auto first = std::find_if(f.begin(), f.end(), [](auto x) { return x != 0; });
  auto last = std::find_if(f.rbegin(), f.rend(), [](auto x) { return x != 0; });
  if (first == f.end()) return {};
  return raw.substr(static_cast<std::size_t>(first - f.begin()) * 4,
                    static_cast<std::size_t>(last.base() - first) * 4);
}

class VekaudioPulse : public vektest::TempDir {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    TempDir::SetUp();
  }
  std::uintmax_t Size(const std::string& path) const {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
  }
  // Through ALSA, whatever the caller's environment chose.
  const std::vector<std::string> alsa = {"VEK_WAVE_BACKEND=", "VEK_ALSA_PCM="};
};

TEST_F(VekaudioPulse, TheMonitorHearsWhatPlayPlayed) {
  const std::string data = Audio(44100, 11);
  const std::string file = Path("play.wav");
  vektest::WriteFile(file, vektest::WavFile(44100, 16, 2, data));
  const std::string capture = Path("monitor.raw");
  pulsetest::Child monitor(pulsetest::ParecArgs(), capture);
  ASSERT_TRUE(monitor.Running());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(capture) > 0; }, 10));

  const vektest::Outcome o = vektest::Run({"play", file}, dir, alsa);
  EXPECT_EQ(o.code, 0) << o.err;
  const auto after = Size(capture);
  EXPECT_TRUE(
      vektest::WaitFor([&] { return Size(capture) > after + 44100 * 2; }, 10));
  monitor.Stop();
  const std::string heard = AudibleSpan(vektest::ReadText(capture));
  EXPECT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the monitor heard other samples than were played";
}

TEST_F(VekaudioPulse, RecordHoldsWhatAnotherPlayerPlayed) {
  const std::string data = Audio(44100, 12);
  const std::string played = Path("known.wav");
  vektest::WriteFile(played, vektest::WavFile(44100, 16, 2, data));
  const std::string file = Path("rec.wav");
  vektest::Program recorder({"record", file, "-r", "44100", "-c", "2"}, dir,
                            alsa);
  ASSERT_TRUE(recorder.Started());
  // A fresh capture stream delivers late: wait for its first buffer.
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(file) > 44 + 32768; }, 15));
  pulsetest::Child player({"paplay", played});
  ASSERT_TRUE(player.Running());
  EXPECT_EQ(player.Wait(), 0);
  const auto after = Size(file);
  EXPECT_TRUE(
      vektest::WaitFor([&] { return Size(file) > after + 44100 * 2; }, 10));
  recorder.Signal(SIGINT);
  const vektest::Outcome o = recorder.Wait(10);
  EXPECT_EQ(o.code, 0) << o.err;

  const vektest::SoundFile s = vektest::ReadSound(file);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.rate, 44100);
  EXPECT_EQ(s.channels, 2);
  const std::string heard = AudibleSpan(s.data);
  EXPECT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the recording holds other samples than were played";
}

}  // namespace
