// Peak levels of what a stream recorded and played: per channel, as a
// share of full scale in every sample format, cleared by each query, and a
// played buffer counted only once the device gave it back.
#include <cmath>
#include <cstring>

#include "EngineTestSupport.h"
#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioLevels.h"

namespace enginetest {
namespace {

struct Format {
  const char* name;
  std::uint16_t bits;
  bool isFloat;
};

constexpr std::uint16_t kChannels = 3;

// The little-endian bytes of one sample at `level` of full scale (negative:
// below the midpoint); -1 is the most negative integer sample.
Bytes SampleAt(const Format& f, double level) {
  Bytes out(f.bits / 8);
  if (f.isFloat) {
    const float v = static_cast<float>(level);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  }
  const double scale = std::ldexp(1.0, f.bits - 1);
  std::int64_t v = std::llround(level * scale);
  if (v >= static_cast<std::int64_t>(scale))
    v = static_cast<std::int64_t>(scale) - 1;
  if (f.bits == 8) v += 128;  // unsigned, about its midpoint
  for (std::size_t b = 0; b < out.size(); ++b)
    out[b] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * b));
  return out;
}

// Frames whose channel c peaks at peaks[c] once (at frame `at`), with a
// quiet back and forth around it, so the peak is neither the first nor
// the last sample and a sign error shows.
Bytes Signal(const Format& f, std::uint32_t frames, const float* peaks,
             std::uint32_t at) {
  Bytes out;
  for (std::uint32_t k = 0; k < frames; ++k)
    for (std::uint16_t c = 0; c < kChannels; ++c) {
      const double quiet = (k % 2 ? -1.0 : 1.0) / 64;
      const Bytes s = SampleAt(f, k == at ? peaks[c] : quiet * (c + 1) / 4);
      out.insert(out.end(), s.begin(), s.end());
    }
  return out;
}

// Levels a signal of Signal() gives: channel 1 peaks at the most negative
// sample, which is exactly full scale.
constexpr float kPeaks[kChannels] = {0.5f, -1.0f, 0.25f};
constexpr float kLevels[kChannels] = {0.5f, 1.0f, 0.25f};

// Takes the levels until they cover `frames` frames, keeping the highest of
// each channel; false when they never do.
bool TakeLevels(VEKMMediaAudioStream& stream, std::uint32_t frames,
                std::vector<float>& levels, std::uint32_t& measured) {
  levels.assign(kChannels, 0.0f);
  measured = 0;
  return Settle([&] {
    float now[kChannels];
    std::uint32_t n = 0;
    if (stream.GetPeakLevels(now, kChannels, &n) != 0) return false;
    measured += n;
    for (int c = 0; c < kChannels; ++c) levels[c] = std::max(levels[c], now[c]);
    return measured >= frames;
  });
}

void ExpectClearedAfterQuery(VEKMMediaAudioStream& stream) {
  float after[kChannels + 1] = {9, 9, 9, 9};
  std::uint32_t frames = 7;
  ASSERT_EQ(stream.GetPeakLevels(after, kChannels + 1, &frames), 0);
  EXPECT_EQ(frames, 0u);
  for (float level : after) EXPECT_EQ(level, 0.0f);
}

class PeakLevelsTest : public EngineTest {
 protected:
  // Runs `start` (a playback or a counted recording of `frames` of
  // Signal()) to its end, then expects the levels of kPeaks over all of it.
  void ExpectLevelsOfItAll(VEKMMediaAudioStream& stream, std::uint32_t frames,
                           const std::function<VEKAudioResult()>& start) {
    stream.NotifyEndOfPlayback(&Events::OnEnd, &events);
    events.Clear();
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
    float levels[kChannels];
    std::uint32_t measured = 0;
    ASSERT_EQ(stream.GetPeakLevels(levels, kChannels, &measured), 0);
    EXPECT_EQ(measured, frames);
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(levels[c], kLevels[c]) << c;
    ExpectClearedAfterQuery(stream);
  }
};

