// waveOut* / waveIn*: handles, header life cycle, argument and format checks,
// result codes and callback delivery, written once for every backend.
//
// Each open device owns one service thread. It alone moves data between the
// queued headers and the backend stream, marks headers done, and calls the
// application's callback - always with no lock of this file held, so a
// callback that signals or posts can never deadlock against a caller.
// Callers never wait for device I/O; reset and close hand their work to the
// service thread and wait for it to be acknowledged.
//
// Lock order: Device::mu before Device::streamMu; the service thread never
// holds both. The handle table's lock is taken alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ThreadAnnotations.h"
#include "WaveBackend.h"
#include "vekwin32/VirtualAudio.h"
#include "vekwin32/WaveDevice.h"

namespace vekwin32::wave {
namespace {

struct Queued {
  WAVEHDR* header;
  std::uint64_t endFrame;  // output: stream frame after which it is played
};

struct Device {
  // Constant after open.
  Direction dir = Direction::Output;
  WAVEFORMATEX format{};
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  void* handle = nullptr;
  std::thread service;

  // Output on a device that wakes us itself (see CallerPosition). Set
  // before the service thread starts.
  bool reusePosition = false;

  vekthread::Mutex mu;
  std::condition_variable acked;
  std::deque<Queued> queue GUARDED_BY(mu);
  // output: leading headers fully given to the stream
  std::size_t handedOver GUARDED_BY(mu) = 0;
  DWORD offset GUARDED_BY(mu) = 0;  // bytes of the current header done
  std::uint64_t framesQueued GUARDED_BY(mu) = 0;
  bool closing GUARDED_BY(mu) = false;
  bool paused GUARDED_BY(mu) = false;
  bool started GUARDED_BY(mu) = false;  // input
  IoStatus failure GUARDED_BY(mu) = IoStatus::Ok;
  std::uint64_t resetRequests GUARDED_BY(mu) = 0;
  std::uint64_t resetsDone GUARDED_BY(mu) = 0;
  std::uint64_t stopRequests GUARDED_BY(mu) = 0;
  std::uint64_t stopsDone GUARDED_BY(mu) = 0;
  // Output: headers written so far, and whether the service thread has
  // found nothing new since it last looked and so waits (or is about to);
  // only then does a write need to wake it.
  std::uint64_t writes GUARDED_BY(mu) = 0;
  bool sleeping GUARDED_BY(mu) = false;
  // Output on a device with a floor (Stream::floorFrames): while it holds
  // well over the floor a write wakes the sleeping service thread only once
  // the client's queue is back at its largest size, i.e. the client has
  // refilled every header of the batch it was handed.
  bool wakeEveryWrite GUARDED_BY(mu) = true;
  std::size_t queuePeak GUARDED_BY(mu) = 0;

  // Guarded by streamMu: the stream is driven by the service thread and
  // asked for its position by callers.
  vekthread::Mutex streamMu;
  // Set at open and reset (under streamMu) by the service thread once
  // closing has ended its loop. So the service thread, and a holder of mu
  // who sees closing false, may reach it without streamMu.
  std::unique_ptr<Stream> stream;
  // input: frames captured before a waveInStop
  std::uint64_t positionBase GUARDED_BY(streamMu) = 0;
  // keeps the reported position monotonic
  std::uint64_t lastPosition GUARDED_BY(streamMu) = 0;
  // output: frames the stream has taken
  std::uint64_t written GUARDED_BY(streamMu) = 0;
  // With reusePosition: when lastPosition was last asked of the device. A
  // caller asking again within kPositionReuse gets that answer - the
  // position is asked by the worker that a returned buffer wakes, just
  // after the service thread asked it.
  std::chrono::steady_clock::time_point positionAsked GUARDED_BY(streamMu){};
  bool appliedPause GUARDED_BY(streamMu) = false;

