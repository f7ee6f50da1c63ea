// The input service: captured frames go into the front header, which comes
// back once full; with no header queued they are discarded.
#include <algorithm>

#include "WaveService.h"

namespace vekwin32::wave {
namespace {

// Hands back the front header with what it holds.
void ReturnFront(Device& d, std::vector<WAVEHDR*>& done) REQUIRES(d.mu) {
  MarkDone(d, d.queue.front().header, d.offset, done);
  d.queue.pop_front();
  d.offset = 0;
}

// Moves captured frames into the front header (or discards them while none
// is queued); returns the frames taken. `drained` tells that the device had
// fewer than the header could take, so asking again now would find nothing.
// Service thread only.
std::uint64_t PumpInput(Device& d, std::vector<WAVEHDR*>& done,
                        bool discardWhenEmpty, bool& drained) {
  drained = false;
  const DWORD block = d.Block();
  char* target = nullptr;
  std::uint64_t frames = 0;
  {
    vekthread::MutexLock lock(d.mu);
    if (d.failure != IoStatus::Ok) {
      ReturnAll(d, done);
      return 0;
    }
    while (!d.queue.empty()) {
      WAVEHDR* h = d.queue.front().header;
      const DWORD whole = h->dwBufferLength / block * block;
      if (d.offset < whole) {
        target = h->lpData + d.offset;
        frames = (whole - d.offset) / block;
        break;
      }
      ReturnFront(d, done);  // full (or too short for one frame)
    }
  }
  if (!target && !discardWhenEmpty) return 0;
  std::uint64_t got = 0;
  IoStatus status;
  {
    vekthread::MutexLock lock(d.streamMu);
    status = d.stream->read(target, target ? frames : 1u << 20, got);
  }
  vekthread::MutexLock lock(d.mu);
  if (NoteFailure(d, status)) {
    ReturnAll(d, done);
    return 0;
  }
  drained = target && got < frames;
  if (target && got > 0) {
    d.offset += static_cast<DWORD>(got * block);
    if (d.offset + block > d.queue.front().header->dwBufferLength)
      ReturnFront(d, done);
  }
  return got;
}

// The time-out of the wait to come: none, except on a device that gathers
// until it, where it is the time the front header takes to fill
// (Stream::wait).
int GatherTimeout(Device& d, bool started) REQUIRES(d.mu) {
  if (!started || d.failure != IoStatus::Ok || d.queue.empty() ||
      !d.stream->gathers())
    return -1;
  const WAVEHDR* h = d.queue.front().header;
  const DWORD whole = h->dwBufferLength / d.Block() * d.Block();
  if (whole <= d.offset) return -1;
  return MillisecondsFor((whole - d.offset) / d.Block(),
                         d.format.nSamplesPerSec);
}

}  // namespace

// Takes what the device has captured first, so nothing recorded before the
// call is lost.
void HaltInput(Device& d, std::vector<WAVEHDR*>& done, bool reset) {
  std::uint64_t ticket;
  {
    vekthread::MutexLock lock(d.mu);
    ticket = reset ? d.resetRequests : d.stopRequests;
  }
  bool drained;
  while (PumpInput(d, done, false, drained) > 0) {
  }
  {
    vekthread::MutexLock lock(d.streamMu);
    if (reset) {
      d.positionBase = 0;
      d.lastPosition = 0;
    } else {
      d.positionBase = Monotonic(d);
    }
    d.stream->reset();
  }
  {
    vekthread::MutexLock lock(d.mu);
    d.started = false;
    if (reset)
      ReturnAll(d, done);
    else if (!d.queue.empty() && d.offset > 0)
      ReturnFront(d, done);
  }
  Acknowledge(d, done, reset, ticket);
}

void RunInput(Device& d) {
  std::vector<WAVEHDR*> done;
  Deliver(d, WIM_OPEN);
  for (;;) {
    bool reset, stop, started;
    {
      vekthread::MutexLock lock(d.mu);
      if (d.closing) break;
      reset = d.resetRequests != d.resetsDone;
      stop = d.stopRequests != d.stopsDone;
      started = d.started && d.failure == IoStatus::Ok;
    }
    if (reset || stop) {
      HaltInput(d, done, reset);
      continue;
    }
    std::uint64_t got = 0;
    bool drained = false;
    if (started) {
      // Everything the device has goes into as many headers as it fills,
      // handed back in one batch.
      std::uint64_t more;
      do {
        more = PumpInput(d, done, true, drained);
        got += more;
      } while (more > 0 && !drained);
    } else {
      vekthread::MutexLock lock(d.mu);
      if (d.failure != IoStatus::Ok) ReturnAll(d, done);
    }
    const bool progress = got > 0 || !done.empty();
    DeliverAll(d, done);
    if (progress && !drained) continue;
    bool failed;
    int timeout;
    {
      vekthread::MutexLock lock(d.mu);
      failed = d.failure != IoStatus::Ok;
      timeout = GatherTimeout(d, started);
    }
    const IoStatus waited = d.stream->wait(started && !failed, timeout);
    if (waited != IoStatus::Ok) {
      vekthread::MutexLock lock(d.mu);
      NoteFailure(d, waited);
    }
  }
}

}  // namespace vekwin32::wave
