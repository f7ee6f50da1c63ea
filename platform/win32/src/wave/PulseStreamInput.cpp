// The input side of the server's stream: the event thread takes what the
// server captures into the stream's own buffer, the service thread reads
// and waits there (PulseStream.h).
#include <algorithm>
#include <cstring>

#include "PulseStream.h"

namespace vekwin32::wave::pulse {
namespace {

// A running capture gathers this long past the time-out it is given.
constexpr int kGatherSlackMs = 50;
// What the stream's buffer holds at most, the larger of these; beyond it,
// captured frames wait with the library (a service thread held up in a
// client's callback).
constexpr std::size_t kHeldRingBytes = 2 * kClientRingBytes;
constexpr std::size_t kHeldFragments = 4;

}  // namespace

IoStatus PulseStream::read(char* data, std::uint64_t frames,
                           std::uint64_t& got) {
  got = 0;
  {
    MutexLock in(inMu_);
    if (inStatus_ != IoStatus::Ok) return inStatus_;
    got = Take(data, frames);
    if (got == frames || !spilled_) return IoStatus::Ok;
  }
  // The event thread left frames with the library while the buffer was
  // full: they come after what it holds now.
  MutexLock lock(conn_->mu);
  MutexLock in(inMu_);
  while (got < frames && inStatus_ == IoStatus::Ok) {
    if (!Absorb()) {
      in.Unlock();
      return Broke(IoStatus::Failed);
    }
    const std::uint64_t n =
        Take(data ? data + got * block_ : nullptr, frames - got);
    if (n == 0) break;
    got += n;
  }
  return inStatus_;
}

IoStatus PulseStream::WaitInput(bool forIo, int timeoutMs) {
  MutexLock in(inMu_);
  std::optional<Clock::time_point> deadline;
  if (timeoutMs >= 0)
    deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (inStatus_ == IoStatus::Ok && forIo && timeoutMs > 0 && running_) {
    // A running capture given a time-out gathers until then, and a
    // server block's time beyond it (the server sends what its source
    // posts, tens of ms at a time); then as without one, until frames
    // come, so that a header short of a few frames does not spin. A
    // server that sends rarely wakes us only when it does.
    Gather(in, *deadline + std::chrono::milliseconds(kGatherSlackMs));
  } else {
    inWaitingForIo_ = forIo && running_;
    while (!woken_ && inStatus_ == IoStatus::Ok &&
           !(inWaitingForIo_ && Captured())) {
      if (!deadline)
        in.Wait(inChanged_);
      else if (in.WaitUntil(inChanged_, *deadline) == std::cv_status::timeout)
        break;
    }
    inWaitingForIo_ = false;
  }
  // A wake-up counts for one wait: the current one, or the next when it
  // came in between.
  woken_ = false;
  return inStatus_;
}

void PulseStream::Gather(MutexLock& in, Clock::time_point until)
    REQUIRES(inMu_) {
  gatherUntil_ = until;
  gatherSettle_ = until + fragmentTime_;
  gathering_ = true;
  while (!woken_ && inStatus_ == IoStatus::Ok && !Gathered(Clock::now())) {
    if (Whole())
      in.WaitUntil(inChanged_, gatherUntil_);
    else if (Captured())
      in.WaitUntil(inChanged_, gatherSettle_);
    else
      in.Wait(inChanged_);
  }
  gathering_ = false;
}

bool PulseStream::Gathered(Clock::time_point now) const REQUIRES(inMu_) {
  return (Whole() && now >= gatherUntil_) ||
         (Captured() && now >= gatherSettle_);
}

bool PulseStream::Whole() const REQUIRES(inMu_) {
  return Captured() && (heldBytes_ >= fragmentBytes_ || spilled_);
}

bool PulseStream::Captured() const REQUIRES(inMu_) {
  return heldBytes_ >= block_ || spilled_;
}

void PulseStream::WakeInput() {
  {
    MutexLock in(inMu_);
    woken_ = true;
  }
  inChanged_.notify_one();
}

bool PulseStream::Absorb() REQUIRES(conn_->mu, inMu_) {
  if (!Ready() || !started_) return true;
  for (;;) {
    if (!fragment_) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream_, &bytes, &size) < 0) return false;
      if (size == 0) {  // nothing more captured
        spilled_ = false;
        return true;
      }
      fragment_ = static_cast<const char*>(bytes);
      fragmentSize_ = size;
      fragmentHole_ = bytes == nullptr;
      fragmentUsed_ = 0;
    }
    // Fragments hold whole frames; a trailing part would be the server's
    // error.
    const std::size_t whole = fragmentSize_ / block_ * block_;
    const std::size_t n =
        std::min(whole - std::min(whole, fragmentUsed_), HeldRoom());
    if (n > 0) Hold(fragmentHole_ ? nullptr : fragment_ + fragmentUsed_, n);
    fragmentUsed_ += n;
    if (fragmentUsed_ < whole) {
      spilled_ = true;
      return true;
    }
    pa_stream_drop(stream_);
    fragment_ = nullptr;
  }
}

void PulseStream::NoteFragment() REQUIRES(conn_->mu) {
  const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
  const std::size_t bytes =
      a && a->fragsize != static_cast<std::uint32_t>(-1) && a->fragsize > 0
          ? a->fragsize
          : plan_.attr.fragsize;
  MutexLock in(inMu_);
  fragmentBytes_ = bytes;
  fragmentTime_ = std::chrono::microseconds(pa_bytes_to_usec(bytes, &spec_));
}

std::size_t PulseStream::HeldRoom() const REQUIRES(inMu_) {
  const std::size_t cap = std::max<std::size_t>(
      kHeldRingBytes, kHeldFragments * std::size_t{plan_.attr.fragsize});
  return (cap - std::min(cap, heldBytes_)) / block_ * block_;
}

void PulseStream::Hold(const char* data, std::size_t n) REQUIRES(inMu_) {
  if (heldBytes_ == 0) heldStart_ = 0;
  if (heldStart_ + heldBytes_ + n > held_.size()) {
    if (heldBytes_ > 0)
      std::memmove(held_.data(), held_.data() + heldStart_, heldBytes_);
    heldStart_ = 0;
    if (heldBytes_ + n > held_.size()) held_.resize(heldBytes_ + n);
  }
  char* out = held_.data() + heldStart_ + heldBytes_;
  if (data)
    std::memcpy(out, data, n);
  else
    std::memset(out, spec_.format == PA_SAMPLE_U8 ? 0x80 : 0, n);
  heldBytes_ += n;
}

std::uint64_t PulseStream::Take(char* data, std::uint64_t frames)
    REQUIRES(inMu_) {
  const std::uint64_t n = std::min<std::uint64_t>(frames, heldBytes_ / block_);
  const std::size_t bytes = static_cast<std::size_t>(n * block_);
  if (data && bytes) std::memcpy(data, held_.data() + heldStart_, bytes);
  heldStart_ += bytes;
  heldBytes_ -= bytes;
  read_ += n;
  return n;
}

void PulseStream::OnCaptured(pa_stream*, std::size_t,
                             void* self) NO_THREAD_SAFETY_ANALYSIS {
  auto& s = *static_cast<PulseStream*>(self);
  bool wake;
  {
    MutexLock in(s.inMu_);
    if (!s.Absorb()) {
      in.Unlock();
      s.Broke(IoStatus::Failed);
      return;
    }
    wake = (s.gathering_ && s.Gathered(Clock::now())) ||
           (s.inWaitingForIo_ && s.Captured());
  }
  if (wake) s.inChanged_.notify_one();
}

}  // namespace vekwin32::wave::pulse