  DWORD Block() const { return format.nBlockAlign; }
  bool OnServiceThread() const {
    return std::this_thread::get_id() == service.get_id();
  }
};

// ---- handle table ------------------------------------------------------
// Values carry a slot index and its generation, so a closed handle never
// names a later device; freed slots are reused oldest first.

constexpr std::uintptr_t kIndexBits = 16;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;

struct Slot {
  std::shared_ptr<Device> device;
  std::uint32_t generation = 0;
};

// Never destroyed: a device the application leaves open at exit must not
// take the process down with it.
struct Table {
  vekthread::Mutex mu;
  std::vector<Slot> slots GUARDED_BY(mu);
  std::deque<std::size_t> free GUARDED_BY(mu);
};
Table& Handles() {
  static Table* table = new Table;
  return *table;
}

void* Insert(const std::shared_ptr<Device>& device) {
  Table& t = Handles();
  vekthread::MutexLock lock(t.mu);
  std::size_t index;
  if (t.free.size() > 64 || (!t.free.empty() && t.slots.size() >= kIndexMask)) {
    index = t.free.front();
    t.free.pop_front();
  } else if (t.slots.size() < kIndexMask) {
    index = t.slots.size();
    t.slots.emplace_back();
  } else {
    return nullptr;
  }
  Slot& slot = t.slots[index];
  slot.device = device;
  slot.generation = (slot.generation + 1) & 0x7FFFFFFFu;
  if (slot.generation == 0) slot.generation = 1;
  auto value = (std::uintptr_t{slot.generation} << kIndexBits) | (index + 1);
  return reinterpret_cast<void*>(value);
}

bool Decode(void* handle, std::size_t& index, std::uint32_t& generation) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value & kIndexMask) == 0) return false;
  index = (value & kIndexMask) - 1;
  generation = static_cast<std::uint32_t>(value >> kIndexBits);
  return true;
}

std::shared_ptr<Device> Lookup(void* handle, Direction dir) {
  std::size_t index;
  std::uint32_t generation;
  if (!Decode(handle, index, generation)) return nullptr;
  Table& t = Handles();
  vekthread::MutexLock lock(t.mu);
  if (index >= t.slots.size()) return nullptr;
  const Slot& slot = t.slots[index];
  if (!slot.device || slot.generation != generation || slot.device->dir != dir)
    return nullptr;
  return slot.device;
}

void Remove(void* handle) {
  std::size_t index;
  std::uint32_t generation;
  if (!Decode(handle, index, generation)) return;
  Table& t = Handles();
  vekthread::MutexLock lock(t.mu);
  if (index < t.slots.size() && t.slots[index].generation == generation &&
      t.slots[index].device) {
    t.slots[index].device.reset();
    t.free.push_back(index);
  }
}

// ---- backend selection -------------------------------------------------

std::atomic<Backend*> gSelected{nullptr};

// WAVE_MAPPER's own choice, made at each open: a named PCM means ALSA;
// otherwise the sound server natively when one answers (one connection
// attempt when none does), else ALSA's default. A named server sink or
// source is the server's or nothing.
class Automatic final : public Backend {
 public:
  const char* name() const override { return "auto"; }
  MMRESULT queryFormat(Direction dir, const WAVEFORMATEX& format) override {
    if (!PcmNamed()) {
      const MMRESULT r = PulseBackend()->queryFormat(dir, format);
      if (r != MMSYSERR_NODRIVER || !ServerDeviceName().empty()) return r;
    }
    return AlsaBackend()->queryFormat(dir, format);
  }
  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!PcmNamed()) {
      const MMRESULT r = PulseBackend()->open(dir, format, stream);
      if (r != MMSYSERR_NODRIVER || !ServerDeviceName().empty()) return r;
    }
    return AlsaBackend()->open(dir, format, stream);
  }
};

