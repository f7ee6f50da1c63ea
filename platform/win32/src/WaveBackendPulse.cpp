// Sound-server device: the server's native protocol, through its client
// library, to the default sink and source.
//
// Each stream owns a connection and a plain main loop that the device's
// service thread runs inside wait(); no thread of the client library's
// own. `mu_` is the library lock: whoever calls into the loop, the
// connection or the stream holds it, and the service thread lets go of it
// only while it polls (the loop's poll function), so a caller asking for
// the position never waits for device I/O.
//
// The position comes from the stream's own timing information,
// interpolated locally between updates: no round trip to the server per
// question. Output is handed to the server as soon as the client queues
// it, so that a playing stream wakes its service thread only when the
// front's timer says headers have played; the server's other messages
// wait for that wake-up.
//
// Reset replaces the server stream by a new one instead of flushing the
// old: nothing queued before the reset can reach the sink after it, and the
// new stream's clock starts from 0, as the front's position does.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "WaveBackend.h"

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
constexpr std::uint64_t kHoldBytes = 524288;
constexpr std::uint64_t kMaxBufferBytes = 131072;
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

pa_sample_format_t PulseFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return PA_SAMPLE_FLOAT32LE;
  switch (f.wBitsPerSample) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    default:
      return PA_SAMPLE_S32LE;
  }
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
    std::lock_guard lock(mu_);
    DropStream();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (wakeEvent_) loop_api()->io_free(wakeEvent_);
    if (loop_) pa_mainloop_free(loop_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  // Connects and creates the server stream; MMSYSERR_NODRIVER when no server
  // answers, WAVERR_BADFORMAT when it refuses the format. Opening thread.
  MMRESULT Open(bool streamToo) {
    std::lock_guard lock(mu_);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    loop_ = pa_mainloop_new();
    if (wakeFd_ < 0 || !loop_) return MMSYSERR_NOMEM;
    pa_mainloop_set_poll_func(loop_, &PulseStream::Poll, this);
    wakeEvent_ = loop_api()->io_new(loop_api(), wakeFd_, PA_IO_EVENT_INPUT,
                                    &PulseStream::OnWake, this);
    ctx_ = pa_context_new(loop_api(), "VEKWin32 wave");
    if (!wakeEvent_ || !ctx_) return MMSYSERR_NOMEM;
    pa_context_set_state_callback(ctx_, &PulseStream::OnContextState, this);
    // Never start a server: with none, the choice falls to another device.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return MMSYSERR_NODRIVER;
    if (!RunUntil([&] { return ContextSettled(); }) ||
        pa_context_get_state(ctx_) != PA_CONTEXT_READY)
      return MMSYSERR_NODRIVER;
    if (!streamToo) return MMSYSERR_NOERROR;
    if (!pa_sample_spec_valid(&spec_)) return WAVERR_BADFORMAT;
    if (!NewStream()) return MMSYSERR_NOMEM;
    if (!RunUntil([&] { return StreamSettled(); })) return MMSYSERR_NODRIVER;
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
      return MMSYSERR_NOERROR;
    // The connection stands but the stream does not: the format was refused.
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY ? WAVERR_BADFORMAT
                                                          : MMSYSERR_NODRIVER;
  }

  // The server, the sink or source it gave the stream, and the buffer it
  // granted. Opening thread, after Open.
  std::string Describe() {
    std::lock_guard lock(mu_);
    const char* server = pa_context_get_server(ctx_);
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
    std::lock_guard lock(mu_);
    if (dir_ == Direction::Output || started_) return broken_;
    if (broken_ != IoStatus::Ok) return broken_;
    started_ = true;
    Cork(false);
    wake();
    return IoStatus::Ok;
  }

  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override {
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
    got = 0;
    if (broken_ != IoStatus::Ok) return broken_;
    if (!Ready() || !started_) return IoStatus::Ok;
    bool tookIn = false;
    while (got < frames) {
      if (!fragment_) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream_, &bytes, &size) < 0)
          return Broke(IoStatus::Failed);
        // What the server sent since the last wait is taken in once.
        if (size == 0 && !tookIn) {
          tookIn = true;
          if (!Iterate(0)) return Broke(IoStatus::Failed);
          if (broken_ != IoStatus::Ok) return broken_;
          if (!Ready()) break;
          continue;
        }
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
    std::lock_guard lock(mu_);
    if (dir_ == Direction::Input) {
      if (broken_ != IoStatus::Ok || !Ready()) return read_;
      std::size_t ready = pa_stream_readable_size(stream_);
      if (ready == static_cast<std::size_t>(-1)) ready = 0;
      if (fragment_) ready += fragmentSize_ - fragmentUsed_;
      return read_ + ready / block_;
    }
    return Played();
  }

  IoStatus wait(bool forIo, int timeoutMs) override {
    std::unique_lock lock(mu_);
    if (broken_ != IoStatus::Ok) return broken_;
    if (dir_ == Direction::Output && !forIo && needsTrigger_ && Ready() &&
        !corked_ && written_ > played_)
      Trigger();
    // Room comes back as the held frames play: a quarter of the hold.
    if (dir_ == Direction::Output && forIo && written_ > Played() + hold_ / 2) {
      const std::uint64_t frames = written_ - Played() - hold_ * 3 / 4;
      const int ms = static_cast<int>(
          std::min<std::uint64_t>(frames * 1000 / rate_ + 1, 1000));
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    signalled_ = false;
    waitingForIo_ = forIo;
    // A playing output stream waits for its own time-out: what the server
    // sends meanwhile (blocks it is done with, requests) is taken in on
    // that wake-up rather than a wake-up each. Timing replies are asked for
    // here and awaited eagerly (one taken in late would look like a slow
    // transport and skew the clock): soon after play starts, then at
    // doubling intervals up to kTimingEvery.
    // A running capture given a time-out gathers until then in the same
    // way.
    lazy_ = dir_ == Direction::Output
                ? !forIo && timeoutMs >= 0
                : forIo && timeoutMs > 0 && started_ && !corked_;
    if (dir_ == Direction::Input && lazy_) {
      // Gathered until the time-out, and a server block's time beyond it
      // (the server sends what its source posts, tens of ms at a time);
      // then as without one, until frames come, so that a header short of
      // a few frames does not spin.
      if (!Iterate((timeoutMs + kGatherSlackMs) * 1000))
        return Broke(IoStatus::Failed);
      lazy_ = false;
      if (signalled_ || broken_ != IoStatus::Ok) {
        waitingForIo_ = false;
        return broken_;
      }
      timeoutMs = -1;
    }
    // At least one round, so that even a wait of 0 ms takes in what the
    // server has sent.
    for (bool first = true; first || (!signalled_ && broken_ == IoStatus::Ok);
         first = false) {
      if (lazy_ && dir_ == Direction::Output) AskTiming();
      int us = -1;
      if (timeoutMs >= 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() && !first) break;
        us = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(left)
                   .count()));
      }
      if (!Iterate(us)) return Broke(IoStatus::Failed);
    }
    waitingForIo_ = lazy_ = false;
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
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // Saturated only if nobody read it: a wake-up is pending anyway.
    }
  }

  void reset() override {
    std::lock_guard lock(mu_);
    written_ = read_ = played_ = 0;
    drySince_.reset();
    started_ = false;
    if (broken_ != IoStatus::Ok) return;
    DropStream();
    if (!NewStream()) Broke(IoStatus::Failed);
  }

  void pause(bool paused) override {
    std::lock_guard lock(mu_);
    if (dir_ != Direction::Output || broken_ != IoStatus::Ok ||
        paused == corked_)
      return;
    Cork(paused);
    if (drySince_) {  // the sink's clock stops with us
      dryPosition_ = played_;
      drySince_ = paused ? std::nullopt : std::optional(Clock::now());
    }
  }

 private:
  pa_mainloop_api* loop_api() { return pa_mainloop_get_api(loop_); }

  // Output: asks for the stream's timing when it is due. Caller holds mu_.
  void AskTiming() {
    if (!Ready() || timingPending_ ||
        Clock::now() - timingAsked_ < timingInterval_)
      return;
    timingAsked_ = Clock::now();
    timingInterval_ =
        std::min<Clock::duration>(2 * timingInterval_, kTimingEvery);
    if (pa_operation* op = pa_stream_update_timing_info(
            stream_, &PulseStream::OnTiming, this)) {
      pa_operation_unref(op);
      timingPending_ = true;
    }
  }

  // Output: frames heard, from the stream's own interpolated clock, never
  // past what was written and never going back. Caller holds mu_.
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
    played_ = std::max(played_, std::min(frames, written_));
    return played_;
  }

  bool Ready() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  bool ContextSettled() {
    const pa_context_state_t s = pa_context_get_state(ctx_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  }
  bool StreamSettled() {
    return pa_stream_get_state(stream_) != PA_STREAM_CREATING ||
           !ContextSettled() || pa_context_get_state(ctx_) != PA_CONTEXT_READY;
  }

  // One round of the loop: prepare, poll (without mu_), dispatch. Caller
  // holds mu_; false when the loop itself failed.
  bool Iterate(int timeoutUs) {
    return pa_mainloop_prepare(loop_, timeoutUs) >= 0 &&
           pa_mainloop_poll(loop_) >= 0 && pa_mainloop_dispatch(loop_) >= 0;
  }

  template <class Done>
  bool RunUntil(Done done) {  // caller holds mu_
    const auto deadline = Clock::now() + kConnectLimit;
    while (!done()) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (!Iterate(static_cast<int>(us))) return false;
    }
    return true;
  }

  // A new server stream, connecting; corked for input until start().
  bool NewStream() {  // caller holds mu_
    stream_ = pa_stream_new(
        ctx_, dir_ == Direction::Output ? "playback" : "record", &spec_, &map_);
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
    // Output plays when written to; input captures after start().
    corked_ = serverCorked_ = dir_ == Direction::Input;
    const int r =
        dir_ == Direction::Output
            ? pa_stream_connect_playback(stream_, nullptr, &attr_, flags,
                                         nullptr, nullptr)
            : pa_stream_connect_record(stream_, nullptr, &attr_, flags);
    return r == 0;
  }

  void DropStream() {  // caller holds mu_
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

  void Cork(bool cork) {  // caller holds mu_
    corked_ = cork;
    if (!Ready()) return;  // told once it is (OnStreamState)
    serverCorked_ = cork;
    Forget(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
  }

  // Starts play below the start threshold: the writer has nothing more for
  // now, so what it wrote must not be kept back.
  void Trigger() {  // caller holds mu_
    needsTrigger_ = false;
    Forget(pa_stream_trigger(stream_, nullptr, nullptr));
  }

  static void Forget(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  IoStatus Broke(IoStatus status) {  // caller holds mu_
    if (broken_ == IoStatus::Ok) broken_ = status;
    signalled_ = true;
    return broken_;
  }

  static int Poll(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    // Until the stream plays and its clock has a reply, every message
    // counts.
    const bool output = s.dir_ == Direction::Output;
    const bool lazy = s.lazy_ && timeoutMs > 0 &&
                      (!output || (!s.needsTrigger_ && !s.timingPending_));
    s.mu_.unlock();
    if (lazy) {
      // Output: up to the next timing question at most.
      const auto due =
          output ? std::chrono::duration_cast<std::chrono::milliseconds>(
                       s.timingAsked_ + s.timingInterval_ - Clock::now())
                       .count()
                 : std::int64_t{timeoutMs};
      pollfd own{s.wakeFd_, POLLIN, 0};
      ::poll(&own, 1,
             static_cast<int>(std::clamp<std::int64_t>(due + 1, 0, timeoutMs)));
      timeoutMs = 0;
    }
    const int n = ::poll(fds, count, timeoutMs);
    s.mu_.lock();
    return n;
  }

  static void OnWake(pa_mainloop_api*, pa_io_event*, int fd,
                     pa_io_event_flags_t, void* self) {
    std::uint64_t count;
    if (::read(fd, &count, sizeof count) < 0) {
      // Drained already: the wake-up was seen.
    }
    static_cast<PulseStream*>(self)->signalled_ = true;
  }

  static void OnContextState(pa_context* c, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state)) s.Broke(IoStatus::Gone);
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    s.signalled_ = true;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) s.Broke(IoStatus::Gone);
    // A start or pause asked for while the stream was connecting (after a
    // reset) takes effect now.
    if (state == PA_STREAM_READY && s.corked_ != s.serverCorked_)
      s.Cork(s.corked_);
  }

  static void OnRequest(pa_stream*, std::size_t, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    if (s.waitingForIo_) s.signalled_ = true;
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
    s.signalled_ = true;
  }

  static void OnTiming(pa_stream*, int, void* self) {
    static_cast<PulseStream*>(self)->timingPending_ = false;
  }

  static void OnStarted(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->timingInterval_ = kTimingFirst;
    static_cast<PulseStream*>(self)->needsTrigger_ = false;
  }

  const Direction dir_;
  const unsigned block_;
  const std::uint32_t rate_;
  pa_sample_spec spec_;
  pa_channel_map map_{};
  pa_buffer_attr attr_{};
  std::uint64_t hold_ = 0, floor_ = 0;  // output, frames

  std::mutex mu_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_io_event* wakeEvent_ = nullptr;
  int wakeFd_ = -1;

  // All below guarded by mu_.
  IoStatus broken_ = IoStatus::Ok;
  bool signalled_ = false, waitingForIo_ = false, lazy_ = false;
  bool timingPending_ = false;  // output: a timing reply is awaited
  Clock::time_point timingAsked_{};
  Clock::duration timingInterval_ = kTimingFirst;
  // corked_: what play or capture should be; serverCorked_: what the
  // server stream was last told (at its creation or since).
  bool corked_ = false, serverCorked_ = false, started_ = false;
  std::uint64_t written_ = 0, read_ = 0, played_ = 0;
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

  MMRESULT queryFormat(Direction dir, const WAVEFORMATEX& format) override {
    const pa_sample_spec spec = SpecOf(format);
    PulseStream probe(dir, format);
    if (const MMRESULT r = probe.Open(false)) return r;
    return pa_sample_spec_valid(&spec) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    auto s = std::make_unique<PulseStream>(dir, format);
    if (const MMRESULT r = s->Open(true)) return r;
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
