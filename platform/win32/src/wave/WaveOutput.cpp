// The output service: one turn takes the unwritten frames of the first
// header not yet handed over, writes what the stream takes, asks the
// position, hands back every header it has passed and then waits for the
// device, the next header's end or a write.
#include <algorithm>

#include "WaveService.h"

namespace vekwin32::wave {
namespace {

// The service's constants, and what it carries from one turn to the next.
struct Output {
  explicit Output(const Device& d)
      : block(d.Block()),
        rate(d.format.nSamplesPerSec),
        wakeFrames(d.stream->wakeFrames()),
        floorFrames(d.stream->floorFrames()) {}

  const DWORD block;
  const DWORD rate;
  // Non-zero for a device that wakes us itself within that much play. The
  // rules that lean on it hold whatever the pace: a device that plays a
  // write at once (ALSA "null") never has much queued ahead.
  const std::uint64_t wakeFrames;
  const std::uint64_t floorFrames;
  // Each question to the device costs it a query: the position holds until
  // the next wait or write.
  bool positionCurrent = false;
  std::vector<WAVEHDR*> done;
};

// What one turn found and did.
struct Turn {
  // Taken from the queue.
  const char* chunk = nullptr;
  std::uint64_t chunkFrames = 0;
  bool paused = false;
  bool resetPending = false;
  std::uint64_t seenWrites = 0;
  // From the stream.
  IoStatus status = IoStatus::Ok;
  std::uint64_t accepted = 0;
  std::uint64_t position = 0;
  std::uint64_t written = 0;
  std::uint64_t ahead = 0;  // written but not yet played
  // Settled for the wait.
  bool failed = false;
  // Waiting for room, a new write could not go out before the device wakes
  // us anyway; otherwise it has to wake us.
  bool forDevice = false;
  bool progress = false;  // another turn at once
  int timeout = -1;

