// Sound-server device: the server's native protocol, through its client
// library, to the default sink and source.
//
// All streams of a process share one connection and one event thread
// (Connection), as the server counts clients and each one costs it a
// thread of its own: the connection lives while a stream uses it, and a
// stream opened after the server went away connects anew. `Connection::mu`
// is the library lock: the event thread holds it except while it polls,
// and every other thread holds it for any call into the library. Server
// messages are taken in by the event thread; a stream's service thread
// sleeps on the stream's own condition, woken only by what concerns it.
//
// The position comes from the stream's own timing information,
// interpolated locally between updates: no round trip to the server per
// question. Output is handed to the server as soon as the client queues
// it, so that a playing stream wakes its service thread only when the
// front's timer says headers have played. The last frame written counts
// as heard only once the server has drained the stream: an estimate that
// runs ahead of the sink must not let a client close over the tail.
//
// Reset replaces the server stream by a new one instead of flushing the
// old: nothing queued before the reset can reach the sink after it, and the
// new stream's clock starts from 0, as the front's position does.
#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WaveBackend.h"
#include "vekwin32/WaveDevice.h"

namespace vekwin32::wave {
namespace {

using Clock = std::chrono::steady_clock;

// How long the device gathers before it hands over (input). Clients keep a
// fixed number of bytes in flight (the stream engine 8 x 32768), so at high
// byte rates the device must hold less time, or a buffer could not come
// back before the device runs dry: the time of kFlightBytes, half the
// engine's ring, within these bounds.
constexpr std::uint64_t kFlightBytes = 131072;
constexpr std::uint64_t kMinLatencyUs = 20000;
constexpr std::uint64_t kMaxLatencyUs = 750000;

// Output. The server is handed everything the client queues, up to the
// hold, whatever it asks for, and asks for more only once per hold
// played: while it plays, nothing but our own timer wakes the service
// thread, and the position is interpolated locally. The hold is twice the
// engine's ring (kHoldBytes) where that ring is 8 x 32768 bytes; above the
// byte rate of 48 kHz 16-bit stereo, where its buffers hold about 170 ms
// (at most kMaxBufferBytes each), the ring and half of kHoldBytes: well
// past the ring, as the front's floor needs, but not twice it (a server,
// PulseAudio 16, that holds a few MiB of a client's shared memory was
// seen to abort). The sink renders kSinkBytes' time ahead, within the
// bounds.
constexpr std::uint64_t kMaxBufferBytes = 131072;
constexpr std::uint64_t kHoldBytes = 524288;
constexpr std::uint64_t kSinkBytes = 32768;
constexpr std::uint64_t kMinSinkUs = 5000;
constexpr std::uint64_t kMaxSinkUs = 200000;
// What the server must hold beyond what the sink has rendered, against a
// late wake-up of the service thread or of the client refilling.
constexpr std::uint64_t kSlackUs = 8000;
constexpr int kGatherSlackMs = 50;
constexpr auto kTimingFirst = std::chrono::milliseconds(10);
constexpr auto kTimingEvery = std::chrono::seconds(1);
// The server answers a connection or a new stream within milliseconds; one
// that does not within this is as good as absent.
constexpr auto kConnectLimit = std::chrono::seconds(3);
// A drain the server has not confirmed this long after the clock says
// everything was heard is taken as done: a lost reply must not keep the
// last buffer forever.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// The server's sample format for a WAV format; PA_SAMPLE_INVALID for one it
// has none for.
pa_sample_format_t PulseFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return PA_SAMPLE_FLOAT32LE;
  switch (f.wBitsPerSample) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return PA_SAMPLE_S32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// Whether the protocol can carry the format at all (else its reason is
// noted). The client library asserts on a sample spec beyond its limits, so
// nothing reaches it before this holds.
bool Carried(const WAVEFORMATEX& f) {
  if (PulseFormat(f) == PA_SAMPLE_INVALID)
    NoteOpenFailure("the sound server takes no " +
                    std::to_string(f.wBitsPerSample) + "-bit samples");
  else if (f.nChannels < 1 || f.nChannels > PA_CHANNELS_MAX)
    NoteOpenFailure("the sound server takes at most " +
                    std::to_string(PA_CHANNELS_MAX) + " channels");
  else if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > PA_RATE_MAX)
    NoteOpenFailure("the sound server takes at most " +
                    std::to_string(PA_RATE_MAX) + " Hz");
  else
    return true;
  return false;
}

// The server the environment names, for a reason given to the user.
std::string ServerName() {
  const char* named = std::getenv("PULSE_SERVER");
  return named && *named ? std::string(" at '") + named + "'" : "";
}

pa_sample_spec SpecOf(const WAVEFORMATEX& f) {
  pa_sample_spec spec{};
  spec.format = PulseFormat(f);
  spec.rate = f.nSamplesPerSec;
  spec.channels = static_cast<std::uint8_t>(f.nChannels);
  return spec;
}

// The speakers of a WAV file's channels when its format names none: the
// usual layout for that count, auxiliary channels beyond eight.
void MapOf(unsigned channels, pa_channel_map& map) {
  using P = pa_channel_position_t;
  constexpr P FL = PA_CHANNEL_POSITION_FRONT_LEFT,
              FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
              FC = PA_CHANNEL_POSITION_FRONT_CENTER,
              LFE = PA_CHANNEL_POSITION_LFE, RL = PA_CHANNEL_POSITION_REAR_LEFT,
              RR = PA_CHANNEL_POSITION_REAR_RIGHT,
              RC = PA_CHANNEL_POSITION_REAR_CENTER,
              SL = PA_CHANNEL_POSITION_SIDE_LEFT,
              SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
  static const std::vector<P> layouts[] = {
      {},
      {PA_CHANNEL_POSITION_MONO},
      {FL, FR},
      {FL, FR, FC},
      {FL, FR, RL, RR},
      {FL, FR, FC, RL, RR},
      {FL, FR, FC, LFE, RL, RR},
      {FL, FR, FC, LFE, RC, SL, SR},
      {FL, FR, FC, LFE, RL, RR, SL, SR},
  };
  map.channels = static_cast<std::uint8_t>(channels);
  for (unsigned i = 0; i < channels; ++i)
    map.map[i] =
        channels < std::size(layouts)
            ? layouts[channels][i]
            : static_cast<P>(PA_CHANNEL_POSITION_AUX0 + static_cast<int>(i));
}

std::uint64_t LatencyUs(const WAVEFORMATEX& f) {
  const std::uint64_t us = kFlightBytes * 1000000 / f.nAvgBytesPerSec;
  return std::clamp(us, kMinLatencyUs, kMaxLatencyUs);
}

// What the server is handed at most (see kHoldBytes).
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

void Forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

// Which server the environment names now; a connection serves only opens
// that name the same one.
std::string ServerKey() {
  std::string key;
  for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    key += v ? v : "";
    key += '\n';
  }
  return key;
}

