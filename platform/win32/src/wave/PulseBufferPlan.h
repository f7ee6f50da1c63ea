// What a stream asks the sound server to buffer, and what follows from it
// for the front (WaveBackend.h: wakeFrames, floorFrames).
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>

#include "WaveBackend.h"

namespace vekwin32::wave::pulse {

struct BufferPlan {
  pa_buffer_attr attr{};
  // Output: frames the server is handed at most, and frames it must hold
  // at any moment to play on without a gap.
  std::uint64_t holdFrames = 0, floorFrames = 0;
};

BufferPlan PlanBuffers(Direction dir, const WAVEFORMATEX& format,
                       const pa_sample_spec& spec);

}  // namespace vekwin32::wave::pulse
