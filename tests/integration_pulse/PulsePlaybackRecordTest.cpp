// The stream through ALSA "default" and through the server's native protocol
// into a private PulseAudio null sink: what
// the sink's monitor captured is the file, bit for bit, with silence around
// it; a loop wraps without a seam; a recording of the monitor holds what
// another player played; the position reports follow the device.
#include <vekwin32/VirtualAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "PulseTestSupport.h"
#include "SoundSignal.h"
#include "VEKMMediaAudioStream.h"

namespace {

using namespace soundsignal;

Frames FramesOf(const std::vector<char>& bytes, std::size_t from = 0) {
  Frames out((bytes.size() - std::min(from, bytes.size())) / 4);
  if (!out.empty())
    std::memcpy(out.data(), bytes.data() + from, out.size() * 4);
  return out;
}

// The span between the first and the last non-silent frame.
Frames Audible(const Frames& capture) {
  auto first = std::find_if(capture.begin(), capture.end(),
                            [](auto f) { return f != 0; });
  auto last = std::find_if(capture.rbegin(), capture.rend(),
                           [](auto f) { return f != 0; });
  if (first == capture.end()) return {};
  return Frames(first, last.base());
}

// Each case runs on both device backends that reach the server.
class PulseTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    vekwin32::testing::SelectWaveBackend(GetParam());
    ASSERT_TRUE(files.Make());
    dir = files.Path();
  }
  std::string Write(const std::string& name, const Frames& frames) {
    return files.Write(name, frames);
  }
  std::uintmax_t Size(const std::string& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
  }
  // Starts the monitor capture and waits for its first data (it arrives
  // late on a fresh stream).
  std::unique_ptr<pulsetest::Child> StartMonitor(const std::string& out) {
    auto child =
        std::make_unique<pulsetest::Child>(pulsetest::ParecArgs(), out);
    EXPECT_TRUE(child->Running());
    EXPECT_TRUE(
        WaitFor([&] { return Size(out) > 0; }, std::chrono::seconds(10)));
    return child;
  }
  // Lets the monitor capture `seconds` more audio.
  void CaptureMore(const std::string& out, double seconds) {
    const auto target =
        Size(out) + static_cast<std::uintmax_t>(seconds * kRate * 4);
    EXPECT_TRUE(
        WaitFor([&] { return Size(out) >= target; }, std::chrono::seconds(20)));
  }
  SignalFolder files;
  std::string dir;
};

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::uint32_t>> seen;
  std::atomic<int> ends{0};
  static void OnCursor(double, std::uint32_t frames, void* data) {
    auto* self = static_cast<Reports*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->seen.emplace_back(Clock::now(), frames);
  }
  static void OnEnd(void* data) { ++static_cast<Reports*>(data)->ends; }
};

TEST_P(PulseTest, MonitorHearsTheFileExactlyAndPositionReportsFollowIt) {
  const Frames data = Signal(2 * kRate, 1);
  const std::string file = Write("play.wav", data);
  const std::string capture = dir + "/monitor.raw";
  auto monitor = StartMonitor(capture);

  Reports reports;
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(file.c_str()), 0);
  stream.NotifyEndOfPlayback(&Reports::OnEnd, &reports);
  stream.NotifyCursorPosition(69, &Reports::OnCursor, &reports);
  ASSERT_EQ(stream.Play(), 0);
  // The position against what the monitor has captured by then, in pairs.
  std::vector<std::pair<std::uint32_t, std::uintmax_t>> pairs;
  ASSERT_TRUE(WaitFor(
      [&] {
        pairs.emplace_back(stream.GetFrameOffset(), Size(capture) / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return reports.ends == 1;
      },
      std::chrono::seconds(30)));
  CaptureMore(capture, 0.5);
  monitor->Stop();

  const Frames all = FramesOf(pulsetest::ReadAll(capture));
  const Frames heard = Audible(all);
  // Within 20 ms of the monitor, once both are under way, plus the
  // monitor's own 10 ms of latency on its side.
  const auto firstHeard = static_cast<std::int64_t>(
      std::find_if(all.begin(), all.end(), [](auto f) { return f != 0; }) -
      all.begin());
  std::int64_t worst = 0;
  for (const auto& [position, captured] : pairs) {
    const std::int64_t monitorAt =
        static_cast<std::int64_t>(captured) - firstHeard;
    if (position == 0 || monitorAt <= 0 || position >= data.size()) continue;
    const std::int64_t ahead = static_cast<std::int64_t>(position) - monitorAt;
    if (std::llabs(ahead) > std::llabs(worst)) worst = ahead;
  }
  EXPECT_LE(std::llabs(worst), std::int64_t{kRate} * 30 / 1000)
      << "the position was " << worst
      << " frames off what the monitor had heard";

  ASSERT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the monitor heard other samples than the file's";

  // Reports while playing (the last one, from the end, gives the start
  // frame): about every 69 ms, never backwards, at the device's rate, and
  // reaching the end of what the monitor heard.
  std::lock_guard<std::mutex> lock(reports.mutex);
  auto seen = reports.seen;
  ASSERT_GE(seen.size(), 20u);
  EXPECT_EQ(seen.back().second, 0u);
  // A tick that races with the closing of the device reports the start
  // frame as well, just before the end's own report.
  while (seen.size() > 1 && seen.back().second == 0) seen.pop_back();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].second, seen[i - 1].second) << "report " << i;
    gaps.push_back(std::chrono::duration<double, std::milli>(seen[i].first -
                                                             seen[i - 1].first)
                       .count());
  }
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 69.0, 5.0);
  const auto rising = std::find_if(seen.begin(), seen.end(),
                                   [](auto& r) { return r.second > 0; });
  ASSERT_NE(rising, seen.end());
  const auto& last = seen.back();
  const double seconds =
      std::chrono::duration<double>(last.first - rising->first).count();
  ASSERT_GT(seconds, 1.0);
  EXPECT_NEAR((last.second - rising->second) / seconds, kRate, kRate * 0.05);
  EXPECT_LE(last.second, heard.size());
  EXPECT_GE(last.second, heard.size() - kRate / 2);
}