// The process's connection to the server and the thread that runs its
// loop.
class Connection {
 public:
  std::mutex mu;  // the library lock (see the top of the file)

  // The shared connection when it still stands, else a new one; null with
  // `r` set when no server answers. Any thread but the event thread.
  static std::shared_ptr<Connection> Get(MMRESULT& r) {
    static std::mutex* registryMu = new std::mutex;
    static auto* shared = new std::weak_ptr<Connection>;
    const std::string key = ServerKey();
    std::lock_guard registry(*registryMu);
    if (auto c = shared->lock()) {
      std::lock_guard lock(c->mu);
      if (c->key_ == key && pa_context_get_state(c->ctx_) == PA_CONTEXT_READY)
        return c;
    }
    auto c = std::shared_ptr<Connection>(new Connection(key));
    r = c->Start();
    if (r != MMSYSERR_NOERROR) {
      if (r == MMSYSERR_NODRIVER)
        NoteOpenFailure("no sound server answers" + ServerName());
      return nullptr;
    }
    *shared = c;
    return c;
  }

  ~Connection() {
    {
      std::lock_guard lock(mu);
      quit_ = true;
    }
    if (loop_) pa_mainloop_wakeup(loop_);
    if (thread_.joinable()) thread_.join();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  pa_context* context() const { return ctx_; }
  bool Ready() const {  // caller holds mu
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

 private:
  explicit Connection(std::string key) : key_(std::move(key)) {}

  MMRESULT Start() {
    loop_ = pa_mainloop_new();
    if (!loop_) return MMSYSERR_NOMEM;
    pa_mainloop_set_poll_func(loop_, &Connection::Poll, this);
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "VEKWin32 wave");
    if (!ctx_) return MMSYSERR_NOMEM;
    pa_context_set_state_callback(ctx_, &Connection::OnState, this);
    std::unique_lock lock(mu);
    // Never start a server: with none, the choice falls to another device.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return MMSYSERR_NODRIVER;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
      return MMSYSERR_NOMEM;
    }
    settled_.wait_for(lock, kConnectLimit, [&] {
      const pa_context_state_t s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    return Ready() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
  }

  void Run() {
    std::unique_lock lock(mu);
    while (!quit_)
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    // A loop that failed by itself leaves its streams failed, not waiting.
    if (!quit_) pa_context_disconnect(ctx_);
  }

  static int Poll(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    auto& c = *static_cast<Connection*>(self);
    c.mu.unlock();
    const int n = ::poll(fds, count, timeoutMs);
    c.mu.lock();
    return n;
  }

  static void OnState(pa_context*, void* self) {
    static_cast<Connection*>(self)->settled_.notify_all();
  }

  const std::string key_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::thread thread_;
  bool quit_ = false;  // guarded by mu
  std::condition_variable settled_;
};

class PulseStream final : public Stream {
 public:
  PulseStream(Direction dir, const WAVEFORMATEX& format)
      : dir_(dir),
        block_(format.nBlockAlign),
        rate_(format.nSamplesPerSec),
        spec_(SpecOf(format)) {
    MapOf(spec_.channels, map_);
    attr_.maxlength = static_cast<std::uint32_t>(-1);
    attr_.prebuf = static_cast<std::uint32_t>(-1);
    if (dir == Direction::Output) {
      // Without latency adjustment the sink renders tlength - 2 minreq
      // ahead; the server asks for data each time minreq has played.
      const auto sink = static_cast<std::uint32_t>(
          pa_usec_to_bytes(SinkUs(format), &spec_) / block_ * block_);
      const auto minreq =
          static_cast<std::uint32_t>(HoldBytes(format) / block_ * block_);
      hold_ = minreq / block_;
      attr_.tlength = sink + 2 * minreq;
      attr_.minreq = minreq;
      attr_.maxlength = attr_.tlength;
      attr_.prebuf = std::max<std::uint32_t>(block_, sink);
      attr_.fragsize = static_cast<std::uint32_t>(-1);
      floor_ = sink / block_ + kSlackUs * rate_ / 1000000;
    } else {
      const auto bytes = static_cast<std::uint32_t>(
          pa_usec_to_bytes(LatencyUs(format), &spec_) / block_ * block_);
      attr_.tlength = attr_.minreq = static_cast<std::uint32_t>(-1);
      attr_.fragsize = bytes;
    }
  }

  ~PulseStream() override {
    if (!conn_) return;
    {
      std::lock_guard lock(conn_->mu);
      DropStream();
    }
    conn_.reset();  // the last stream out joins the event thread: no lock
  }

  // Creates the server stream on `conn`; MMSYSERR_NODRIVER when the server
  // is gone, WAVERR_BADFORMAT when it refuses the format. Opening thread.
  MMRESULT Open(std::shared_ptr<Connection> conn) {
    conn_ = std::move(conn);
    std::unique_lock lock(conn_->mu);
    if (!NewStream()) return MMSYSERR_NOMEM;
    const auto deadline = Clock::now() + kConnectLimit;
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING && conn_->Ready())
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        NoteOpenFailure("the sound server" + ServerName() +
                        " does not set up a stream");
        return MMSYSERR_NODRIVER;
      }
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
      return MMSYSERR_NOERROR;
    const std::string why = pa_strerror(pa_context_errno(conn_->context()));
    if (!conn_->Ready()) {
      NoteOpenFailure("the sound server" + ServerName() + " went away (" + why +
                      ")");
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
    std::lock_guard lock(conn_->mu);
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
    std::lock_guard lock(conn_->mu);
    if (dir_ == Direction::Output || started_) return broken_;
    if (broken_ != IoStatus::Ok) return broken_;
    started_ = true;
    Cork(false);
    Signal();
    return IoStatus::Ok;
  }

  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override {
    std::lock_guard lock(conn_->mu);
    accepted = 0;
    if (broken_ != IoStatus::Ok) return broken_;
    if (!Ready()) return IoStatus::Ok;
    const std::uint64_t held = written_ - Played();
    const std::uint64_t take =
        std::min<std::uint64_t>(frames, held < hold_ ? hold_ - held : 0);
    if (take == 0) return IoStatus::Ok;
    if (pa_stream_write(stream_, data, take * block_, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0)
      return Broke(IoStatus::Failed);
    accepted = take;
    written_ += take;
    return IoStatus::Ok;
  }

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override {
    std::lock_guard lock(conn_->mu);
    got = 0;
    if (broken_ != IoStatus::Ok) return broken_;
    if (!Ready() || !started_) return IoStatus::Ok;
    while (got < frames) {
      if (!fragment_) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream_, &bytes, &size) < 0)
          return Broke(IoStatus::Failed);
        if (size == 0) break;  // nothing captured yet
        fragment_ = static_cast<const char*>(bytes);
        fragmentSize_ = size;
        fragmentHole_ = bytes == nullptr;
        fragmentUsed_ = 0;
      }
      const std::uint64_t left = (fragmentSize_ - fragmentUsed_) / block_;
      const std::uint64_t n = std::min(left, frames - got);
      if (data) {
        char* out = data + got * block_;
        if (fragmentHole_)
          std::memset(out, spec_.format == PA_SAMPLE_U8 ? 0x80 : 0, n * block_);
        else
          std::memcpy(out, fragment_ + fragmentUsed_, n * block_);
      }
      fragmentUsed_ += n * block_;
      got += n;
      // Fragments hold whole frames; a trailing part would be the server's
      // error.
      if ((fragmentSize_ - fragmentUsed_) < block_) {
        pa_stream_drop(stream_);
        fragment_ = nullptr;
      }
    }
    read_ += got;
    return IoStatus::Ok;
  }

  std::uint64_t position() override {
    std::lock_guard lock(conn_->mu);
    if (dir_ == Direction::Input) {
      if (broken_ != IoStatus::Ok || !Ready()) return read_;
      std::size_t ready = pa_stream_readable_size(stream_);
      if (ready == static_cast<std::size_t>(-1)) ready = 0;
      // A peeked fragment stays in the readable count until it is dropped,
      // and its used part is already in read_.
      if (fragment_) ready -= std::min(ready, fragmentUsed_);
      return read_ + ready / block_;
    }
    return Played();
  }

  IoStatus wait(bool forIo, int timeoutMs) override {
    std::unique_lock lock(conn_->mu);
    WaitLocked(lock, forIo, timeoutMs);
    // A wake-up counts for one wait: the current one, or the next when it
    // came in between.
    signalled_ = false;
    return broken_;
  }

  std::uint64_t wakeFrames() const override {
    return dir_ == Direction::Output ? hold_ / 4 : 0;
  }

  bool gathers() const override { return dir_ == Direction::Input; }

  std::uint64_t floorFrames() const override {
    return dir_ == Direction::Output ? floor_ : 0;
  }

  void wake() override {
    std::lock_guard lock(conn_->mu);
    Signal();
  }

  void reset() override {
    std::lock_guard lock(conn_->mu);
    written_ = read_ = played_ = 0;
    drySince_.reset();
    started_ = false;
    if (broken_ != IoStatus::Ok) return;
    DropStream();
    if (!NewStream()) Broke(IoStatus::Failed);
  }

  void pause(bool paused) override {
    std::lock_guard lock(conn_->mu);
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
  void WaitLocked(std::unique_lock<std::mutex>& lock, bool forIo,
                  int timeoutMs) {
    if (broken_ != IoStatus::Ok) return;
    const bool output = dir_ == Direction::Output;
    if (output && !forIo && Ready() && !corked_ && written_ > played_) {
      if (needsTrigger_) Trigger();
      // Nothing more to hand over and little left to play: the end of the
      // data, or a client about to run dry. Either way the tail must be
      // played out before its last frame counts as heard.
      if (drainAsked_ != written_ && written_ - Played() <= floor_) Drain();
    }
    // Room comes back as the held frames play: a quarter of the hold.
    if (output && forIo && written_ > Played() + hold_ / 2) {
      const std::uint64_t frames = written_ - Played() - hold_ * 3 / 4;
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
    if (!output && forIo && timeoutMs > 0 && started_ && !corked_) {
      // A running capture given a time-out gathers until then, and a
      // server block's time beyond it (the server sends what its source
      // posts, tens of ms at a time); then as without one, until frames
      // come, so that a header short of a few frames does not spin.
      Sleep(lock, *deadline + std::chrono::milliseconds(kGatherSlackMs));
      if (signalled_ || broken_ != IoStatus::Ok) return;
      deadline.reset();
    }
    // Input: frames that came before this wait were announced to no one.
    if (!output && forIo && Ready() && started_) {
      const std::size_t ready = pa_stream_readable_size(stream_);
      if (ready != static_cast<std::size_t>(-1) && ready >= block_) return;
    }
    waitingForIo_ = forIo;
    Sleep(lock, deadline);
    waitingForIo_ = false;
  }

  // Sleeps until signalled, failed or `until`; output asks for its timing
  // on the way (soon after play starts, then at doubling intervals up to
  // kTimingEvery). Caller holds `lock` on the connection.
  void Sleep(std::unique_lock<std::mutex>& lock,
             std::optional<Clock::time_point> until) {
    while (!signalled_ && broken_ == IoStatus::Ok) {
      std::optional<Clock::time_point> wakeAt = until;
      if (dir_ == Direction::Output && Ready() && !corked_ &&
          written_ > played_) {
        AskTiming();
        if (!timingPending_) {
          const auto due = timingAsked_ + timingInterval_;
          wakeAt = wakeAt ? std::min(*wakeAt, due) : due;
        }
      }
      if (until && Clock::now() >= *until) return;
      if (wakeAt)
        changed_.wait_until(lock, *wakeAt);
      else
        changed_.wait(lock);
    }
  }

  void Signal() {  // caller holds the lock
    signalled_ = true;
    changed_.notify_one();
  }

  // Output: asks for the stream's timing when it is due. Caller holds the
  // lock.
  void AskTiming() {
    if (!Ready() || timingPending_ ||
        Clock::now() - timingAsked_ < timingInterval_)
      return;
    timingAsked_ = Clock::now();
    timingInterval_ =
        std::min<Clock::duration>(2 * timingInterval_, kTimingEvery);
    if (pa_operation* op = pa_stream_update_timing_info(
            stream_, &PulseStream::OnTiming, this)) {
      Track(timingOp_, op);
      timingPending_ = true;
    }
  }

  void Drain() {  // caller holds the lock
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

  // An operation's own reply: the library keeps it alive through the call.
  static void Done(pa_operation*& slot) {
    if (slot) pa_operation_unref(slot);
    slot = nullptr;
  }

  // Output: frames heard, from the stream's own interpolated clock, never
  // past what was written and never going back; the last frame only once
  // the server confirmed the drain of everything written. Caller holds the
  // lock.
  std::uint64_t Played() {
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

  bool Ready() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // A new server stream, connecting; corked for input until start().
  bool NewStream() {  // caller holds the lock
    stream_ = pa_stream_new(conn_->context(),
                            dir_ == Direction::Output ? "playback" : "record",
                            &spec_, &map_);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseStream::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseStream::OnRequest, this);
    pa_stream_set_read_callback(stream_, &PulseStream::OnRequest, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::OnUnderflow, this);
    pa_stream_set_started_callback(stream_, &PulseStream::OnStarted, this);
    needsTrigger_ = true;
    // Output asks for its timing itself (wait()); input counts what it has
    // taken and needs none.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING |
        (dir_ == Direction::Input
             ? PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED
             : 0));
    timingPending_ = false;
    timingAsked_ = {};
    timingInterval_ = kTimingFirst;
    drainAsked_ = drained_ = 0;
    heardSince_.reset();
    // Output plays when written to; input captures after start().
    corked_ = serverCorked_ = dir_ == Direction::Input;
    const char* dev = device_.empty() ? nullptr : device_.c_str();
    const int r = dir_ == Direction::Output
                      ? pa_stream_connect_playback(stream_, dev, &attr_, flags,
                                                   nullptr, nullptr)
                      : pa_stream_connect_record(stream_, dev, &attr_, flags);
    return r == 0;
  }

  void DropStream() {  // caller holds the lock
    Track(timingOp_, nullptr);
    Track(drainOp_, nullptr);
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

  void Cork(bool cork) {  // caller holds the lock
    corked_ = cork;
    if (!Ready()) return;  // told once it is (OnStreamState)
    serverCorked_ = cork;
    Forget(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
  }

  // Starts play below the start threshold: the writer has nothing more for
  // now, so what it wrote must not be kept back.
  void Trigger() {  // caller holds the lock
    needsTrigger_ = false;
    Forget(pa_stream_trigger(stream_, nullptr, nullptr));
  }

  IoStatus Broke(IoStatus status) {  // caller holds the lock
    if (broken_ == IoStatus::Ok) broken_ = status;
    Signal();
    return broken_;
  }

  // The callbacks below run on the event thread, which holds the lock.

  static void OnStreamState(pa_stream* stream, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) s.Broke(IoStatus::Gone);
    // A start or pause asked for while the stream was connecting (after a
    // reset) takes effect now.
    if (state == PA_STREAM_READY && s.corked_ != s.serverCorked_)
      s.Cork(s.corked_);
    s.Signal();
  }

  static void OnRequest(pa_stream*, std::size_t, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    if (s.waitingForIo_) s.Signal();
  }

  static void OnUnderflow(pa_stream* stream, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    pa_usec_t us = 0;
    if (pa_stream_get_time(stream, &us) == 0)
      s.dryPosition_ =
          std::max(s.played_, std::uint64_t(us) * s.rate_ / 1000000);
    s.dryLimit_ = s.written_;
    if (!s.corked_) s.drySince_ = Clock::now();
    s.needsTrigger_ = true;  // it waits for its start threshold again
    s.timingInterval_ = kTimingFirst;
    s.Signal();
  }

  static void OnTiming(pa_stream*, int, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    s.timingPending_ = false;
    Done(s.timingOp_);
  }

  static void OnDrained(pa_stream* stream, int success, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    Done(s.drainOp_);
    if (!success) return;
    s.drained_ = std::max(s.drained_, s.drainAsked_);
    // The server reports a drain instead of the underflow it ends in, and
    // its clock may stand still from there: the same dry run.
    OnUnderflow(stream, self);
  }

  static void OnStarted(pa_stream*, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    s.timingInterval_ = kTimingFirst;
    s.needsTrigger_ = false;
  }

  const Direction dir_;
  const unsigned block_;
  const std::uint32_t rate_;
  pa_sample_spec spec_;
  pa_channel_map map_{};
  const std::string device_ = ServerDeviceName();  // "" for the default
  pa_buffer_attr attr_{};
  std::uint64_t hold_ = 0, floor_ = 0;  // output, frames

  std::shared_ptr<Connection> conn_;

  // All below guarded by the connection's lock.
  pa_stream* stream_ = nullptr;
  std::condition_variable changed_;
  IoStatus broken_ = IoStatus::Ok;
  bool signalled_ = false, waitingForIo_ = false;
  bool timingPending_ = false;  // output: a timing reply is awaited
  pa_operation *timingOp_ = nullptr, *drainOp_ = nullptr;
  Clock::time_point timingAsked_{};
  Clock::duration timingInterval_ = kTimingFirst;
  // corked_: what play or capture should be; serverCorked_: what the
  // server stream was last told (at its creation or since).
  bool corked_ = false, serverCorked_ = false, started_ = false;
  std::uint64_t written_ = 0, read_ = 0, played_ = 0;
  // Output: frames written when the last drain was asked for, and up to
  // which the server has confirmed one; since when the clock alone says
  // everything was heard.
  std::uint64_t drainAsked_ = 0, drained_ = 0;
  std::optional<Clock::time_point> heardSince_;
  std::optional<Clock::time_point> drySince_;
  // Output: the stream ran dry at dryPosition_ with dryLimit_ written.
  std::uint64_t dryPosition_ = 0, dryLimit_ = 0;
  bool needsTrigger_ = true;
  const char* fragment_ = nullptr;  // input: the fragment being taken
  std::size_t fragmentSize_ = 0, fragmentUsed_ = 0;
  bool fragmentHole_ = false;
};

class PulseDevice final : public Backend {
 public:
  const char* name() const override { return "pulse"; }

  MMRESULT queryFormat(Direction, const WAVEFORMATEX& format) override {
    if (!Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    return Connection::Get(r) ? MMSYSERR_NOERROR : r;
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    auto conn = Connection::Get(r);
    if (!conn) return r;
    auto s = std::make_unique<PulseStream>(dir, format);
    if (const MMRESULT opened = s->Open(std::move(conn))) return opened;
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
