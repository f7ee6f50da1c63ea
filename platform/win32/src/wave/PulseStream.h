// A stream of the sound-server device (WaveBackendPulse.cpp): the server's
// native protocol, through its client library. The connection and its event
// thread are shared by all streams (PulseConnection.h); a stream's service
// thread sleeps on the stream's own condition, woken only by what concerns
// it.
//
// The server paces us. Output asks it for large requests, rarely: what the
// client queues during a turn of the service thread is gathered under a
// lock of the stream's own and handed to the library in one call as the
// thread waits, so a playing stream costs the event thread one wake-up per
// turn and the service thread takes the connection's lock only to ask the
// position and to wait. The position is the stream's timing information,
// interpolated locally: it is asked for where the clock changes course (the
// stream starts, runs dry, is paused or resumed), from the event thread
// that hears of it, and else at most once a second along with a send,
// never by a wake-up of its own; no round trip per question.
// The last frame written counts as heard only once the server has drained
// the stream: an estimate that runs ahead of the sink must not let a client
// close over the tail.
//
// Input is taken from the library on the event thread, as the server's
// fragment arrives, into the stream's own buffer, which has a lock of its
// own: the service thread reads and waits there, never on the connection's
// lock, and what it has taken goes back to the server in the event
// thread's same turn. A fragment so costs one wake-up of each thread.
//
// Reset replaces the server stream by a new one instead of flushing the
// old: nothing queued before the reset can reach the sink after it, and the
// new stream's clock starts from 0, as the front's position does.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PulseBufferPlan.h"
#include "PulseConnection.h"
#include "ThreadAnnotations.h"
#include "WaveBackend.h"

namespace vekwin32::wave::pulse {

// One stream of the server, output or input; the input side is in
// PulseStreamInput.cpp.
class PulseStream final : public Stream {
  using Clock = std::chrono::steady_clock;
  using MutexLock = vekthread::MutexLock;

 public:
  PulseStream(Direction dir, const WAVEFORMATEX& format,
              std::shared_ptr<Connection> conn);

  ~PulseStream() override;

  // Creates the server stream; MMSYSERR_NODRIVER when the server is gone,
  // WAVERR_BADFORMAT when it refuses the format. Opening thread.
  MMRESULT Open();

  // The server, the sink or source it gave the stream, and the buffer it
  // granted. Opening thread, after Open.
  std::string Describe();

  IoStatus start() override;

  // Notes where the frames are, in the stream's own staging under a lock of
  // its own, without copying them: the headers of a turn reach the library
  // together as the service thread waits (Send), and taking them never
  // contends with the event thread. The room is as of the end of the last
  // wait, which only understates it.
  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override;

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override;

  std::uint64_t position() override;

  IoStatus wait(bool forIo, int timeoutMs) override;

  std::uint64_t wakeFrames() const override {
    return dir_ == Direction::Output ? plan_.holdFrames / 4 : 0;
  }

  bool gathers() const override { return dir_ == Direction::Input; }

  std::uint64_t floorFrames() const override {
    return dir_ == Direction::Output ? plan_.floorFrames : 0;
  }

  // Output notifies after the unlock: a sleeper woken under the lock would
  // wake only to wait for it again.
  void wake() override;

  void reset() override;

  void pause(bool paused) override;

 private:
  void WaitLocked(MutexLock& lock, bool forIo, int timeoutMs)
      REQUIRES(conn_->mu);

  // Input: gathers, or sleeps until frames come (forIo), the time-out
  // passes or a wake-up; on the buffer's lock alone.
  IoStatus WaitInput(bool forIo, int timeoutMs);

  // Input: sleeps until `until` once a whole fragment is there, a part of
  // one a fragment's time later, without a timer while none is; or until
  // woken or failed. The server sends a fragment in several pieces, or
  // small fragments often: the event thread wakes us only once this wait
  // would end, not for each piece.
  void Gather(MutexLock& in, Clock::time_point until) REQUIRES(inMu_);

  // Whether the gathering wait under way would end at `now`.
  bool Gathered(Clock::time_point now) const REQUIRES(inMu_);

  // Input: a whole fragment (or more) to read.
  bool Whole() const REQUIRES(inMu_);

  // Input: frames to read, in the buffer or left with the library.
  bool Captured() const REQUIRES(inMu_);

