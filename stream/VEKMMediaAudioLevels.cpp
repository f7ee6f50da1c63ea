// Peak levels: what a buffer's samples reach, per channel, as a share of
// full scale, and the hand-over from the worker to GetPeakLevels.
#include "VEKMMediaAudioLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VEKMMediaAudioEngine.h"
#include "vekwin32/ByteOrder.h"

namespace vekaudio_engine {

namespace {

// IEEE float, the one format tag besides PCM that a stream plays.
constexpr std::uint16_t kFloatFormatTag = 3;

// Full scale of a sample of `bits` bits: the magnitude of its most negative
// value (of an 8-bit one, its distance from the middle).
template <typename T>
constexpr T FullScale(int bits) {
  return static_cast<T>(std::uint64_t{1} << (bits - 1));
}

// |sample| of each integer layout, on the sample's own scale: little-endian;
// the most negative sample is exactly full scale.
std::uint32_t Unsigned8(const unsigned char* p) {
  return static_cast<std::uint32_t>(std::abs(int{p[0]} - 128));
}
std::uint32_t Signed16(const unsigned char* p) {
  const auto v = static_cast<std::int16_t>(vekwin32::Le16(p));
  return static_cast<std::uint32_t>(std::abs(int{v}));
}
std::uint32_t Signed24(const unsigned char* p) {
  // Shifted up into 32 bits and back down, which extends the sign.
  const std::int32_t v =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                static_cast<std::uint32_t>(p[1]) << 16 |
                                static_cast<std::uint32_t>(p[2]) << 24) >>
      8;
  return static_cast<std::uint32_t>(std::abs(v));
}
std::uint32_t Signed32(const unsigned char* p) {
  const std::uint32_t v = vekwin32::Le32(p);
  return v & 0x80000000u ? 0u - v : v;  // 2^31 for the most negative
}
float Float32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  const float level = std::fabs(v);
  return std::isnan(level) ? 0.0f : level;
}

// Integer samples are scanned in blocks of kLanes, each lane keeping its
// own maximum in a local array, which the samples (bytes, which may alias
// anything) cannot overwrite: the compiler keeps the lanes in vector
// registers. With a channel count that divides kLanes, lane k holds
// channel k % channels; others take the lanes a frame at a time.
constexpr std::uint32_t kLanes = 16;

template <std::uint32_t Bytes, std::uint32_t (*Magnitude)(const unsigned char*)>
void Scan(const unsigned char* p, std::uint32_t frames,
          const SampleLayout& layout, float* peaks) {
  const std::uint32_t channels = layout.channels;
  const double scale = FullScale<double>(Bytes * 8);
  // Exact for each layout: the scale is a power of two, and a 32-bit
  // magnitude rounds as the level it stands for would.
  const auto raise = [&](std::uint32_t c, std::uint32_t top) {
    peaks[c] = std::max(peaks[c], static_cast<float>(top / scale));
  };
  if (kLanes % channels == 0) {
    std::uint32_t lanes[kLanes] = {};
    const std::uint64_t samples = std::uint64_t{frames} * channels;
    std::uint64_t i = 0;
    for (; i + kLanes <= samples; i += kLanes)
      for (std::uint32_t k = 0; k < kLanes; ++k)
        lanes[k] = std::max(lanes[k], Magnitude(p + (i + k) * Bytes));
    for (std::uint32_t k = 0; i < samples; ++i, ++k)
      lanes[k] = std::max(lanes[k], Magnitude(p + i * Bytes));
    for (std::uint32_t k = 0; k < kLanes; ++k) raise(k % channels, lanes[k]);
    return;
  }
  for (std::uint32_t first = 0; first < channels; first += kLanes) {
    const std::uint32_t n = std::min(kLanes, channels - first);
    std::uint32_t top[kLanes] = {};
    const unsigned char* frame = p + first * Bytes;
    for (std::uint32_t f = 0; f < frames; ++f, frame += channels * Bytes)
      for (std::uint32_t c = 0; c < n; ++c)
        top[c] = std::max(top[c], Magnitude(frame + c * Bytes));
    for (std::uint32_t c = 0; c < n; ++c) raise(first + c, top[c]);
  }
}