Backend* ByName(const char* name) {
  static Automatic automatic;
  if (!name) return nullptr;
  if (std::strcmp(name, "auto") == 0) return &automatic;
  if (std::strcmp(name, "alsa") == 0) return AlsaBackend();
  if (std::strcmp(name, "pulse") == 0) return PulseBackend();
  if (std::strcmp(name, "virtual") == 0) return VirtualBackend();
  return nullptr;
}

// ---- the reason beside a failed open --------------------------------------

std::string& OpenFailure() {
  thread_local std::string reason;
  return reason;
}

// ---- checks ------------------------------------------------------------

// PCM both ways; 32-bit IEEE float for output only.
MMRESULT ValidateFormat(Direction dir, const WAVEFORMATEX& f) {
  const bool isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (f.wFormatTag != WAVE_FORMAT_PCM &&
      !(isFloat && dir == Direction::Output && f.wBitsPerSample == 32))
    return WAVERR_BADFORMAT;
  if (f.nChannels == 0 || f.nChannels > kMaxChannels || f.nSamplesPerSec == 0)
    return WAVERR_BADFORMAT;
  switch (f.wBitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return WAVERR_BADFORMAT;
  }
  const unsigned block = f.nChannels * (f.wBitsPerSample / 8u);
  if (f.nBlockAlign != block) return WAVERR_BADFORMAT;
  if (std::uint64_t{f.nAvgBytesPerSec} !=
      std::uint64_t{f.nSamplesPerSec} * block)
    return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}

bool HeaderArgsBad(const WAVEHDR* h, UINT size) {
  return h == nullptr || size < sizeof(WAVEHDR);
}

// ---- delivery ----------------------------------------------------------

void Deliver(Device& d, UINT message, WAVEHDR* header = nullptr) {
  if (d.callback)
    d.callback(d.handle, message, d.instance,
               reinterpret_cast<DWORD_PTR>(header), 0);
}

void DeliverAll(Device& d, std::vector<WAVEHDR*>& done) {
  const UINT message = d.dir == Direction::Output ? WOM_DONE : WIM_DATA;
  for (WAVEHDR* h : done) Deliver(d, message, h);
  done.clear();
}

