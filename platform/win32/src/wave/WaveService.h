// An open wave device as the front keeps it, and the pieces of its service
// thread that the output service (WaveOutput.cpp), the input service
// (WaveInput.cpp) and the callers' side (WaveFront.cpp) share.
//
// Each open device owns one service thread. It alone moves data between the
// queued headers and the backend stream, marks headers done, and calls the
// application's callback - always with no lock of the device held, so a
// callback that signals or posts can never deadlock against a caller.
// Callers never wait for device I/O; reset and close hand their work to the
// service thread and wait for it to be acknowledged.
//
// Lock order: Device::mu before Device::streamMu; the service thread never
// holds both. The handle table's lock is taken alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "HandleTable.h"
#include "ThreadAnnotations.h"
#include "WaveBackend.h"

namespace vekwin32::wave {

struct Queued {
  WAVEHDR* header;
  std::uint64_t endFrame;  // output: stream frame after which it is played
};

// Lives in the process's handle table, under its own kind per direction,
// so no kernel call takes it for one of its objects.
struct Device final : KernelObject {
  explicit Device(Direction direction)
      : KernelObject(direction == Direction::Output ? ObjectKind::WaveOut
                                                    : ObjectKind::WaveIn),
        dir(direction) {}

  // Constant after open.
  const Direction dir;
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

// ---- delivery (no lock held) ---------------------------------------------

void Deliver(Device& d, UINT message, WAVEHDR* header = nullptr);
// WOM_DONE / WIM_DATA for each header in `done`, which is emptied.
void DeliverAll(Device& d, std::vector<WAVEHDR*>& done);

// ---- the header queue (mu held) ------------------------------------------

// Flags the header done. Input headers report what they hold.
void MarkDone(Device& d, WAVEHDR* h, DWORD recorded,
              std::vector<WAVEHDR*>& done) REQUIRES(d.mu);
// Hands back every queued header. The input header being filled keeps its
// partial count, the others come back empty.
void ReturnAll(Device& d, std::vector<WAVEHDR*>& done) REQUIRES(d.mu);
// Keeps the first failure of the stream; true once the device has failed,
// by this status or an earlier one.
bool NoteFailure(Device& d, IoStatus status) REQUIRES(d.mu);

// Ends a reset or an input stop on the service thread: delivers `done`,
// then tells the callers waiting in Halt that it is over. A reset also
// ends every stop asked before it.
void Acknowledge(Device& d, std::vector<WAVEHDR*>& done, bool reset,
                 std::uint64_t ticket);

// ---- the position (streamMu held) ----------------------------------------

// The stream's position, never lower than an earlier answer.
std::uint64_t Monotonic(Device& d) REQUIRES(d.streamMu);
// Monotonic(), answered from the last query when that is recent enough.
std::uint64_t CallerPosition(Device& d) REQUIRES(d.streamMu);

// Time for `frames` of play, rounded up, at most a second.
int MillisecondsFor(std::uint64_t frames, DWORD rate);

// ---- the services (service thread, or a callback on it) -------------------

void RunOutput(Device& d);
void ResetOutput(Device& d, std::vector<WAVEHDR*>& done);
void RunInput(Device& d);
// Reset (everything back, position 0) or stop (the partial header back,
// position kept).
void HaltInput(Device& d, std::vector<WAVEHDR*>& done, bool reset);

// The service thread's body: the direction's service until close, then the
// stream closed and WOM_CLOSE / WIM_CLOSE delivered.
void Serve(Device& d);

}  // namespace vekwin32::wave
