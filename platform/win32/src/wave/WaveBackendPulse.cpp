// Sound-server device: the server's native protocol, through its client
// library, to the default sink and source. The connection and its event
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
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PulseBufferPlan.h"
#include "PulseConnection.h"
#include "PulseFormat.h"
#include "ThreadAnnotations.h"
#include "WaveBackend.h"
#include "vekwin32/WaveDevice.h"

namespace vekwin32::wave {
namespace {

using Clock = std::chrono::steady_clock;
using pulse::Connection;
using vekthread::MutexLock;

// A running capture gathers this long past the time-out it is given.
constexpr int kGatherSlackMs = 50;
// The server answers a new stream within milliseconds; one that does not
// within this is as good as absent.
constexpr auto kConnectLimit = std::chrono::seconds(3);
// A drain the server has not confirmed this long after the clock says
// everything was heard is taken as done: a lost reply must not keep the
// last buffer forever.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// How often a playing stream's timing is asked for at most, unless its
// clock changes course; and at least, while it is not written to.
constexpr auto kTimingEvery = std::chrono::seconds(1);
constexpr auto kTimingUnfed = std::chrono::seconds(2);
// Input: what the stream's buffer holds at most, the larger of these;
// beyond it, captured frames wait with the library (a service thread held
// up in a client's callback).
constexpr std::size_t kHeldRingBytes = 2 * kClientRingBytes;
constexpr std::size_t kHeldFragments = 4;

void Forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

class PulseStream final : public Stream {
 public:
  PulseStream(Direction dir, const WAVEFORMATEX& format,
              std::shared_ptr<Connection> conn)
      : dir_(dir),
        block_(format.nBlockAlign),
        rate_(format.nSamplesPerSec),
        spec_(pulse::SpecOf(format)),
        plan_(pulse::PlanBuffers(dir, format, spec_)),
        conn_(std::move(conn)) {
    pulse::MapOf(spec_.channels, map_);
  }

  ~PulseStream() override {
    MutexLock lock(conn_->mu);
    DropStream();
    // conn_ goes after this body: the last stream out joins the event
    // thread, without the lock.
  }

  // Creates the server stream; MMSYSERR_NODRIVER when the server is gone,
  // WAVERR_BADFORMAT when it refuses the format. Opening thread.
  MMRESULT Open() {
    MutexLock lock(conn_->mu);
    if (!NewStream()) return MMSYSERR_NOMEM;
    const auto deadline = Clock::now() + kConnectLimit;
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING && conn_->Ready())
      if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) {
        NoteOpenFailure("the sound server" + pulse::ServerName() +
                        " does not set up a stream");
        return MMSYSERR_NODRIVER;
      }
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
      return MMSYSERR_NOERROR;
    const std::string why = pa_strerror(pa_context_errno(conn_->context()));
    if (!conn_->Ready()) {
      NoteOpenFailure("the sound server" + pulse::ServerName() +
                      " went away (" + why + ")");
      return MMSYSERR_NODRIVER;
    }
    if (pa_context_errno(conn_->context()) == PA_ERR_NOENTITY &&
        !device_.empty()) {
      NoteOpenFailure("unknown device '" + device_ + "'");
      return MMSYSERR_BADDEVICEID;
    }
    // The connection stands but the stream does not: the format was refused.
    NoteOpenFailure("the sound server refuses the format (" + why + ")");
    return WAVERR_BADFORMAT;
  }

  // The server, the sink or source it gave the stream, and the buffer it
  // granted. Opening thread, after Open.
  std::string Describe() {
    MutexLock lock(conn_->mu);
    const char* server = pa_context_get_server(conn_->context());
    const char* device = pa_stream_get_device_name(stream_);
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
    std::string text = std::string("pulse: server ") +
                       (server ? server : "(default)") +
                       (dir_ == Direction::Output ? ", sink " : ", source ") +
                       (device ? device : "(default)");
    if (a) {
      const std::uint32_t bytes =
          dir_ == Direction::Output ? a->tlength : a->fragsize;
      text +=
          std::string(dir_ == Direction::Output ? ", buffer " : ", fragment ") +
          std::to_string(bytes / block_) + " frames (" +
          std::to_string(pa_bytes_to_usec(bytes, &spec_) / 1000) + " ms)";
    }
    return text;
  }

  IoStatus start() override {
    MutexLock lock(conn_->mu);
    if (dir_ == Direction::Output || started_) return broken_;
    if (broken_ != IoStatus::Ok) return broken_;
    started_ = true;
    {
      MutexLock in(inMu_);
      running_ = true;
    }
    Cork(false);
    Signal();
    return IoStatus::Ok;
  }