void ScanFloat(const unsigned char* p, std::uint32_t frames,
               const SampleLayout& layout, float* peaks) {
  for (std::uint32_t f = 0; f < frames; ++f)
    for (std::uint32_t c = 0; c < layout.channels; ++c, p += layout.bytes)
      peaks[c] = std::max(peaks[c], Float32(p));
}

}  // namespace

SampleLayout LayoutOf(const VEKMMediaAudioStreamImpl& s) {
  SampleLayout layout;
  layout.channels = s.numberOfChannels;
  layout.isFloat = s.formatTag == kFloatFormatTag;
  const std::uint32_t bits = s.bitsPerSample;
  const bool measured = (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                        (!layout.isFloat || bits == 32);
  layout.bytes = measured ? bits / 8 : 0;
  return layout;
}

std::uint32_t MeasurePeaks(const char* data, std::uint32_t bytes,
                           const SampleLayout& layout, float* peaks) {
  const std::uint32_t frameBytes = layout.bytes * layout.channels;
  if (frameBytes == 0) return 0;
  const std::uint32_t frames = bytes / frameBytes;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  switch (layout.bytes) {
    case 1:
      Scan<1, Unsigned8>(p, frames, layout, peaks);
      break;
    case 2:
      Scan<2, Signed16>(p, frames, layout, peaks);
      break;
    case 3:
      Scan<3, Signed24>(p, frames, layout, peaks);
      break;
    default:
      if (layout.isFloat)
        ScanFloat(p, frames, layout, peaks);
      else
        Scan<4, Signed32>(p, frames, layout, peaks);
      break;
  }
  return frames;
}

void PublishPeaks(VEKMMediaAudioStreamImpl& s, const float* peaks,
                  std::uint32_t frames) {
  if (frames == 0 || !s.peakLevels) return;
  for (std::uint32_t c = 0; c < s.numberOfChannels; ++c) {
    std::atomic<float>& peak = s.peakLevels[c];
    float seen = peak.load();
    while (seen < peaks[c] && !peak.compare_exchange_weak(seen, peaks[c])) {
    }
  }
  // After the levels, so a query that sees the count sees the levels too.
  s.peakFrames.fetch_add(frames);
}

void RecordedLevels::Written(const char* data, std::uint32_t bytes) {
  std::fill(peaks_.begin(), peaks_.end(), 0.0f);
  PublishPeaks(s_, peaks_.data(),
               MeasurePeaks(data, bytes, layout_, peaks_.data()));
}

QueuedLevels::QueuedLevels(VEKMMediaAudioStreamImpl& s)
    : s_(s),
      layout_(LayoutOf(s)),
      peaks_(static_cast<std::size_t>(kRingSize) * layout_.channels),
      frames_(kRingSize) {}

void QueuedLevels::Queued(int slot, const char* data, std::uint32_t bytes) {
  float* peaks =
      peaks_.data() + static_cast<std::size_t>(slot) * layout_.channels;
  std::fill(peaks, peaks + layout_.channels, 0.0f);
  frames_[slot] = MeasurePeaks(data, bytes, layout_, peaks);
}

void QueuedLevels::Played(int slot) {
  PublishPeaks(
      s_, peaks_.data() + static_cast<std::size_t>(slot) * layout_.channels,
      frames_[slot]);
  frames_[slot] = 0;
}

}  // namespace vekaudio_engine

using namespace vekaudio_engine;

VEKAudioResult VEKMMediaAudioStreamImpl::GetPeakLevels(float* levels,
                                                       std::uint16_t count,
                                                       std::uint32_t* frames) {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (!levels && count > 0) return VEKAudioGeneralFailure;
  // The count before the levels: a buffer published in between may raise
  // this call's levels and count in the next call's frames, which costs a
  // meter nothing; the other order could count a buffer whose levels are
  // lost.
  const std::uint64_t measured = peakFrames.exchange(0);
  for (std::uint32_t c = 0; c < count; ++c) levels[c] = 0.0f;
  if (peakLevels)
    for (std::uint32_t c = 0; c < numberOfChannels; ++c) {
      const float level = peakLevels[c].exchange(0.0f);
      if (c < count) levels[c] = level;
    }
  if (frames)
    *frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(measured, 0xFFFFFFFFu));
  return VEKAudioOK;
}