// Flags the header done; caller holds mu. Input headers report what they hold.
void MarkDone(Device& d, WAVEHDR* h, DWORD recorded,
              std::vector<WAVEHDR*>& done) REQUIRES(d.mu) {
  if (d.dir == Direction::Input) h->dwBytesRecorded = recorded;
  h->dwFlags = (h->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
  done.push_back(h);
}

// Hands back every queued header; caller holds mu. The input header being
// filled keeps its partial count, the others come back empty.
void ReturnAll(Device& d, std::vector<WAVEHDR*>& done) REQUIRES(d.mu) {
  bool first = true;
  for (const Queued& q : d.queue) {
    MarkDone(d, q.header, first ? d.offset : 0, done);
    first = false;
  }
  d.queue.clear();
  d.handedOver = 0;
  d.offset = 0;
}

// Short against any display of a position (tens of ms), long against the
// hand-off from the service thread to a woken worker.
constexpr std::chrono::milliseconds kPositionReuse{2};

std::uint64_t Monotonic(Device& d) REQUIRES(d.streamMu) {
  if (d.stream) {
    d.lastPosition =
        std::max(d.lastPosition, d.positionBase + d.stream->position());
    if (d.reusePosition) d.positionAsked = std::chrono::steady_clock::now();
  }
  return d.lastPosition;
}

// Monotonic(), answered from the last query when that is recent enough.
std::uint64_t CallerPosition(Device& d) REQUIRES(d.streamMu) {
  if (d.reusePosition && d.stream &&
      std::chrono::steady_clock::now() - d.positionAsked < kPositionReuse)
    return d.lastPosition;
  return Monotonic(d);
}

int MillisecondsFor(std::uint64_t frames, DWORD rate) {
  const std::uint64_t ms = frames * 1000 / rate + 1;
  return static_cast<int>(std::min<std::uint64_t>(ms, 1000));
}

// ---- output service ----------------------------------------------------

void ResetOutput(Device& d, std::vector<WAVEHDR*>& done) {
  std::uint64_t target;
  {
    vekthread::MutexLock lock(d.mu);
    target = d.resetRequests;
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
  DeliverAll(d, done);
  vekthread::MutexLock lock(d.mu);
  d.resetsDone = std::max(d.resetsDone, target);
  d.acked.notify_all();
}

void RunOutput(Device& d) {
  std::vector<WAVEHDR*> done;
  const DWORD block = d.Block();
  const DWORD rate = d.format.nSamplesPerSec;
  // Non-zero for a device that wakes us itself within that much play. The
  // rules below that lean on it hold whatever the pace: a device that plays
  // a write at once (ALSA "null") never has much queued ahead.
  const std::uint64_t wakeFrames = d.stream->wakeFrames();
  const std::uint64_t floorFrames = d.stream->floorFrames();
  // Each question to the device costs it a query: the position holds until
  // the next wait or write.
  bool positionCurrent = false;
  Deliver(d, WOM_OPEN);
  for (;;) {
    const char* chunk = nullptr;
    std::uint64_t chunkFrames = 0;
    bool paused, resetPending;
    std::uint64_t seenWrites;
    {
      vekthread::MutexLock lock(d.mu);
      if (d.closing) break;
      d.sleeping = false;
      seenWrites = d.writes;
      resetPending = d.resetRequests != d.resetsDone;
      paused = d.paused;
      if (!resetPending && d.failure == IoStatus::Ok && !paused) {
        while (d.handedOver < d.queue.size()) {
          WAVEHDR* h = d.queue[d.handedOver].header;
          const DWORD whole = h->dwBufferLength / block * block;
          if (d.offset < whole) {
            chunk = h->lpData + d.offset;
            chunkFrames = (whole - d.offset) / block;
            break;
          }
          ++d.handedOver;
          d.offset = 0;
        }
      }
    }
    if (resetPending) {
      ResetOutput(d, done);
      positionCurrent = false;
      continue;
    }

    IoStatus status = IoStatus::Ok;
    std::uint64_t accepted = 0, position, ahead, written;
    {
      vekthread::MutexLock lock(d.streamMu);
      if (paused != d.appliedPause) {
        d.stream->pause(paused);
        d.appliedPause = paused;
        positionCurrent = false;
      }
      if (chunk) status = d.stream->write(chunk, chunkFrames, accepted);
      d.written += accepted;
      // A device that does not pace plays a write at once.
      if (accepted > 0) positionCurrent = false;
      // A chunk taken whole means another turn follows at once: the
      // position asked then will do.
      if ((chunk && accepted == chunkFrames) || positionCurrent) {
        position = d.lastPosition;
      } else {
        position = Monotonic(d);
        positionCurrent = true;
      }
      written = d.written;
      ahead = written > position ? written - position : 0;
    }

    std::uint64_t nextEnd = 0;
    bool waiting = false, failed, fresh = false, forDevice = false, progress;
    int timeout = -1;
    {
      vekthread::MutexLock lock(d.mu);
      if (status != IoStatus::Ok && d.failure == IoStatus::Ok)
        d.failure = status;
      failed = d.failure != IoStatus::Ok;
      d.offset += static_cast<DWORD>(accepted * block);
      if (failed) {
        ReturnAll(d, done);
      } else {
        while (d.handedOver > 0 && d.queue.front().endFrame <= position) {
          MarkDone(d, d.queue.front().header, 0, done);
          d.queue.pop_front();
          --d.handedOver;
        }
        if (!d.queue.empty()) {
          waiting = true;
          nextEnd = d.queue.front().endFrame;
        }
      }
      fresh = d.writes != seenWrites;
      // Waiting for room, a new write could not go out before the device
      // wakes us anyway; otherwise it has to wake us.
      forDevice = !failed && chunk != nullptr;
      // Another turn at once only when it can do something: a chunk taken
      // whole leaves room for the next; one taken in part leaves none. After
      // headers came back, a write from the callbacks could wait for the
      // device's wake-up if it is short of room; otherwise look again.
      progress = (chunk && accepted == chunkFrames) || fresh ||
                 (!done.empty() && !forDevice);

      // Wait for room only when data is pending (the device's descriptors
      // would report room every period otherwise), and for the next
      // header's end by time. A device that promises to wake us within a
      // stretch of play hands back the headers ending before then on that
      // wake-up instead of a turn of their own each; the time-out stays,
      // later, for a device that stops waking.
      if (waiting && !paused && !failed) {
        std::uint64_t target = nextEnd;
        if (floorFrames > 0 && !forDevice) {
          // Sleep past the ends of as many headers as leave the device a
          // quarter over its floor: one wake-up here returns them all, one
          // wakes the client, whose refills wake us once. Writes held back
          // meanwhile must reach the device before it is down to the floor.
          const std::uint64_t keep = floorFrames + floorFrames / 4;
          for (std::size_t i = 1; i < d.handedOver; ++i) {
            const std::uint64_t end = d.queue[i].endFrame;
            if (written < end + keep) break;
            target = end;
          }
          if (ahead > floorFrames)
            target = std::min(target, position + (ahead - floorFrames));
        } else if (wakeFrames > 0 && !forDevice) {
          // Sleep past the ends of several headers while the device keeps
          // well over a floor queued: their callbacks come in one batch,
          // one wake-up here and one for whoever refills them. Near the end
          // of the data the floor is not reached, and each header comes
          // back on time.
          const std::uint64_t floor = wakeFrames + rate / 2;
          for (std::size_t i = 1; i < d.handedOver; ++i) {
            const std::uint64_t end = d.queue[i].endFrame;
            if (written < end + floor) break;
            target = end;
          }
        }
        std::uint64_t frames = target > position ? target - position : 0;
        if (forDevice && wakeFrames > 0)
          frames = std::max(frames, 2 * wakeFrames);
        timeout = frames > 0 ? MillisecondsFor(frames, rate) : 1;
      }
      if (!progress && !forDevice) {
        // A write must wake us, unless the timed wake-up comes while the
        // device still holds well over what plays until then: the write
        // goes out on that wake-up, a turn saved per buffer.
        const std::uint64_t untilWake =
            timeout < 0 ? 0 : std::uint64_t(timeout) * rate / 1000;
        const bool selfWaking = wakeFrames > 0 && timeout >= 0 &&
                                ahead > untilWake + wakeFrames + rate / 4;
        if (floorFrames > 0) {
          d.sleeping = true;
          d.wakeEveryWrite = ahead <= floorFrames;
        } else {
          d.sleeping = !selfWaking;
          d.wakeEveryWrite = true;
        }
      }
    }
    DeliverAll(d, done);
    if (progress) continue;

    const IoStatus waited = d.stream->wait(forDevice, timeout);
    positionCurrent = false;
    if (waited != IoStatus::Ok && !failed) {
      vekthread::MutexLock lock(d.mu);
      d.failure = waited;
    }
  }
}

// ---- input service -----------------------------------------------------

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
      MarkDone(d, h, d.offset, done);  // full (or too short for one frame)
      d.queue.pop_front();
      d.offset = 0;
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
  if (status != IoStatus::Ok) {
    if (d.failure == IoStatus::Ok) d.failure = status;
    ReturnAll(d, done);
    return 0;
  }
  drained = target && got < frames;
  if (target && got > 0) {
    d.offset += static_cast<DWORD>(got * block);
    WAVEHDR* h = d.queue.front().header;
    if (d.offset + block > h->dwBufferLength) {
      MarkDone(d, h, d.offset, done);
      d.queue.pop_front();
      d.offset = 0;
    }
  }
  return got;
}

// Reset (everything back, position 0) or stop (the partial header back,
// position kept): takes what the device has captured first, so nothing
// recorded before the call is lost.
void HaltInput(Device& d, std::vector<WAVEHDR*>& done, bool reset) {
  std::uint64_t target;
  {
    vekthread::MutexLock lock(d.mu);
    target = reset ? d.resetRequests : d.stopRequests;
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
    if (reset) {
      ReturnAll(d, done);
    } else if (!d.queue.empty() && d.offset > 0) {
      MarkDone(d, d.queue.front().header, d.offset, done);
      d.queue.pop_front();
      d.offset = 0;
    }
  }
  DeliverAll(d, done);
  vekthread::MutexLock lock(d.mu);
  if (reset) {
    d.resetsDone = std::max(d.resetsDone, target);
    d.stopsDone = std::max(d.stopsDone, d.stopRequests);
  } else {
    d.stopsDone = std::max(d.stopsDone, target);
  }
  d.acked.notify_all();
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
    if (started)
      got = PumpInput(d, done, true, drained);
    else {
      vekthread::MutexLock lock(d.mu);
      if (d.failure != IoStatus::Ok) ReturnAll(d, done);
    }
    const bool progress = got > 0 || !done.empty();
    DeliverAll(d, done);
    if (progress && !drained) continue;
    bool failed;
    int timeout = -1;
    {
      vekthread::MutexLock lock(d.mu);
      failed = d.failure != IoStatus::Ok;
      // The front header fills by itself in this much capture; a device
      // that gathers may take that long to deliver (Stream::wait).
      if (started && !failed && !d.queue.empty() && d.stream->gathers()) {
        const WAVEHDR* h = d.queue.front().header;
        const DWORD whole = h->dwBufferLength / d.Block() * d.Block();
        if (whole > d.offset)
          timeout = MillisecondsFor((whole - d.offset) / d.Block(),
                                    d.format.nSamplesPerSec);
      }
    }
    const IoStatus waited = d.stream->wait(started && !failed, timeout);
    if (waited != IoStatus::Ok && !failed) {
      vekthread::MutexLock lock(d.mu);
      d.failure = waited;
    }
  }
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

// ---- operations shared by both directions ------------------------------

MMRESULT Open(Direction dir, void** out, UINT deviceId,
              const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  constexpr DWORD known = WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED |
                          WAVE_FORMAT_DIRECT | CALLBACK_TYPEMASK;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (!format) return MMSYSERR_INVALPARAM;
  OpenFailure().clear();
  if (MMRESULT r = ValidateFormat(dir, *format)) return r;
  Backend& backend = CurrentBackend();
  if (flags & WAVE_FORMAT_QUERY) {
    const MMRESULT r = backend.queryFormat(dir, *format);
    if (r == MMSYSERR_NOERROR) OpenFailure().clear();
    return r;
  }
  if (!out) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  const DWORD type = flags & CALLBACK_TYPEMASK;
  if (type == CALLBACK_FUNCTION) {
    if (callback == 0) return MMSYSERR_INVALPARAM;
  } else if (type != CALLBACK_NULL) {
    return MMSYSERR_NOTSUPPORTED;
  }

  auto d = std::make_shared<Device>();
  d->dir = dir;
  d->format = *format;
  d->format.cbSize = 0;
  d->callback = type == CALLBACK_FUNCTION
                    ? reinterpret_cast<LPWAVECALLBACK>(callback)
                    : nullptr;
  d->instance = instance;
  if (MMRESULT r = OpenStream(backend, dir, d->format, d->stream)) return r;
  NoteOpenedDevice(dir, d->format, *d->stream);
  OpenFailure().clear();  // a backend tried first may have left one
  d->reusePosition = dir == Direction::Output && d->stream->wakeFrames() > 0;
  d->handle = Insert(d);
  if (!d->handle) return MMSYSERR_NOMEM;
  try {
    d->service = std::thread([raw = d.get()] { Serve(*raw); });
  } catch (const std::exception&) {
    Remove(d->handle);
    return MMSYSERR_NOMEM;
  }
  *out = d->handle;
  return MMSYSERR_NOERROR;
}

MMRESULT Close(void* handle, Direction dir) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  // Joining our own thread would never return; the documented rule forbids
  // this call from the callback anyway.
  if (d->OnServiceThread()) return MMSYSERR_HANDLEBUSY;
  {
    vekthread::MutexLock lock(d->mu);
    if (d->closing) return MMSYSERR_INVALHANDLE;
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    d->closing = true;
    d->stream->wake();
  }
  d->service.join();
  Remove(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT Prepare(void* handle, Direction dir, WAVEHDR* h, UINT size) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (HeaderArgsBad(h, size)) return MMSYSERR_INVALPARAM;
  if (!h->lpData && h->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  if (h->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
  // The prepared length bounds later writes; the field is the driver's.
  h->reserved = h->dwBufferLength;
  h->dwFlags = (h->dwFlags | WHDR_PREPARED) & ~(WHDR_INQUEUE | WHDR_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(void* handle, Direction dir, WAVEHDR* h, UINT size) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (HeaderArgsBad(h, size)) return MMSYSERR_INVALPARAM;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Enqueue(void* handle, Direction dir, WAVEHDR* h, UINT size) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (HeaderArgsBad(h, size)) return MMSYSERR_INVALPARAM;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (h->dwBufferLength > h->reserved) return MMSYSERR_INVALPARAM;
  h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  // A trailing partial frame cannot be played or filled; the header still
  // comes back in order.
  const std::uint64_t frames = h->dwBufferLength / d->Block();
  // Each wake-up costs the service thread a turn, so it is woken only when
  // it would not see the header by itself: output when it waits; input
  // unless a running capture already has a buffer to fill, which it goes on
  // filling when the device delivers.
  bool wake;
  if (dir == Direction::Input) {
    h->dwBytesRecorded = 0;
    wake = !d->started || d->failure != IoStatus::Ok || d->queue.empty();
  } else {
    d->framesQueued += frames;
    ++d->writes;
    d->queuePeak = std::max(d->queuePeak, d->queue.size() + 1);
    wake = d->sleeping &&
           (d->wakeEveryWrite || d->queue.size() + 1 >= d->queuePeak);
    if (wake) d->sleeping = false;
  }
  d->queue.push_back({h, d->framesQueued});
  if (wake)
    d->stream->wake();  // under mu: the stream cannot be closing (see Close)
  return MMSYSERR_NOERROR;
}

// Hands a reset (or input stop) to the service thread and waits until it
// has returned the buffers and delivered their callbacks.
MMRESULT Halt(void* handle, Direction dir, bool reset) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  const std::uint64_t ticket = reset ? ++d->resetRequests : ++d->stopRequests;
  if (d->OnServiceThread()) {
    // Called from the callback: do the work here rather than wait for
    // ourselves.
    lock.Unlock();
    std::vector<WAVEHDR*> done;
    if (dir == Direction::Output)
      ResetOutput(*d, done);
    else
      HaltInput(*d, done, reset);
    return MMSYSERR_NOERROR;
  }
  d->stream->wake();
  while ((reset ? d->resetsDone : d->stopsDone) < ticket) lock.Wait(d->acked);
  return MMSYSERR_NOERROR;
}

MMRESULT Position(void* handle, Direction dir, MMTIME* time, UINT size) {
  auto d = Lookup(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::uint64_t frames;
  {
    vekthread::MutexLock lock(d->streamMu);
    if (!d->stream) return MMSYSERR_INVALHANDLE;
    frames = CallerPosition(*d);
  }
  // 32-bit fields wrap, as the originals do.
  switch (time->wType) {
    case TIME_SAMPLES:
      time->u.sample = static_cast<DWORD>(frames);
      break;
    case TIME_MS:
      time->u.ms = static_cast<DWORD>(frames * 1000 / d->format.nSamplesPerSec);
      break;
    default:
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<DWORD>(frames * d->Block());
      break;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT SetPaused(void* handle, bool paused) {
  auto d = Lookup(handle, Direction::Output);
  if (!d) return MMSYSERR_INVALHANDLE;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  d->paused = paused;
  d->stream->wake();
  return MMSYSERR_NOERROR;
}

MMRESULT StartInput(void* handle) {
  auto d = Lookup(handle, Direction::Input);
  if (!d) return MMSYSERR_INVALHANDLE;
  vekthread::MutexLock lock(d->mu);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  if (d->started) return MMSYSERR_NOERROR;
  {
    vekthread::MutexLock streamLock(d->streamMu);
    if (d->stream->start() != IoStatus::Ok) return MMSYSERR_NODRIVER;
  }
  d->started = true;
  d->stream->wake();
  return MMSYSERR_NOERROR;
}

}  // namespace

void NoteOpenFailure(std::string reason) { OpenFailure() = std::move(reason); }

Backend& CurrentBackend() {
  Backend* b = gSelected.load();
  if (!b) {
    Backend* fromEnv = ByName(std::getenv("VEK_WAVE_BACKEND"));
    Backend* expected = nullptr;
    gSelected.compare_exchange_strong(expected,
                                      fromEnv ? fromEnv : ByName("auto"));
    b = gSelected.load();
  }
  return *b;
}

}  // namespace vekwin32::wave

namespace vekwin32::testing {
void SelectWaveBackend(const char* name) {
  if (auto* b = wave::ByName(name)) wave::gSelected.store(b);
}
}  // namespace vekwin32::testing

std::string vekwin32::GetLastWaveDeviceError() {
  return vekwin32::wave::OpenFailure();
}

using vekwin32::wave::Direction;

UINT waveOutGetNumDevs() { return 1; }
UINT waveInGetNumDevs() { return 1; }

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return vekwin32::wave::Open(Direction::Output,
                              reinterpret_cast<void**>(device), deviceId,
                              format, callback, instance, flags);
}
MMRESULT waveOutClose(HWAVEOUT device) {
  return vekwin32::wave::Close(device, Direction::Output);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Prepare(device, Direction::Output, header, size);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Unprepare(device, Direction::Output, header, size);
}
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Enqueue(device, Direction::Output, header, size);
}
MMRESULT waveOutPause(HWAVEOUT device) {
  return vekwin32::wave::SetPaused(device, true);
}
MMRESULT waveOutRestart(HWAVEOUT device) {
  return vekwin32::wave::SetPaused(device, false);
}
MMRESULT waveOutReset(HWAVEOUT device) {
  return vekwin32::wave::Halt(device, Direction::Output, true);
}
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size) {
  return vekwin32::wave::Position(device, Direction::Output, time, size);
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return vekwin32::wave::Open(Direction::Input,
                              reinterpret_cast<void**>(device), deviceId,
                              format, callback, instance, flags);
}
MMRESULT waveInClose(HWAVEIN device) {
  return vekwin32::wave::Close(device, Direction::Input);
}
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Prepare(device, Direction::Input, header, size);
}
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Unprepare(device, Direction::Input, header, size);
}
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) {
  return vekwin32::wave::Enqueue(device, Direction::Input, header, size);
}
MMRESULT waveInStart(HWAVEIN device) {
  return vekwin32::wave::StartInput(device);
}
MMRESULT waveInStop(HWAVEIN device) {
  return vekwin32::wave::Halt(device, Direction::Input, false);
}
MMRESULT waveInReset(HWAVEIN device) {
  return vekwin32::wave::Halt(device, Direction::Input, true);
}
MMRESULT waveInGetPosition(HWAVEIN device, LPMMTIME time, UINT size) {
  return vekwin32::wave::Position(device, Direction::Input, time, size);
}