  // Copies into the stream's own staging, under a lock of its own: the
  // headers of a turn reach the library in one call as the service thread
  // waits (Send), and taking them never contends with the event thread.
  // The room is as of the end of the last wait, which only understates it.
  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override {
    MutexLock lock(stageMu_);
    const std::uint64_t staged = staged_.size() / block_;
    accepted = std::min(frames, room_ > staged ? room_ - staged : 0);
    if (writeStatus_ != IoStatus::Ok) accepted = 0;
    staged_.insert(staged_.end(), data, data + accepted * block_);
    return writeStatus_;
  }

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override {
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

  std::uint64_t position() override {
    if (dir_ == Direction::Input) {
      {
        MutexLock in(inMu_);
        if (inStatus_ != IoStatus::Ok) return read_;
        if (!spilled_) return read_ + heldBytes_ / block_;
      }
      MutexLock lock(conn_->mu);
      MutexLock in(inMu_);
      if (inStatus_ != IoStatus::Ok) return read_;
      std::size_t ready = Ready() ? pa_stream_readable_size(stream_) : 0;
      if (ready == static_cast<std::size_t>(-1)) ready = 0;
      // A peeked fragment stays in the readable count until it is dropped,
      // and its used part is already in the buffer or read.
      if (fragment_) ready -= std::min(ready, fragmentUsed_);
      return read_ + (heldBytes_ + ready) / block_;
    }
    MutexLock lock(conn_->mu);
    return Played();
  }

  IoStatus wait(bool forIo, int timeoutMs) override {
    if (dir_ == Direction::Input) return WaitInput(forIo, timeoutMs);
    MutexLock lock(conn_->mu);
    WaitLocked(lock, forIo, timeoutMs);
    RefreshRoom();
    // A wake-up counts for one wait: the current one, or the next when it
    // came in between.
    signalled_ = false;
    return broken_;
  }

  std::uint64_t wakeFrames() const override {
    return dir_ == Direction::Output ? plan_.holdFrames / 4 : 0;
  }

  bool gathers() const override { return dir_ == Direction::Input; }

  std::uint64_t floorFrames() const override {
    return dir_ == Direction::Output ? plan_.floorFrames : 0;
  }

  // Output notifies after the unlock: a sleeper woken under the lock would
  // wake only to wait for it again.
  void wake() override {
    if (dir_ == Direction::Input) return WakeInput();
    {
      MutexLock lock(conn_->mu);
      signalled_ = true;
    }
    changed_.notify_one();
  }

  void reset() override {
    MutexLock lock(conn_->mu);
    written_ = played_ = 0;
    drySince_.reset();
    started_ = false;
    {
      MutexLock in(inMu_);
      read_ = 0;
      heldStart_ = heldBytes_ = 0;
      spilled_ = running_ = false;
    }
    if (broken_ != IoStatus::Ok) return;
    DropStream();
    if (!NewStream()) Broke(IoStatus::Failed);
  }

  void pause(bool paused) override {
    MutexLock lock(conn_->mu);
    if (dir_ != Direction::Output || broken_ != IoStatus::Ok ||
        paused == corked_)
      return;
    Cork(paused);
    heardSince_.reset();
    if (drySince_) {  // the sink's clock stops with us
      dryPosition_ = played_;
      drySince_ = paused ? std::nullopt : std::optional(Clock::now());
    }
  }

 private:
  void WaitLocked(MutexLock& lock, bool forIo, int timeoutMs)
      REQUIRES(conn_->mu) {
    if (broken_ != IoStatus::Ok) return;
    const bool output = dir_ == Direction::Output;
    // What this turn wrote goes out before we sleep.
    bool sent = false;
    if (output && !Send(sent)) {
      Broke(IoStatus::Failed);
      return;
    }
    // The question rides on a send where there is one: the event thread
    // wakes once for both.
    if (output && Ready() && !corked_ && written_ > played_) {
      const auto since = Clock::now() - timingAsked_;
      if (since >= kTimingEvery && (sent || since >= kTimingUnfed)) AskTiming();
    }
    if (output && !forIo && Ready() && !corked_ && written_ > played_) {
      if (needsTrigger_) Trigger();
      // Nothing more to hand over and little left to play: the end of the
      // data, or a client about to run dry. Either way the tail must be
      // played out before its last frame counts as heard.
      if (drainAsked_ != written_ && written_ - Played() <= plan_.floorFrames)
        Drain();
    }
    // Room comes back as the held frames play: a quarter of the hold.
    if (output && forIo && written_ > Played() + plan_.holdFrames / 2) {
      const std::uint64_t frames =
          written_ - Played() - plan_.holdFrames * 3 / 4;
      const int ms = static_cast<int>(
          std::min<std::uint64_t>(frames * 1000 / rate_ + 1, 1000));
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    std::optional<Clock::time_point> deadline;
    if (timeoutMs >= 0)
      deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The last frame waits for the server's word, not for the clock: the
    // drain's reply wakes us.
    if (output && !forIo && heardSince_ && deadline)
      deadline = std::max(*deadline, *heardSince_ + kDrainLimit);
    waitingForIo_ = forIo;
    Sleep(lock, deadline);
    waitingForIo_ = false;
  }

  // Input: gathers, or sleeps until frames come (forIo), the time-out
  // passes or a wake-up; on the buffer's lock alone.
  IoStatus WaitInput(bool forIo, int timeoutMs) {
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

  // Input: sleeps until `until` once a whole fragment is there, a part of
  // one a fragment's time later, without a timer while none is; or until
  // woken or failed. The server sends a fragment in several pieces, or
  // small fragments often: the event thread wakes us only once this wait
  // would end, not for each piece.
  void Gather(MutexLock& in, Clock::time_point until) REQUIRES(inMu_) {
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

  // Whether the gathering wait under way would end at `now`.
  bool Gathered(Clock::time_point now) const REQUIRES(inMu_) {
    return (Whole() && now >= gatherUntil_) ||
           (Captured() && now >= gatherSettle_);
  }

  // Input: a whole fragment (or more) to read.
  bool Whole() const REQUIRES(inMu_) {
    return Captured() && (heldBytes_ >= fragmentBytes_ || spilled_);
  }

  // Input: frames to read, in the buffer or left with the library.
  bool Captured() const REQUIRES(inMu_) {
    return heldBytes_ >= block_ || spilled_;
  }

  void WakeInput() {
    {
      MutexLock in(inMu_);
      woken_ = true;
    }
    inChanged_.notify_one();
  }

  // Input: moves what the library has captured into the buffer, as far as
  // it has room (spilled_ tells that some was left); false when the
  // library fails.
  bool Absorb() REQUIRES(conn_->mu, inMu_) {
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

  // Input: the fragment the server granted (the one asked for, if it
  // tells none).
  void NoteFragment() REQUIRES(conn_->mu) {
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
    const std::size_t bytes =
        a && a->fragsize != static_cast<std::uint32_t>(-1) && a->fragsize > 0
            ? a->fragsize
            : plan_.attr.fragsize;
    MutexLock in(inMu_);
    fragmentBytes_ = bytes;
    fragmentTime_ = std::chrono::microseconds(pa_bytes_to_usec(bytes, &spec_));
  }

  // Bytes of whole frames the buffer can still take.
  std::size_t HeldRoom() const REQUIRES(inMu_) {
    const std::size_t cap = std::max<std::size_t>(
        kHeldRingBytes, kHeldFragments * std::size_t{plan_.attr.fragsize});
    return (cap - std::min(cap, heldBytes_)) / block_ * block_;
  }

  // Appends `n` bytes of `data` (silence for a hole, null) to the buffer.
  void Hold(const char* data, std::size_t n) REQUIRES(inMu_) {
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

  // Takes up to `frames` from the buffer into `data` (or discards them);
  // returns the frames taken.
  std::uint64_t Take(char* data, std::uint64_t frames) REQUIRES(inMu_) {
    const std::uint64_t n =
        std::min<std::uint64_t>(frames, heldBytes_ / block_);
    const std::size_t bytes = static_cast<std::size_t>(n * block_);
    if (data && bytes) std::memcpy(data, held_.data() + heldStart_, bytes);
    heldStart_ += bytes;
    heldBytes_ -= bytes;
    read_ += n;
    return n;
  }

  // Sleeps until signalled, failed or `until`.
  void Sleep(MutexLock& lock, std::optional<Clock::time_point> until)
      REQUIRES(conn_->mu) {
    while (!signalled_ && broken_ == IoStatus::Ok) {
      if (!until)
        lock.Wait(changed_);
      else if (lock.WaitUntil(changed_, *until) == std::cv_status::timeout)
        return;
    }
  }

  void Signal() REQUIRES(conn_->mu) {
    signalled_ = true;
    changed_.notify_one();
    if (dir_ == Direction::Input) WakeInput();
  }

  // Output: hands what the turn wrote to the server, which copies it into
  // its memory blocks, once the stream stands; false when the library
  // refuses it.
  bool Send(bool& sent) REQUIRES(conn_->mu) {
    MutexLock lock(stageMu_);
    int r = 0;
    sent = !staged_.empty() && Ready();
    if (sent) {
      r = pa_stream_write(stream_, staged_.data(), staged_.size(), nullptr, 0,
                          PA_SEEK_RELATIVE);
      written_ += staged_.size() / block_;
      staged_.clear();
    }
    return r >= 0;
  }

  // Output: the frames the writes until the next wait may take.
  void RefreshRoom() REQUIRES(conn_->mu) {
    const std::uint64_t held = written_ - Played();
    MutexLock lock(stageMu_);
    room_ = held < plan_.holdFrames ? plan_.holdFrames - held : 0;
  }

  void Drain() REQUIRES(conn_->mu) {
    if (pa_operation* op =
            pa_stream_drain(stream_, &PulseStream::OnDrained, this)) {
      Track(drainOp_, op);
      drainAsked_ = written_;
    }
  }

  // Keeps `op` so that it can be cancelled with its stream: a reply that
  // came after the stream was gone would call back into freed memory.
  static void Track(pa_operation*& slot, pa_operation* op) {
    if (slot) {
      pa_operation_cancel(slot);
      pa_operation_unref(slot);
    }
    slot = op;
  }

  // Output: frames heard, from the stream's own interpolated clock, never
  // past what was written and never going back; the last frame only once
  // the server confirmed the drain of everything written.
  std::uint64_t Played() REQUIRES(conn_->mu) {
    if (broken_ != IoStatus::Ok || !Ready()) return played_;
    pa_usec_t us = 0;
    if (pa_stream_get_time(stream_, &us) != 0) return played_;
    std::uint64_t frames = us * rate_ / 1000000;
    // Once the stream ran dry everything written has left the server's
    // queue for the sink: it is heard at the sink's pace.
    if (drySince_) {
      const auto since = Clock::now() - *drySince_;
      const auto extra =
          std::chrono::duration_cast<std::chrono::microseconds>(since).count();
      frames = std::max(
          frames, std::min(dryLimit_, dryPosition_ + std::uint64_t(extra) *
                                                         rate_ / 1000000));
    }
    frames = std::min(frames, written_);
    if (frames == written_ && drained_ != written_ && written_ > 0) {
      if (!heardSince_) heardSince_ = Clock::now();
      if (Clock::now() - *heardSince_ < kDrainLimit)
        frames = written_ - 1;
      else
        drained_ = written_;
    } else if (frames < written_) {
      heardSince_.reset();
    }
    played_ = std::max(played_, frames);
    return played_;
  }

  bool Ready() const REQUIRES(conn_->mu) {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // A new server stream, connecting; corked for input until start().
  bool NewStream() REQUIRES(conn_->mu) {
    stream_ = pa_stream_new(conn_->context(),
                            dir_ == Direction::Output ? "playback" : "record",
                            &spec_, &map_);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseStream::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseStream::OnRequest, this);
    pa_stream_set_read_callback(stream_, &PulseStream::OnCaptured, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::OnUnderflow, this);
    pa_stream_set_started_callback(stream_, &PulseStream::OnStarted, this);
    needsTrigger_ = true;
    // Output asks for its timing itself (AskTiming); input counts what it
    // has taken and needs none.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING |
        (dir_ == Direction::Input
             ? PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED
             : 0));
    drainAsked_ = drained_ = 0;
    heardSince_.reset();
    // Output plays when written to; input captures after start().
    corked_ = serverCorked_ = dir_ == Direction::Input;
    const char* dev = device_.empty() ? nullptr : device_.c_str();
    const int r =
        dir_ == Direction::Output
            ? pa_stream_connect_playback(stream_, dev, &plan_.attr, flags,
                                         nullptr, nullptr)
            : pa_stream_connect_record(stream_, dev, &plan_.attr, flags);
    return r == 0;
  }

  void DropStream() REQUIRES(conn_->mu) {
    Track(drainOp_, nullptr);
    Track(timingOp_, nullptr);
    {
      MutexLock lock(stageMu_);
      staged_.clear();
      room_ = plan_.holdFrames;
    }
    if (!stream_) return;
    if (fragment_) pa_stream_drop(stream_);
    fragment_ = nullptr;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_started_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void Cork(bool cork) REQUIRES(conn_->mu) {
    corked_ = cork;
    if (!Ready()) return;  // told once it is (OnStreamState)
    serverCorked_ = cork;
    Forget(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
    AskTiming();
  }

  // Starts play below the start threshold: the writer has nothing more for
  // now, so what it wrote must not be kept back.
  void Trigger() REQUIRES(conn_->mu) {
    needsTrigger_ = false;
    Forget(pa_stream_trigger(stream_, nullptr, nullptr));
    AskTiming();
  }

  // Output: asks for the stream's timing, which the library interpolates
  // from then on; a reply still awaited is superseded.
  void AskTiming() REQUIRES(conn_->mu) {
    if (dir_ != Direction::Output || !Ready()) return;
    timingAsked_ = Clock::now();
    Track(timingOp_,
          pa_stream_update_timing_info(stream_, &PulseStream::OnTiming, this));
  }

  IoStatus Broke(IoStatus status) REQUIRES(conn_->mu) {
    if (broken_ == IoStatus::Ok) broken_ = status;
    if (dir_ == Direction::Input) {
      MutexLock in(inMu_);
      inStatus_ = broken_;
    } else {
      MutexLock lock(stageMu_);
      writeStatus_ = broken_;
    }
    Signal();
    return broken_;
  }

  // The callbacks below run on the event thread, which holds the connection's
  // lock while the library calls them (PulseConnection.h): the analysis cannot
  // see it through the library.

  static void OnStreamState(pa_stream* stream,
                            void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) s.Broke(IoStatus::Gone);
    if (state == PA_STREAM_READY && s.dir_ == Direction::Input)
      s.NoteFragment();
    // A start or pause asked for while the stream was connecting (after a
    // reset) takes effect now.
    if (state == PA_STREAM_READY && s.corked_ != s.serverCorked_)
      s.Cork(s.corked_);
    else if (state == PA_STREAM_READY)
      s.AskTiming();
    s.Signal();
  }

  static void OnRequest(pa_stream*, std::size_t,
                        void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    if (s.waitingForIo_) s.Signal();
  }

  // Takes what came into the buffer at once; the service thread is woken
  // after the buffer's lock is let go, so it does not wake to wait for it.
  static void OnCaptured(pa_stream*, std::size_t,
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

  static void OnUnderflow(pa_stream* stream,
                          void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    pa_usec_t us = 0;
    if (pa_stream_get_time(stream, &us) == 0)
      s.dryPosition_ =
          std::max(s.played_, std::uint64_t(us) * s.rate_ / 1000000);
    s.dryLimit_ = s.written_;
    if (!s.corked_) s.drySince_ = Clock::now();
    s.needsTrigger_ = true;  // it waits for its start threshold again
    s.AskTiming();
    s.Signal();
  }

  static void OnDrained(pa_stream* stream, int success,
                        void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    // The operation's own reply: the library keeps it alive through the
    // call.
    Forget(s.drainOp_);
    s.drainOp_ = nullptr;
    if (!success) return;
    s.drained_ = std::max(s.drained_, s.drainAsked_);
    // The server reports a drain instead of the underflow it ends in, and
    // its clock may stand still from there: the same dry run.
    OnUnderflow(stream, self);
  }

  static void OnStarted(pa_stream*, void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    s.needsTrigger_ = false;
    s.AskTiming();
  }

  static void OnTiming(pa_stream*, int, void* self) NO_THREAD_SAFETY_ANALYSIS {
    auto& s = *static_cast<PulseStream*>(self);
    Forget(s.timingOp_);
    s.timingOp_ = nullptr;
  }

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
  // Output: what the turn wrote, not yet sent; the frames it may still
  // take; the stream's state as writes see it. Taken after conn_->mu.
  vekthread::Mutex stageMu_;
  std::vector<char> staged_ GUARDED_BY(stageMu_);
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

class PulseDevice final : public Backend {
 public:
  const char* name() const override { return "pulse"; }

  MMRESULT queryFormat(Direction, const WAVEFORMATEX& format) override {
    if (!pulse::Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    return Connection::Get(r) ? MMSYSERR_NOERROR : r;
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!pulse::Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    auto conn = Connection::Get(r);
    if (!conn) return r;
    auto s = std::make_unique<PulseStream>(dir, format, std::move(conn));
    if (const MMRESULT opened = s->Open()) return opened;
    s->account = s->Describe();
    stream = std::move(s);
    return MMSYSERR_NOERROR;
  }
};

}  // namespace

Backend* PulseBackend() {
  static PulseDevice device;
  return &device;
}

}  // namespace vekwin32::wave