  bool TookChunk() const { return chunk && accepted == chunkFrames; }
};

// False once the device is closing.
bool Take(Device& d, const Output& o, Turn& t) {
  vekthread::MutexLock lock(d.mu);
  if (d.closing) return false;
  d.sleeping = false;
  t.seenWrites = d.writes;
  t.resetPending = d.resetRequests != d.resetsDone;
  t.paused = d.paused;
  if (t.resetPending || d.failure != IoStatus::Ok || t.paused) return true;
  while (d.handedOver < d.queue.size()) {
    WAVEHDR* h = d.queue[d.handedOver].header;
    const DWORD whole = h->dwBufferLength / o.block * o.block;
    if (d.offset < whole) {
      t.chunk = h->lpData + d.offset;
      t.chunkFrames = (whole - d.offset) / o.block;
      break;
    }
    ++d.handedOver;
    d.offset = 0;
  }
  return true;
}

void Write(Device& d, Output& o, Turn& t) {
  vekthread::MutexLock lock(d.streamMu);
  if (t.paused != d.appliedPause) {
    d.stream->pause(t.paused);
    d.appliedPause = t.paused;
    o.positionCurrent = false;
  }
  if (t.chunk) t.status = d.stream->write(t.chunk, t.chunkFrames, t.accepted);
  d.written += t.accepted;
  // A device that does not pace plays a write at once.
  if (t.accepted > 0) o.positionCurrent = false;
  // A chunk taken whole means another turn follows at once: the position
  // asked then will do.
  if (t.TookChunk() || o.positionCurrent) {
    t.position = d.lastPosition;
  } else {
    t.position = Monotonic(d);
    o.positionCurrent = true;
  }
  t.written = d.written;
  t.ahead = t.written > t.position ? t.written - t.position : 0;
}

// Hands back the headers the position has passed; true while some remain.
bool ReturnPlayed(Device& d, std::uint64_t position,
                  std::vector<WAVEHDR*>& done) REQUIRES(d.mu) {
  while (d.handedOver > 0 && d.queue.front().endFrame <= position) {
    MarkDone(d, d.queue.front().header, 0, done);
    d.queue.pop_front();
    --d.handedOver;
  }
  return !d.queue.empty();
}

// From `target` (the front header's end) on, the end of the last header
// handed over that leaves `margin` frames of the written ones after it.
std::uint64_t LastEndLeaving(Device& d, std::uint64_t written,
                             std::uint64_t margin, std::uint64_t target)
    REQUIRES(d.mu) {
  for (std::size_t i = 1; i < d.handedOver; ++i) {
    const std::uint64_t end = d.queue[i].endFrame;
    if (written < end + margin) break;
    target = end;
  }
  return target;
}

// The wait for the next header's end by time, on a queue that is not
// empty. A device that promises to wake us within a stretch of play hands
// back the headers ending before then on that wake-up instead of a turn of
// their own each; the time-out stays, later, for a device that stops
// waking.
int Timeout(Device& d, const Output& o, const Turn& t) REQUIRES(d.mu) {
  std::uint64_t target = d.queue.front().endFrame;
  if (o.floorFrames > 0 && !t.forDevice) {
    // Sleep past the ends of as many headers as leave the device a quarter
    // over its floor: one wake-up here returns them all, one wakes the
    // client, whose refills wake us once. Writes held back meanwhile must
    // reach the device before it is down to the floor.
    target =
        LastEndLeaving(d, t.written, o.floorFrames + o.floorFrames / 4, target);
    if (t.ahead > o.floorFrames)
      target = std::min(target, t.position + (t.ahead - o.floorFrames));
  } else if (o.wakeFrames > 0 && !t.forDevice) {
    // Sleep past the ends of several headers while the device keeps well
    // over a floor queued: their callbacks come in one batch, one wake-up
    // here and one for whoever refills them. Near the end of the data the
    // floor is not reached, and each header comes back on time.
    target = LastEndLeaving(d, t.written, o.wakeFrames + o.rate / 2, target);
  }
  std::uint64_t frames = target > t.position ? target - t.position : 0;
  if (t.forDevice && o.wakeFrames > 0)
    frames = std::max(frames, 2 * o.wakeFrames);
  return frames > 0 ? MillisecondsFor(frames, o.rate) : 1;
}

// Whether a write must wake the wait to come: not when the timed wake-up
// comes while the device still holds well over what plays until then (the
// write goes out on that wake-up, a turn saved per buffer), nor on a device
// with a floor while it holds well over that floor, until the client has
// refilled its whole queue.
void NoteSleep(Device& d, const Output& o, const Turn& t) REQUIRES(d.mu) {
  if (o.floorFrames > 0) {
    d.sleeping = true;
    d.wakeEveryWrite = t.ahead <= o.floorFrames;
    return;
  }
  const std::uint64_t untilWake =
      t.timeout < 0 ? 0 : std::uint64_t(t.timeout) * o.rate / 1000;
  const bool selfWaking = o.wakeFrames > 0 && t.timeout >= 0 &&
                          t.ahead > untilWake + o.wakeFrames + o.rate / 4;
  d.sleeping = !selfWaking;
  d.wakeEveryWrite = true;
}

void Settle(Device& d, Output& o, Turn& t) {
  vekthread::MutexLock lock(d.mu);
  t.failed = NoteFailure(d, t.status);
  d.offset += static_cast<DWORD>(t.accepted * o.block);
  bool waiting = false;
  if (t.failed)
    ReturnAll(d, o.done);
  else
    waiting = ReturnPlayed(d, t.position, o.done);
  const bool fresh = d.writes != t.seenWrites;
  t.forDevice = !t.failed && t.chunk != nullptr;
  // Another turn at once only when it can do something: a chunk taken
  // whole leaves room for the next; one taken in part leaves none. After
  // headers came back, a write from the callbacks could wait for the
  // device's wake-up if it is short of room; otherwise look again.
  t.progress = t.TookChunk() || fresh || (!o.done.empty() && !t.forDevice);
  // Wait for room only when data is pending (the device's descriptors
  // would report room every period otherwise).
  if (waiting && !t.paused && !t.failed) t.timeout = Timeout(d, o, t);
  if (!t.progress && !t.forDevice) NoteSleep(d, o, t);
}

}  // namespace

void ResetOutput(Device& d, std::vector<WAVEHDR*>& done) {
  std::uint64_t ticket;
  {
    vekthread::MutexLock lock(d.mu);
    ticket = d.resetRequests;
  }
  {
    vekthread::MutexLock lock(d.streamMu);
    if (d.stream) {
      d.stream->reset();
      if (d.appliedPause) d.stream->pause(false);
    }
    d.appliedPause = false;
    d.lastPosition = 0;
    d.written = 0;
    d.positionAsked = {};
  }
  {
    vekthread::MutexLock lock(d.mu);
    ReturnAll(d, done);
    d.framesQueued = 0;
    d.paused = false;
    d.queuePeak = 0;
    d.wakeEveryWrite = true;
  }
  Acknowledge(d, done, true, ticket);
}

void RunOutput(Device& d) {
  Output o(d);
  Deliver(d, WOM_OPEN);
  for (;;) {
    Turn t;
    if (!Take(d, o, t)) break;
    if (t.resetPending) {
      ResetOutput(d, o.done);
      o.positionCurrent = false;
      continue;
    }
    Write(d, o, t);
    Settle(d, o, t);
    DeliverAll(d, o.done);
    if (t.progress) continue;
    const IoStatus waited = d.stream->wait(t.forDevice, t.timeout);
    o.positionCurrent = false;
    if (waited != IoStatus::Ok) {
      vekthread::MutexLock lock(d.mu);
      NoteFailure(d, waited);
    }
  }
}

}  // namespace vekwin32::wave
