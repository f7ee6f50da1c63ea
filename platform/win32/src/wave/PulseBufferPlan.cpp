#include "PulseBufferPlan.h"

#include <algorithm>

namespace vekwin32::wave::pulse {
namespace {

// How long the device gathers before it hands over (input): the time of
// half the client's ring, within these bounds. At high byte rates the
// device must hold less time, or a buffer could not come back before the
// device runs dry.
constexpr std::uint64_t kFlightBytes = kClientRingBytes / 2;
constexpr std::uint64_t kMinLatencyUs = 20000;
constexpr std::uint64_t kMaxLatencyUs = 750000;

// Output. The server is handed everything the client queues, up to the
// hold, whatever it asks for, and asks for more only once per hold
// played. The hold is twice the client's ring; above the byte rate of
// 48 kHz 16-bit stereo, where the engine's buffers hold about 170 ms (at
// most kMaxBufferBytes each), the ring and half the hold: well past the
// ring, as the front's floor needs, but not twice it (a server, PulseAudio
// 16, that holds a few MiB of a client's shared memory was seen to abort).
constexpr std::uint64_t kMaxBufferBytes = kClientRingBytes / 2;
constexpr std::uint64_t kHoldBytes = 2 * kClientRingBytes;
// The sink renders the time of kSinkBytes ahead, within the bounds, and
// takes that much from the server at each of its turns, each one a message
// or two to us: the longer, the fewer; but the server must hold that much
// whenever the sink turns (the floor), and the front hands back what the
// ring holds beyond the floor in one batch. A quarter of the ring leaves
// batches of most of it.
constexpr std::uint64_t kSinkBytes = kClientRingBytes / 4;
constexpr std::uint64_t kMinSinkUs = 5000;
constexpr std::uint64_t kMaxSinkUs = 500000;
// What the server must hold beyond what the sink has rendered, against a
// late wake-up of the service thread or of the client refilling.
constexpr std::uint64_t kSlackUs = 8000;

std::uint64_t LatencyUs(const WAVEFORMATEX& f) {
  const std::uint64_t us = kFlightBytes * 1000000 / f.nAvgBytesPerSec;
  return std::clamp(us, kMinLatencyUs, kMaxLatencyUs);
}

std::uint64_t HoldBytes(const WAVEFORMATEX& f) {
  const std::uint64_t bufferFrames =
      (std::uint64_t{f.nSamplesPerSec} * 8192 + 47999) / 48000;
  const std::uint64_t ring =
      8 * std::min(bufferFrames * f.nBlockAlign, kMaxBufferBytes);
  return std::max(kHoldBytes, ring + kHoldBytes / 2);
}

std::uint64_t SinkUs(const WAVEFORMATEX& f) {
  const std::uint64_t us = kSinkBytes * 1000000 / f.nAvgBytesPerSec;
  return std::clamp(us, kMinSinkUs, kMaxSinkUs);
}

// Whole frames of `us` at the sample format's rate.
std::uint32_t BytesOf(std::uint64_t us, const pa_sample_spec& spec,
                      unsigned block) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(us, &spec) / block *
                                    block);
}

}  // namespace

BufferPlan PlanBuffers(Direction dir, const WAVEFORMATEX& format,
                       const pa_sample_spec& spec) {
  const unsigned block = format.nBlockAlign;
  BufferPlan plan;
  pa_buffer_attr& a = plan.attr;
  a.maxlength = a.prebuf = static_cast<std::uint32_t>(-1);
  if (dir == Direction::Output) {
    // Without latency adjustment the sink renders tlength - 2 minreq
    // ahead; the server asks for data each time minreq has played.
    const std::uint32_t sink = BytesOf(SinkUs(format), spec, block);
    const auto minreq =
        static_cast<std::uint32_t>(HoldBytes(format) / block * block);
    plan.holdFrames = minreq / block;
    a.tlength = sink + 2 * minreq;
    a.minreq = minreq;
    a.maxlength = a.tlength;
    a.prebuf = std::max<std::uint32_t>(block, sink);
    a.fragsize = static_cast<std::uint32_t>(-1);
    plan.floorFrames =
        sink / block + kSlackUs * format.nSamplesPerSec / 1000000;
  } else {
    a.tlength = a.minreq = static_cast<std::uint32_t>(-1);
    a.fragsize = BytesOf(LatencyUs(format), spec, block);
  }
  return plan;
}

}  // namespace vekwin32::wave::pulse