  void WakeInput();

  // Input: moves what the library has captured into the buffer, as far as
  // it has room (spilled_ tells that some was left); false when the
  // library fails.
  bool Absorb() REQUIRES(conn_->mu, inMu_);

  // Input: the fragment the server granted (the one asked for, if it
  // tells none).
  void NoteFragment() REQUIRES(conn_->mu);

  // Bytes of whole frames the buffer can still take.
  std::size_t HeldRoom() const REQUIRES(inMu_);

  // Appends `n` bytes of `data` (silence for a hole, null) to the buffer.
  void Hold(const char* data, std::size_t n) REQUIRES(inMu_);

  // Takes up to `frames` from the buffer into `data` (or discards them);
  // returns the frames taken.
  std::uint64_t Take(char* data, std::uint64_t frames) REQUIRES(inMu_);

  // Sleeps until signalled, failed or `until`.
  void Sleep(MutexLock& lock, std::optional<Clock::time_point> until)
      REQUIRES(conn_->mu);

  void Signal() REQUIRES(conn_->mu);

  // Output: hands what the turn wrote to the server, which copies it into
  // its memory blocks, once the stream stands; false when the library
  // refuses it.
  bool Send(bool& sent) REQUIRES(conn_->mu);

  // Output: the frames the writes until the next wait may take.
  void RefreshRoom() REQUIRES(conn_->mu);

  void Drain() REQUIRES(conn_->mu);

  // Keeps `op` so that it can be cancelled with its stream: a reply that
  // came after the stream was gone would call back into freed memory.
  static void Track(pa_operation*& slot, pa_operation* op);

  // Output: frames heard, from the stream's own interpolated clock, never
  // past what was written and never going back; the last frame only once
  // the server confirmed the drain of everything written.
  std::uint64_t Played() REQUIRES(conn_->mu);

