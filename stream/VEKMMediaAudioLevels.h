// Peak levels of the audio a worker plays or records (GetPeakLevels): the
// measurement of a buffer, and its publication to the stream's per-channel
// peaks, which the controlling thread takes without a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "VEKMMediaAudioStreamImpl.h"

namespace vekaudio_engine {

// How the samples of a frame are laid out; `bytes` 0 for a sample size
// that has no level (fewer than 8 bits, or not a whole number of bytes).
struct SampleLayout {
  std::uint32_t bytes = 0;
  std::uint32_t channels = 0;
  bool isFloat = false;
};
SampleLayout LayoutOf(const VEKMMediaAudioStreamImpl& s);

// Raises peaks[c] (one per channel) to the largest level of channel c in
// the whole frames of `data`; returns the frames measured.
std::uint32_t MeasurePeaks(const char* data, std::uint32_t bytes,
                           const SampleLayout& layout, float* peaks);

// Raises the stream's peaks to `peaks` and counts `frames` as measured.
// Worker thread.
void PublishPeaks(VEKMMediaAudioStreamImpl& s, const float* peaks,
                  std::uint32_t frames);

// A recording's meter: each buffer is published as it is written.
class RecordedLevels {
 public:
  explicit RecordedLevels(VEKMMediaAudioStreamImpl& s)
      : s_(s), layout_(LayoutOf(s)), peaks_(layout_.channels) {}
  void Written(const char* data, std::uint32_t bytes);

 private:
  VEKMMediaAudioStreamImpl& s_;
  SampleLayout layout_;
  std::vector<float> peaks_;
};

// A playback's meter: a buffer is measured when it is queued and published
// only when the device gives it back played, so the levels follow what is
// heard, not what is queued a ring's length ahead of it.
class QueuedLevels {
 public:
  explicit QueuedLevels(VEKMMediaAudioStreamImpl& s);
  // The buffer of ring slot `slot` now holds `bytes` of `data`.
  void Queued(int slot, const char* data, std::uint32_t bytes);
  // The buffer of `slot` has been played (a slot that holds nothing
  // measured publishes nothing).
  void Played(int slot);

 private:
  VEKMMediaAudioStreamImpl& s_;
  SampleLayout layout_;
  std::vector<float> peaks_;           // kRingSize x channels
  std::vector<std::uint32_t> frames_;  // per slot
};

}  // namespace vekaudio_engine