// A recording's levels, per channel, in each integer format; the query
// clears them.
TEST_F(PeakLevelsTest, RecordingGivesEachChannelsPeak) {
  for (const Format f :
       {Format{"8-bit", 8, false}, Format{"16-bit", 16, false},
        Format{"24-bit", 24, false}, Format{"32-bit", 32, false}}) {
    SCOPED_TRACE(f.name);
    const std::uint32_t frames = 5000;
    const Bytes signal = Signal(f, frames, kPeaks, 1234);
    vt::ResetVirtualDevice();
    vt::VirtualDeviceConfig config;
    config.pacing = Pacing::Unpaced;
    // Past the signal, full scale everywhere: it shows only if the worker
    // wrote more than the count.
    config.captureSignal = [&](std::uint64_t at, char* out, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, ++at)
        out[i] = static_cast<char>(at < signal.size()
                                       ? signal[at]
                                       : SampleAt(f, -1.0)[at % (f.bits / 8)]);
    };
    vt::ConfigureVirtualDevice(config);
    VEKMMediaAudioStream stream;
    ASSERT_EQ(
        stream.Create(dir.File("rec.wav").c_str(), 44100, f.bits, kChannels),
        0);
    ExpectLevelsOfItAll(stream, frames,
                        [&] { return stream.RecordFrames(frames); });
  }
}

// A playback's levels in each format the stream plays, float included.
TEST_F(PeakLevelsTest, PlaybackGivesEachChannelsPeak) {
  for (const Format f :
       {Format{"8-bit", 8, false}, Format{"16-bit", 16, false},
        Format{"24-bit", 24, false}, Format{"32-bit", 32, false},
        Format{"32-bit float", 32, true}}) {
    SCOPED_TRACE(f.name);
    vt::ResetVirtualDevice();
    Configure(Pacing::Unpaced);
    const std::uint32_t frames = 30000;  // several buffers
    const Bytes data = Signal(f, frames, kPeaks, 20000);
    const std::string path = dir.Write(
        "play.wav",
        testsupport::WavImage(
            {f.isFloat ? testsupport::kWaveFloat : testsupport::kWavePcm,
             kChannels, 44100, f.bits},
            std::string_view(reinterpret_cast<const char*>(data.data()),
                             data.size())));
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(path.c_str()), 0);
    ExpectLevelsOfItAll(stream, frames, [&] { return stream.Play(); });
  }
}

// Buffers count when the device gives them back, not when they are
// queued: with the whole ring queued and nothing played there is no
// level, and each played buffer brings its own levels only.
TEST_F(PeakLevelsTest, PlayedBuffersCountOnlyOnceTheyHavePlayed) {
  Configure(Pacing::ManualClock);
  const Format f{"16-bit", 16, false};
  const std::uint32_t buffer =
      vekaudio_engine::BufferCapacity(2 * kChannels, 44100) / (2 * kChannels);
  // Each buffer peaks at its own level in channel 0, and at its negative
  // in channel 2; channel 1 stays quiet.
  Bytes data;
  const int buffers = 10;
  for (int b = 0; b < buffers; ++b) {
    const float level = static_cast<float>(b + 1) / 16;
    const float peaks[kChannels] = {level, 1.0f / 64, -level};
    const Bytes part = Signal(f, buffer, peaks, 100);
    data.insert(data.end(), part.begin(), part.end());
  }
  const std::string path = dir.Wav("ring.wav", data, 44100, 16, kChannels);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  ASSERT_EQ(stream.Play(), 0);
  // The worker queues the whole ring at once; give it the time to, then
  // nothing may be measured yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ExpectClearedAfterQuery(stream);

  struct Step {
    std::uint32_t buffersPlayed;
    float level;  // the highest of those buffers
  };
  for (const Step step :
       {Step{1, 1.0f / 16}, Step{2, 3.0f / 16}, Step{4, 7.0f / 16}}) {
    SCOPED_TRACE(step.buffersPlayed);
    vt::AdvanceVirtualClock(step.buffersPlayed * buffer);
    std::vector<float> levels;
    std::uint32_t measured = 0;
    ASSERT_TRUE(
        TakeLevels(stream, step.buffersPlayed * buffer, levels, measured));
    EXPECT_EQ(measured, step.buffersPlayed * buffer);
    // Rounded to the nearest sample on the way into the file.
    EXPECT_NEAR(levels[0], step.level, 1.0 / 32768);
    EXPECT_NEAR(levels[1], 1.0 / 64, 1.0 / 32768);
    EXPECT_NEAR(levels[2], step.level, 1.0 / 32768);
  }
  // A stop drops what was queued: none of it was played.
  ASSERT_EQ(stream.Stop(), 0);
  ExpectClearedAfterQuery(stream);
}

