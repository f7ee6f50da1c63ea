// What both directions' service threads share: delivery, the header queue's
// hand-back, the position, and the thread's body.
#include "WaveService.h"

#include <algorithm>

namespace vekwin32::wave {
namespace {

// Short against any display of a position (tens of ms), long against the
// hand-off from the service thread to a woken worker.
constexpr std::chrono::milliseconds kPositionReuse{2};

}  // namespace

void Deliver(Device& d, UINT message, WAVEHDR* header) {
  if (d.callback)
    d.callback(d.handle, message, d.instance,
               reinterpret_cast<DWORD_PTR>(header), 0);
}

void DeliverAll(Device& d, std::vector<WAVEHDR*>& done) {
  const UINT message = d.dir == Direction::Output ? WOM_DONE : WIM_DATA;
  for (WAVEHDR* h : done) Deliver(d, message, h);
  done.clear();
}

void MarkDone(Device& d, WAVEHDR* h, DWORD recorded,
              std::vector<WAVEHDR*>& done) {
  if (d.dir == Direction::Input) h->dwBytesRecorded = recorded;
  h->dwFlags = (h->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
  done.push_back(h);
}

void ReturnAll(Device& d, std::vector<WAVEHDR*>& done) {
  bool first = true;
  for (const Queued& q : d.queue) {
    MarkDone(d, q.header, first ? d.offset : 0, done);
    first = false;
  }
  d.queue.clear();
  d.handedOver = 0;
  d.offset = 0;
}

bool NoteFailure(Device& d, IoStatus status) {
  if (status != IoStatus::Ok && d.failure == IoStatus::Ok) d.failure = status;
  return d.failure != IoStatus::Ok;
}

void Acknowledge(Device& d, std::vector<WAVEHDR*>& done, bool reset,
                 std::uint64_t ticket) {
  DeliverAll(d, done);
  vekthread::MutexLock lock(d.mu);
  if (reset) {
    d.resetsDone = std::max(d.resetsDone, ticket);
    d.stopsDone = std::max(d.stopsDone, d.stopRequests);
  } else {
    d.stopsDone = std::max(d.stopsDone, ticket);
  }
  d.acked.notify_all();
}

std::uint64_t Monotonic(Device& d) {
  if (d.stream) {
    d.lastPosition =
        std::max(d.lastPosition, d.positionBase + d.stream->position());
    if (d.reusePosition) d.positionAsked = std::chrono::steady_clock::now();
  }
  return d.lastPosition;
}

std::uint64_t CallerPosition(Device& d) {
  if (d.reusePosition && d.stream &&
      std::chrono::steady_clock::now() - d.positionAsked < kPositionReuse)
    return d.lastPosition;
  return Monotonic(d);
}

int MillisecondsFor(std::uint64_t frames, DWORD rate) {
  const std::uint64_t ms = frames * 1000 / rate + 1;
  return static_cast<int>(std::min<std::uint64_t>(ms, 1000));
}

void Serve(Device& d) {
  if (d.dir == Direction::Output)
    RunOutput(d);
  else
    RunInput(d);
  {
    vekthread::MutexLock lock(d.streamMu);
    d.stream.reset();  // closes the device before the application hears of it
  }
  Deliver(d, d.dir == Direction::Output ? WOM_CLOSE : WIM_CLOSE);
}

}  // namespace vekwin32::wave