  bool Ready() const REQUIRES(conn_->mu) {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // A new server stream, connecting; corked for input until start().
  bool NewStream() REQUIRES(conn_->mu);

  void DropStream() REQUIRES(conn_->mu);

  void Cork(bool cork) REQUIRES(conn_->mu);

  // Starts play below the start threshold: the writer has nothing more for
  // now, so what it wrote must not be kept back.
  void Trigger() REQUIRES(conn_->mu);

  // Output: asks for the stream's timing, which the library interpolates
  // from then on; a reply still awaited is superseded.
  void AskTiming() REQUIRES(conn_->mu);

  IoStatus Broke(IoStatus status) REQUIRES(conn_->mu);

  // The callbacks below run on the event thread, which holds the connection's
  // lock while the library calls them (PulseConnection.h): the analysis cannot
  // see it through the library.

  static void OnStreamState(pa_stream* stream,
                            void* self) NO_THREAD_SAFETY_ANALYSIS;

  static void OnRequest(pa_stream*, std::size_t,
                        void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    if (s.waitingForIo_) s.Signal();
  }

  // Takes what came into the buffer at once; the service thread is woken
  // after the buffer's lock is let go, so it does not wake to wait for it.
  static void OnCaptured(pa_stream*, std::size_t,
                         void* self) NO_THREAD_SAFETY_ANALYSIS;

  static void OnUnderflow(pa_stream* stream,
                          void* self) NO_THREAD_SAFETY_ANALYSIS;

  static void OnDrained(pa_stream* stream, int success,
                        void* self) NO_THREAD_SAFETY_ANALYSIS;

  static void OnStarted(pa_stream*, void* self) NO_THREAD_SAFETY_ANALYSIS;

  static void OnTiming(pa_stream*, int, void* self) NO_THREAD_SAFETY_ANALYSIS;

  const Direction dir_;
  const unsigned block_;
  const std::uint32_t rate_;
  pa_sample_spec spec_;
  pa_channel_map map_{};
  const std::string device_ = ServerDeviceName();  // "" for the default
  const pulse::BufferPlan plan_;

  // Its mu is the lock of everything below.
  const std::shared_ptr<Connection> conn_;

  pa_stream* stream_ GUARDED_BY(conn_->mu) = nullptr;
  std::condition_variable changed_;
  IoStatus broken_ GUARDED_BY(conn_->mu) = IoStatus::Ok;
  bool signalled_ GUARDED_BY(conn_->mu) = false;
  bool waitingForIo_ GUARDED_BY(conn_->mu) = false;
  pa_operation* drainOp_ GUARDED_BY(conn_->mu) = nullptr;
  pa_operation* timingOp_ GUARDED_BY(conn_->mu) = nullptr;
  Clock::time_point timingAsked_ GUARDED_BY(conn_->mu){};
  // corked_: what play or capture should be; serverCorked_: what the
  // server stream was last told (at its creation or since).
  bool corked_ GUARDED_BY(conn_->mu) = false;
  bool serverCorked_ GUARDED_BY(conn_->mu) = false;
  bool started_ GUARDED_BY(conn_->mu) = false;
  std::uint64_t written_ GUARDED_BY(conn_->mu) = 0;
  std::uint64_t played_ GUARDED_BY(conn_->mu) = 0;
  // Output: what the turn wrote, not yet sent, as the places in the
  // client's headers (WaveBackend.h: they stay valid until played); the
  // frames it may still take; the stream's state as writes see it. Taken
  // after conn_->mu.
  struct Span {
    const char* data;
    std::size_t bytes;
  };
  vekthread::Mutex stageMu_;
  std::vector<Span> staged_ GUARDED_BY(stageMu_);
  std::size_t stagedBytes_ GUARDED_BY(stageMu_) = 0;
  std::uint64_t room_ GUARDED_BY(stageMu_) = plan_.holdFrames;
  IoStatus writeStatus_ GUARDED_BY(stageMu_) = IoStatus::Ok;
  // Output: frames written when the last drain was asked for, and up to
  // which the server has confirmed one; since when the clock alone says
  // everything was heard.
  std::uint64_t drainAsked_ GUARDED_BY(conn_->mu) = 0;
  std::uint64_t drained_ GUARDED_BY(conn_->mu) = 0;
  std::optional<Clock::time_point> heardSince_ GUARDED_BY(conn_->mu);
  std::optional<Clock::time_point> drySince_ GUARDED_BY(conn_->mu);
  // Output: the stream ran dry at dryPosition_ with dryLimit_ written.
  std::uint64_t dryPosition_ GUARDED_BY(conn_->mu) = 0;
  std::uint64_t dryLimit_ GUARDED_BY(conn_->mu) = 0;
  bool needsTrigger_ GUARDED_BY(conn_->mu) = true;
  // Input: the fragment being taken.
  const char* fragment_ GUARDED_BY(conn_->mu) = nullptr;
  std::size_t fragmentSize_ GUARDED_BY(conn_->mu) = 0;
  std::size_t fragmentUsed_ GUARDED_BY(conn_->mu) = 0;
  bool fragmentHole_ GUARDED_BY(conn_->mu) = false;

  // Input: the buffer and what the service thread's wait needs; taken
  // after conn_->mu when both are held.
  vekthread::Mutex inMu_;
  std::condition_variable inChanged_;
  std::vector<char> held_ GUARDED_BY(inMu_);
  std::size_t heldStart_ GUARDED_BY(inMu_) = 0;
  std::size_t heldBytes_ GUARDED_BY(inMu_) = 0;
  // Frames the library holds beyond a full buffer.
  bool spilled_ GUARDED_BY(inMu_) = false;
  // Frames read since open or reset.
  std::uint64_t read_ GUARDED_BY(inMu_) = 0;
  // start() came (the capture runs, or will once connected).
  bool running_ GUARDED_BY(inMu_) = false;
  // broken_, as the service thread's side sees it.
  IoStatus inStatus_ GUARDED_BY(inMu_) = IoStatus::Ok;
  // wake() or a change of state came for the wait.
  bool woken_ GUARDED_BY(inMu_) = false;
  // A gathering wait is under way, until these (Gather).
  bool gathering_ GUARDED_BY(inMu_) = false;
  Clock::time_point gatherUntil_ GUARDED_BY(inMu_){};
  Clock::time_point gatherSettle_ GUARDED_BY(inMu_){};
  // The fragment the server granted, and the time it holds.
  std::size_t fragmentBytes_ GUARDED_BY(inMu_) = 0;
  std::chrono::microseconds fragmentTime_ GUARDED_BY(inMu_){};
  // A wait for frames, woken by the first.
  bool inWaitingForIo_ GUARDED_BY(inMu_) = false;
};

}  // namespace vekwin32::wave::pulse