// A recording's levels come with each buffer written, and each query
// starts them anew: the second buffer's levels are its own.
TEST_F(PeakLevelsTest, EachQueryStartsTheRecordingsLevelsAnew) {
  const Format f{"16-bit", 16, false};
  const std::uint32_t buffer =
      vekaudio_engine::BufferCapacity(2 * kChannels, 8000) / (2 * kChannels);
  const float loud[kChannels] = {0.75f, 0.5f, 0.25f};
  const float soft[kChannels] = {0.125f, 0.25f, 0.0625f};
  Bytes signal = Signal(f, buffer, loud, 10);
  const Bytes second = Signal(f, buffer, soft, 20);
  signal.insert(signal.end(), second.begin(), second.end());
  vt::VirtualDeviceConfig config;
  config.pacing = Pacing::ManualClock;
  config.captureSignal = [&](std::uint64_t at, char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++at)
      out[i] = static_cast<char>(at < signal.size() ? signal[at] : 0);
  };
  vt::ConfigureVirtualDevice(config);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Create(dir.File("rec.wav").c_str(), 8000, 16, kChannels), 0);
  float none[kChannels];
  EXPECT_EQ(stream.GetPeakLevels(nullptr, 1), 1);
  EXPECT_EQ(stream.GetPeakLevels(nullptr, 0), 0);
  ASSERT_EQ(stream.Record(), 0);
  for (const float* expected : {loud, soft}) {
    vt::AdvanceVirtualClock(buffer);
    std::vector<float> levels;
    std::uint32_t measured = 0;
    ASSERT_TRUE(TakeLevels(stream, buffer, levels, measured));
    EXPECT_EQ(measured, buffer);
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(levels[c], expected[c]) << c;
  }
  ASSERT_EQ(stream.Stop(), 0);
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.GetPeakLevels(none, kChannels), 11);
}

// The scan takes integer samples in lanes when the channel count divides
// their number and a frame at a time otherwise: each channel keeps its own
// peak at every channel count, wherever in the buffer it lies (the last
// frame falls in the part after the last whole block of lanes), and a
// peak already higher than the buffer's stays.
TEST(MeasurePeaks, EachChannelKeepsItsOwnPeakAtEveryChannelCount) {
  struct Case {
    std::uint32_t channels, frames, at;  // at: channel 0's peak frame
  };
  for (const Format f :
       {Format{"8-bit", 8, false}, Format{"16-bit", 16, false},
        Format{"24-bit", 24, false}, Format{"32-bit", 32, false}})
    for (const Case k :
         {Case{1, 4101, 4100}, Case{2, 333, 7}, Case{3, 1000, 999},
          Case{8, 65, 64}, Case{16, 3, 0}, Case{18, 40, 39}, Case{32, 9, 5}}) {
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(k.channels) +
                   " channels");
      // Channel c peaks at frame at + c (wrapping) at a level of its own,
      // below or above the midpoint; channel 0 at the most negative sample.
      std::vector<double> level(k.channels);
      for (std::uint32_t c = 0; c < k.channels; ++c)
        level[c] = c == 0 ? -1.0 : (c % 2 ? 1 : -1) * double(c % 6 + 1) / 8;
      Bytes data;
      for (std::uint32_t frame = 0; frame < k.frames; ++frame)
        for (std::uint32_t c = 0; c < k.channels; ++c) {
          const bool peak = frame == (k.at + c) % k.frames;
          const Bytes s =
              SampleAt(f, peak ? level[c] : (frame % 2 ? -1.0 : 1.0) / 64);
          data.insert(data.end(), s.begin(), s.end());
        }
      const vekaudio_engine::SampleLayout layout{f.bits / 8u, k.channels,
                                                 false};
      // Channel 1 was already louder than anything in the buffer.
      std::vector<float> peaks(k.channels, 0.0f);
      if (k.channels > 1) peaks[1] = 0.99f;
      ASSERT_EQ(
          vekaudio_engine::MeasurePeaks(
              reinterpret_cast<const char*>(data.data()),
              static_cast<std::uint32_t>(data.size()), layout, peaks.data()),
          k.frames);
      for (std::uint32_t c = 0; c < k.channels; ++c)
        EXPECT_EQ(peaks[c],
                  c == 1 ? 0.99f : static_cast<float>(std::fabs(level[c])))
            << c;
    }
}

}  // namespace
}  // namespace enginetest