TEST_P(PulseTest, LoopedPlaybackIsSeamlessAcrossTheWrap) {
  const Frames data = Signal(kRate / 2, 2);
  const std::string file = Write("loop.wav", data);
  const std::string capture = dir + "/monitor.raw";
  auto monitor = StartMonitor(capture);

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(file.c_str()), 0);
  ASSERT_EQ(stream.PlayLooped(), 0);
  // Until the monitor has heard four wraps' worth.
  const auto start = Size(capture);
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto heard = FramesOf(pulsetest::ReadAll(capture), start);
        return Audible(heard).size() >= 4 * data.size();
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(stream.Stop(), 0);
  CaptureMore(capture, 0.3);
  monitor->Stop();

  const Frames heard = Audible(FramesOf(pulsetest::ReadAll(capture)));
  ASSERT_GE(heard.size(), 4 * data.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < heard.size(); ++i)
    mismatches += heard[i] != data[i % data.size()];
  EXPECT_EQ(mismatches, 0u);
}

TEST_P(PulseTest, RecordingOfTheMonitorHoldsWhatAnotherPlayerPlayed) {
  const Frames data = Signal(kRate, 3);
  const std::string played = Write("known.wav", data);
  const std::string recorded = dir + "/rec.wav";

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Create(recorded.c_str(), kRate, 16, 2), 0);
  ASSERT_EQ(stream.Record(), 0);
  // A fresh capture stream delivers late: wait for its first frames.
  ASSERT_TRUE(WaitFor([&] { return stream.GetFrameOffset() > 0; },
                      std::chrono::seconds(10)));
  pulsetest::Child player({"paplay", played});
  ASSERT_TRUE(player.Running());
  EXPECT_EQ(player.Wait(), 0);
  const std::uint32_t after = stream.GetFrameOffset();
  ASSERT_TRUE(
      WaitFor([&] { return stream.GetFrameOffset() > after + kRate / 2; },
              std::chrono::seconds(10)));
  const std::uint32_t delivered = stream.GetFrameOffset();
  ASSERT_EQ(stream.Stop(), 0);
  // Every frame the device had delivered is in the file, and only a few
  // milliseconds' worth more (those delivered during the stop).
  const std::uint32_t inFile = stream.GetFrameLength();
  EXPECT_GE(inFile, delivered);
  EXPECT_LE(inFile, delivered + kRate / 5);
  ASSERT_EQ(stream.Close(), 0);

  const std::vector<char> bytes = pulsetest::ReadAll(recorded);
  ASSERT_GE(bytes.size(), 44u);
  const Frames heard = Audible(FramesOf(bytes, 44));
  ASSERT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the recording holds other samples than were played";
}

INSTANTIATE_TEST_SUITE_P(Backends, PulseTest,
                         ::testing::Values("alsa", "pulse"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
