#include "PulseStream.h"

#include <algorithm>
#include <cstring>

#include "PulseFormat.h"
#include "vekwin32/WaveDevice.h"

namespace vekwin32::wave::pulse {
namespace {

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

void Forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

}  // namespace

PulseStream::PulseStream(Direction dir, const WAVEFORMATEX& format,
                         std::shared_ptr<Connection> conn)
    : dir_(dir),
      block_(format.nBlockAlign),
      rate_(format.nSamplesPerSec),
      spec_(pulse::SpecOf(format)),
      plan_(pulse::PlanBuffers(dir, format, spec_)),
      conn_(std::move(conn)) {
  pulse::MapOf(spec_.channels, map_);
}

PulseStream::~PulseStream() {
  MutexLock lock(conn_->mu);
  DropStream();
  // conn_ goes after this body: the last stream out joins the event
  // thread, without the lock.
}

MMRESULT PulseStream::Open() {
  MutexLock lock(conn_->mu);
  if (!NewStream()) return MMSYSERR_NOMEM;
  const auto deadline = Clock::now() + kConnectLimit;
  while (pa_stream_get_state(stream_) == PA_STREAM_CREATING && conn_->Ready())
    if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) {
      NoteOpenFailure("the sound server" + pulse::ServerName() +
                      " does not set up a stream");
      return MMSYSERR_NODRIVER;
    }
  if (pa_stream_get_state(stream_) == PA_STREAM_READY) return MMSYSERR_NOERROR;
  const std::string why = pa_strerror(pa_context_errno(conn_->context()));
  if (!conn_->Ready()) {
    NoteOpenFailure("the sound server" + pulse::ServerName() + " went away (" +
                    why + ")");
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

std::string PulseStream::Describe() {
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

IoStatus PulseStream::start() {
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

IoStatus PulseStream::write(const char* data, std::uint64_t frames,
                            std::uint64_t& accepted) {
  MutexLock lock(stageMu_);
  const std::uint64_t staged = stagedBytes_ / block_;
  accepted = std::min(frames, room_ > staged ? room_ - staged : 0);
  if (writeStatus_ != IoStatus::Ok) accepted = 0;
  const std::size_t bytes = static_cast<std::size_t>(accepted * block_);
  if (bytes == 0) return writeStatus_;
  if (!staged_.empty() && staged_.back().data + staged_.back().bytes == data)
    staged_.back().bytes += bytes;  // the rest of the same header
  else
    staged_.push_back({data, bytes});
  stagedBytes_ += bytes;
  return writeStatus_;
}

std::uint64_t PulseStream::position() {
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

IoStatus PulseStream::wait(bool forIo, int timeoutMs) {
  if (dir_ == Direction::Input) return WaitInput(forIo, timeoutMs);
  MutexLock lock(conn_->mu);
  WaitLocked(lock, forIo, timeoutMs);
  RefreshRoom();
  // A wake-up counts for one wait: the current one, or the next when it
  // came in between.
  signalled_ = false;
  return broken_;
}

void PulseStream::wake() {
  if (dir_ == Direction::Input) return WakeInput();
  {
    MutexLock lock(conn_->mu);
    signalled_ = true;
  }
  changed_.notify_one();
}

void PulseStream::reset() {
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

void PulseStream::pause(bool paused) {
  MutexLock lock(conn_->mu);
  if (dir_ != Direction::Output || broken_ != IoStatus::Ok || paused == corked_)
    return;
  Cork(paused);
  heardSince_.reset();
  if (drySince_) {  // the sink's clock stops with us
    dryPosition_ = played_;
    drySince_ = paused ? std::nullopt : std::optional(Clock::now());
  }
}

void PulseStream::WaitLocked(MutexLock& lock, bool forIo, int timeoutMs)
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
    const std::uint64_t frames = written_ - Played() - plan_.holdFrames * 3 / 4;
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

void PulseStream::Sleep(MutexLock& lock, std::optional<Clock::time_point> until)
    REQUIRES(conn_->mu) {
  while (!signalled_ && broken_ == IoStatus::Ok) {
    if (!until)
      lock.Wait(changed_);
    else if (lock.WaitUntil(changed_, *until) == std::cv_status::timeout)
      return;
  }
}

void PulseStream::Signal() REQUIRES(conn_->mu) {
  signalled_ = true;
  changed_.notify_one();
  if (dir_ == Direction::Input) WakeInput();
}

bool PulseStream::Send(bool& sent) REQUIRES(conn_->mu) {
  MutexLock lock(stageMu_);
  int r = 0;
  sent = !staged_.empty() && Ready();
  if (sent) {
    // Without a free callback the library copies the frames into its own
    // memory blocks: the client's header is free to go back once played.
    for (const Span& span : staged_)
      if (r >= 0)
        r = pa_stream_write(stream_, span.data, span.bytes, nullptr, 0,
                            PA_SEEK_RELATIVE);
    written_ += stagedBytes_ / block_;
    staged_.clear();
    stagedBytes_ = 0;
  }
  return r >= 0;
}

void PulseStream::RefreshRoom() REQUIRES(conn_->mu) {
  const std::uint64_t held = written_ - Played();
  MutexLock lock(stageMu_);
  room_ = held < plan_.holdFrames ? plan_.holdFrames - held : 0;
}

void PulseStream::Drain() REQUIRES(conn_->mu) {
  if (pa_operation* op =
          pa_stream_drain(stream_, &PulseStream::OnDrained, this)) {
    Track(drainOp_, op);
    drainAsked_ = written_;
  }
}

void PulseStream::Track(pa_operation*& slot, pa_operation* op) {
  if (slot) {
    pa_operation_cancel(slot);
    pa_operation_unref(slot);
  }
  slot = op;
}

std::uint64_t PulseStream::Played() REQUIRES(conn_->mu) {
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
    frames = std::max(frames,
                      std::min(dryLimit_, dryPosition_ + std::uint64_t(extra) *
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

bool PulseStream::NewStream() REQUIRES(conn_->mu) {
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

void PulseStream::DropStream() REQUIRES(conn_->mu) {
  Track(drainOp_, nullptr);
  Track(timingOp_, nullptr);
  {
    MutexLock lock(stageMu_);
    staged_.clear();
    stagedBytes_ = 0;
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

void PulseStream::Cork(bool cork) REQUIRES(conn_->mu) {
  corked_ = cork;
  if (!Ready()) return;  // told once it is (OnStreamState)
  serverCorked_ = cork;
  Forget(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
  AskTiming();
}

void PulseStream::Trigger() REQUIRES(conn_->mu) {
  needsTrigger_ = false;
  Forget(pa_stream_trigger(stream_, nullptr, nullptr));
  AskTiming();
}

void PulseStream::AskTiming() REQUIRES(conn_->mu) {
  if (dir_ != Direction::Output || !Ready()) return;
  timingAsked_ = Clock::now();
  Track(timingOp_,
        pa_stream_update_timing_info(stream_, &PulseStream::OnTiming, this));
}

IoStatus PulseStream::Broke(IoStatus status) REQUIRES(conn_->mu) {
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

void PulseStream::OnStreamState(pa_stream* stream,
                                void* self) NO_THREAD_SAFETY_ANALYSIS {
  auto& s = *static_cast<PulseStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(state)) s.Broke(IoStatus::Gone);
  if (state == PA_STREAM_READY && s.dir_ == Direction::Input) s.NoteFragment();
  // A start or pause asked for while the stream was connecting (after a
  // reset) takes effect now.
  if (state == PA_STREAM_READY && s.corked_ != s.serverCorked_)
    s.Cork(s.corked_);
  else if (state == PA_STREAM_READY)
    s.AskTiming();
  s.Signal();
}

void PulseStream::OnUnderflow(pa_stream* stream,
                              void* self) NO_THREAD_SAFETY_ANALYSIS {
  auto& s = *static_cast<PulseStream*>(self);
  pa_usec_t us = 0;
  if (pa_stream_get_time(stream, &us) == 0)
    s.dryPosition_ = std::max(s.played_, std::uint64_t(us) * s.rate_ / 1000000);
  s.dryLimit_ = s.written_;
  if (!s.corked_) s.drySince_ = Clock::now();
  s.needsTrigger_ = true;  // it waits for its start threshold again
  s.AskTiming();
  s.Signal();
}

void PulseStream::OnDrained(pa_stream* stream, int success,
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

void PulseStream::OnStarted(pa_stream*, void* self) NO_THREAD_SAFETY_ANALYSIS {
  auto& s = *static_cast<PulseStream*>(self);
  s.needsTrigger_ = false;
  s.AskTiming();
}

void PulseStream::OnTiming(pa_stream*, int,
                           void* self) NO_THREAD_SAFETY_ANALYSIS {
  auto& s = *static_cast<PulseStream*>(self);
  Forget(s.timingOp_);
  s.timingOp_ = nullptr;
}

}  // namespace vekwin32::wave::pulse
