// The virtual device: a scriptable backend for tests, with no hardware.
//
// Output is a ring of ringFrames frames drained by the device clock (real
// time, a test-driven clock, or none); what drains is "played" and kept.
// Input produces frames from the test's signal at the clock's pace.
//
// Lock order: streamsMu, then a stream's mu, then dataMu (see Globals).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include "ThreadAnnotations.h"
#include "WaveBackend.h"
#include "vekwin32/VirtualAudio.h"

namespace vekwin32::wave {
namespace {

using testing::VirtualDeviceConfig;
using Clock = std::chrono::steady_clock;
using Pacing = VirtualDeviceConfig::Pacing;

// Simulates a wave device in memory. An open copies the shared configuration into a new stream,
// whose frame counters then move with the steady clock, with test ticks, or at once. Written bytes
// queue until Play moves them to the shared record, and reads generate signal bytes for frames
// already counted as produced. Real time has no thread behind it, so the stream's calls run
// Advance to catch up before they use the counters. The testing functions at the end set the
// configuration, collect results and tick the registered streams.
class VirtualStream;

// The settings a test gives a program it runs as a process (VirtualAudio.h).
void ApplyEnvironment(VirtualDeviceConfig& config, std::FILE*& playedFile,
                      double& toneHz) {
  // A value other than "unpaced" leaves the configured pacing alone.
  if (const char* pacing = std::getenv("VEK_VIRTUAL_PACING")) {
    if (std::strcmp(pacing, "unpaced") == 0) config.pacing = Pacing::Unpaced;
  }
  // Text with no leading number parses as 0, which turns the scripted failure off.
  if (const char* bytes = std::getenv("VEK_VIRTUAL_FAIL_AFTER_BYTES"))
    config.failAfterBytes = std::strtoull(bytes, nullptr, 10);
  if (const char* path = std::getenv("VEK_VIRTUAL_PLAYED_FILE")) {
    // Append mode keeps what earlier runs wrote. If the open fails the pointer is null, and Play
    // then skips the file.
    if (*path) playedFile = std::fopen(path, "ab");
  }
  if (const char* hz = std::getenv("VEK_VIRTUAL_CAPTURE_TONE"))
    toneHz = std::atof(hz);
}

// Never destroyed, so a device left open at exit can still finish.
struct Globals {
  // The body runs after the member initialisers, so the environment's values replace the defaults.
  Globals() { ApplyEnvironment(config, playedFile, toneHz); }
  vekthread::Mutex streamsMu;
  // Open streams, for the manual clock.
  std::set<VirtualStream*> streams GUARDED_BY(streamsMu);
  vekthread::Mutex dataMu;  // the test-visible results and the configuration
  VirtualDeviceConfig config GUARDED_BY(dataMu);
  std::vector<char> played GUARDED_BY(dataMu);
  std::uint64_t captured GUARDED_BY(dataMu) = 0;
  std::uint64_t dropped GUARDED_BY(dataMu) = 0;
  // Also receives the played bytes.
  std::FILE* playedFile GUARDED_BY(dataMu) = nullptr;
  // > 0: the default capture signal is this sine. Set before any stream.
  double toneHz = 0;
};
Globals& G() {
  static Globals* globals = new Globals;
  return *globals;
}

// Each frame carries its own index, low byte first, repeating after eight bytes. With 4-byte
// frames, byte 1029 is byte 1 of frame 257, so it holds 257 >> 8 = 1. The value depends on the
// absolute position alone, so reads of different sizes join up.
void DefaultSignal(std::uint64_t bytePos, char* out, std::size_t n,
                   unsigned block) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = bytePos + i;
    const std::uint64_t frame = p / block;
    const unsigned byte = static_cast<unsigned>(p % block) % 8;
    out[i] = static_cast<char>((frame >> (8 * byte)) & 0xFF);
  }
}

// A sine at a quarter of full scale in every channel, in the format's
// sample size (8-bit unsigned, wider signed little-endian).
void ToneSignal(std::uint64_t bytePos, char* out, std::size_t n, unsigned block,
                unsigned bits, std::uint64_t rate, double hz) {
  const unsigned bytes = bits / 8;
  // Guards the divisions below against a zero sample size, frame size or rate; such formats get
  // zero bytes.
  if (bytes == 0 || block < bytes || rate == 0) {
    std::memset(out, 0, n);
    return;
  }
  // For 16 bits this is 0.25 * 2^15 = 8192; for 8 bits it is 32, which the bias below centres on
  // 128.
  const double amplitude = std::ldexp(0.25, static_cast<int>(bits) - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = bytePos + i;
    const std::uint64_t frame = p / block;
    // Taking the frame modulo the rate keeps the sine's argument small on long captures. A whole
    // number of hertz completes whole cycles each second, so the wrap is seamless.
    const double phase = 2 * 3.14159265358979323846 * hz *
                         static_cast<double>(frame % rate) /
                         static_cast<double>(rate);
    auto v =
        static_cast<std::int64_t>(std::lround(amplitude * std::sin(phase)));
    if (bytes == 1) v += 128;
    // In 16-bit stereo the four bytes of a frame map to sample bytes 0, 1, 0, 1, so both channels
    // carry the same value.
    const unsigned byte = static_cast<unsigned>(p % block) % bytes;
    out[i] =
        static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * byte)) & 0xFF);
  }
}

class VirtualStream final : public Stream {
 public:
  VirtualStream(Direction dir, const WAVEFORMATEX& format,
                VirtualDeviceConfig config)
      : dir_(dir),
        block_(format.nBlockAlign),
        bits_(format.wBitsPerSample),
        rate_(format.nSamplesPerSec),
        config_(std::move(config)) {
    // A ring of zero frames would leave a paced writer with no room at all.
    if (config_.ringFrames == 0) config_.ringFrames = 1;
    // Registration comes last, when the members are built, because a clock tick on another thread
    // can reach the stream from here on.
    vekthread::MutexLock lock(G().streamsMu);
    G().streams.insert(this);
  }
  ~VirtualStream() override {
    // AdvanceVirtualClock holds this lock while it ticks, so destruction waits for a running tick
    // and later ones no longer find the stream.
    vekthread::MutexLock lock(G().streamsMu);
    G().streams.erase(this);
  }

  IoStatus start() override {
    vekthread::MutexLock lock(mu_);
    if (config_.failInputStart) return IoStatus::Failed;
    // A repeated start keeps the old anchor, so the time already elapsed still counts.
    if (!running_) {
      running_ = true;
      anchor_ = Clock::now();
      anchorFrames_ = produced_;
    }
    return status_;
  }

  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override {
    vekthread::MutexLock lock(mu_);
    accepted = 0;
    // Real-time playback since the last call frees ring space before the room is measured.
    Advance();
    if (status_ != IoStatus::Ok) return status_;
    std::uint64_t room = frames;
    // With a ring of 1000, 1500 written and 800 played, 700 are queued and 300 more fit. A full
    // ring gives Ok with nothing accepted.
    if (config_.pacing != Pacing::Unpaced)
      room = std::min<std::uint64_t>(frames,
                                     config_.ringFrames - (written_ - played_));
    if (room == 0) return IoStatus::Ok;
    // Without a new anchor, the time spent idle would count as playing time and these frames would
    // drain at once.
    if (written_ == played_ &&
        !paused_) {  // idle until now: the clock starts here
      anchor_ = Clock::now();
      anchorFrames_ = played_;
    }
    if (config_.keepPlayedBytes)
      pending_.insert(pending_.end(), data, data + room * block_);
    written_ += room;
    accepted = room;
    if (config_.pacing == Pacing::Unpaced) Play(written_ - played_);
    if (config_.pacing == Pacing::ManualClock) PlayCredit();
    // If playing these frames set off the scripted failure, the write still reports what it
    // accepted; the next call returns the failure.
    return status_ == IoStatus::Ok || accepted ? IoStatus::Ok : status_;
  }

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override {
    vekthread::MutexLock lock(mu_);
    got = 0;
    Advance();
    if (status_ != IoStatus::Ok) return status_;
    if (config_.pacing == Pacing::Unpaced) {
      // Unpaced input is made on demand, so a discarding read, one with null data, finds nothing
      // to drop.
      if (!data || !running_) return IoStatus::Ok;
      Produce(frames);
    }
    const std::uint64_t n = std::min(frames, produced_ - consumed_);
    if (n == 0) return IoStatus::Ok;
    const std::size_t bytes = static_cast<std::size_t>(n * block_);
    // Null data discards the frames: they count as dropped, and the signal position moves on past
    // them.
    if (data) {
      if (config_.captureSignal)
        config_.captureSignal(signalPos_, data, bytes);
      else if (G().toneHz > 0)
        ToneSignal(signalPos_, data, bytes, block_, bits_, rate_, G().toneHz);
      else
        DefaultSignal(signalPos_, data, bytes, block_);
    }
    {
      vekthread::MutexLock dataLock(G().dataMu);
      (data ? G().captured : G().dropped) += bytes;
    }
    signalPos_ += bytes;
    consumed_ += n;
    got = n;
    // Checked after the bytes are handed out, so the read that reaches the limit succeeds and the
    // next one fails.
    CheckFailure(signalPos_);
    return IoStatus::Ok;
  }

  std::uint64_t position() override {
    vekthread::MutexLock lock(mu_);
    Advance();
    // Input reports frames captured, including those not yet read.
    return dir_ == Direction::Output ? played_ : produced_;
  }

  IoStatus wait(bool forIo, int timeoutMs) override {
    vekthread::MutexLock lock(mu_);
    const auto limit =
        timeoutMs < 0 ? Clock::time_point::max()
                      : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Advance();
      // The flag outlasts the notification, so a wake that comes before the wait still ends it.
      // One wait uses it up.
      if (woken_) {
        woken_ = false;
        return IoStatus::Ok;
      }
      if (status_ != IoStatus::Ok) return status_;
      if (forIo && Ready()) return IoStatus::Ok;
      // A timeout also returns Ok, so Ok alone does not tell the caller that frames can move.
      if (Clock::now() >= limit) return IoStatus::Ok;
      auto until = limit;
      // Nothing signals the condition variable as real time passes, so the waiter has to wake
      // itself and run Advance. A ring of 4800 frames at 48000 Hz gives 4800 * 125000 / 48000 =
      // 12500 microseconds, an eighth of its 100 ms.
      if (forIo && config_.pacing == Pacing::RealTime &&
          (dir_ == Direction::Input || !paused_)) {
        // Wake about eight times per ring, like a device's period.
        const auto period = std::chrono::microseconds(std::max<std::uint64_t>(
            1000, std::uint64_t{config_.ringFrames} * 125000 / rate_));
        until = std::min(until, Clock::now() + period);
      }
      if (until == Clock::time_point::max())
        lock.Wait(cv_);
      else
        lock.WaitUntil(cv_, until);
    }
  }

  void wake() override {
    vekthread::MutexLock lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  void reset() override {
    vekthread::MutexLock lock(mu_);
    // Frames already due are played and recorded before the queue is dropped.
    Advance();
    pending_.clear();
    written_ = played_ = credit_ = 0;
    // The byte totals, the signal position and the status survive a reset, so a scripted failure
    // counts from the open and the capture signal does not start again.
    produced_ = consumed_ = 0;
    // Input needs a new start after a reset.
    running_ = dir_ == Direction::Output;
    anchor_ = Clock::now();
    anchorFrames_ = 0;
  }

  void pause(bool paused) override {
    vekthread::MutexLock lock(mu_);
    // Settles the time up to now under the old state; the new anchor below then keeps paused time
    // out of the count.
    Advance();
    paused_ = paused;
    if (config_.pacing == Pacing::ManualClock) PlayCredit();
    anchor_ = Clock::now();
    anchorFrames_ = dir_ == Direction::Output ? played_ : produced_;
  }

  // Manual clock: `frames` of device time pass.
  void Tick(std::uint32_t frames) {
    vekthread::MutexLock lock(mu_);
    if (config_.pacing != Pacing::ManualClock || status_ != IoStatus::Ok)
      return;
    if (dir_ == Direction::Output) {
      // Credit builds up even when paused or out of data, and PlayCredit spends it later.
      credit_ += frames;
      PlayCredit();
    } else if (running_) {
      Produce(frames);
    }
    cv_.notify_all();
  }

 private:
  // Input: captures up to `frames` frames, fewer where a scripted failure
  // ends the stream.
  void Produce(std::uint64_t frames) REQUIRES(mu_) {
    if (config_.failAfterBytes) {
      // The inner min stops the unsigned subtraction from wrapping once the limit is passed.
      const std::uint64_t left =
          config_.failAfterBytes -
          std::min(config_.failAfterBytes, producedBytes_);
      // Rounds up to whole frames so that the limit can be reached: 10 bytes left with 4-byte
      // frames allow 3 frames, or 12 bytes. The status changes later, when read hands those bytes
      // out.
      frames = std::min(frames, (left + block_ - 1) / block_);
    }
    produced_ += frames;
    producedBytes_ += frames * block_;
  }

  void CheckFailure(std::uint64_t bytes) REQUIRES(mu_) {
    // Zero means no scripted failure.
    if (config_.failAfterBytes && bytes >= config_.failAfterBytes)
      status_ = config_.vanish ? IoStatus::Gone : IoStatus::Failed;
  }

  bool Ready() const REQUIRES(mu_) {
    if (dir_ == Direction::Output)
      return config_.pacing == Pacing::Unpaced ||
             written_ - played_ < config_.ringFrames;
    return running_ && produced_ > consumed_;
  }

  // Moves the real-time clock on to now.
  void Advance() REQUIRES(mu_) {
    if (config_.pacing != Pacing::RealTime || status_ != IoStatus::Ok ||
        paused_)
      return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             Clock::now() - anchor_)
                             .count();
    // Counting from the anchor, not from the last call, keeps rounding losses from adding up. At
    // 44100 Hz, 10000 microseconds give 441 frames.
    const std::uint64_t due =
        anchorFrames_ + std::uint64_t(elapsed) * rate_ / 1000000;
    if (dir_ == Direction::Output) {
      // Output stops at the last frame written, while input below has no such cap: unread frames
      // may exceed the ring size.
      if (due > played_) Play(std::min(due, written_) - played_);
    } else if (running_ && due > produced_) {
      Produce(due - produced_);
    }
  }

  // Manual clock: device time that passed while nothing was there to play
  // plays the next frames written, so a test need not race the writer.
  void PlayCredit() REQUIRES(mu_) {
    if (paused_) return;
    const std::uint64_t before = played_;
    Play(std::min(credit_, written_ - played_));
    // Subtracts what really played, since Play may cut the count short. With 500 credited and 200
    // queued, 200 play and 300 wait for the next write.
    credit_ -= played_ - before;
  }

  void Play(std::uint64_t frames) REQUIRES(mu_) {
    if (config_.failAfterBytes) {
      const std::uint64_t left =
          (config_.failAfterBytes -
           std::min(config_.failAfterBytes, playedBytes_) + block_ - 1) /
          block_;
      frames = std::min(frames, left);
    }
    if (frames == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(frames * block_);
    if (config_.keepPlayedBytes) {
      // Taken while mu_ is held, which is the lock order every stream follows.
      vekthread::MutexLock dataLock(G().dataMu);
      G().played.insert(G().played.end(), pending_.begin(),
                        pending_.begin() + bytes);
      if (G().playedFile != nullptr) {
        for (auto it = pending_.begin(); it != pending_.begin() + bytes; ++it)
          std::fputc(*it, G().playedFile);
        // Flushed at once: the program may end by a signal.
        std::fflush(G().playedFile);
      }
    }
    // When played bytes are not kept the queue is empty though the counters move, and stepping an
    // iterator by bytes would pass its end.
    if (!pending_.empty())
      pending_.erase(pending_.begin(), pending_.begin() + bytes);
    played_ += frames;
    playedBytes_ += bytes;
    CheckFailure(playedBytes_);
  }

  const Direction dir_;
  const unsigned block_;
  const unsigned bits_;
  const std::uint64_t rate_;
  // The stream's own copy, so configuring the device again affects later opens, not this one.
  VirtualDeviceConfig config_;

  vekthread::Mutex mu_;
  std::condition_variable cv_;
  bool woken_ GUARDED_BY(mu_) = false;
  bool paused_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // input: started; output: unused
  IoStatus status_ GUARDED_BY(mu_) = IoStatus::Ok;
  // With anchorFrames_, fixes the real-time position: that many frames at this instant, plus
  // elapsed time at the rate. The two must change together.
  Clock::time_point anchor_ GUARDED_BY(mu_) = Clock::now();
  std::uint64_t anchorFrames_ GUARDED_BY(mu_) = 0;
  // Output: frames written and played since reset, bytes not yet played.
  std::deque<char> pending_ GUARDED_BY(mu_);
  std::uint64_t written_ GUARDED_BY(mu_) = 0;
  std::uint64_t played_ GUARDED_BY(mu_) = 0;
  std::uint64_t playedBytes_ GUARDED_BY(mu_) = 0;
  std::uint64_t credit_ GUARDED_BY(mu_) = 0;
  // Input: frames captured and handed out since reset; bytes since open.
  std::uint64_t produced_ GUARDED_BY(mu_) = 0;
  std::uint64_t consumed_ GUARDED_BY(mu_) = 0;
  // Counts bytes both delivered and discarded.
  std::uint64_t signalPos_ GUARDED_BY(mu_) = 0;
  std::uint64_t producedBytes_ GUARDED_BY(mu_) = 0;
};

class VirtualDevice final : public Backend {
 public:
  const char* name() const override { return "virtual"; }

  MMRESULT queryFormat(Direction, const WAVEFORMATEX& format) override {
    return Accepts(Config(), format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    VirtualDeviceConfig config = Config();
    // The format is judged first, so a refused format gives WAVERR_BADFORMAT even when opens are
    // set to fail.
    if (!Accepts(config, format)) return WAVERR_BADFORMAT;
    if (config.failOpen) return MMSYSERR_ALLOCATED;
    // Built before the configuration is moved into the stream.
    const std::string account =
        std::string("virtual: ") +
        (config.pacing == VirtualDeviceConfig::Pacing::Unpaced ? "unpaced"
         : config.pacing == VirtualDeviceConfig::Pacing::ManualClock
             ? "manual clock"
             : "real time") +
        ", ring " + std::to_string(config.ringFrames) + " frames";
    stream = std::make_unique<VirtualStream>(dir, format, std::move(config));
    stream->account = account;
    return MMSYSERR_NOERROR;
  }

 private:
  static VirtualDeviceConfig Config() {
    // Returns a copy, so the lock is released before the caller uses the settings.
    vekthread::MutexLock lock(G().dataMu);
    return G().config;
  }
  // The test's predicate runs with no lock held.
  static bool Accepts(const VirtualDeviceConfig& config,
                      const WAVEFORMATEX& format) {
    if (config.refuseAllFormats) return false;
    return !config.acceptFormat || config.acceptFormat(format);
  }
};

}  // namespace

Backend* VirtualBackend() {
  static VirtualDevice device;
  return &device;
}

}  // namespace vekwin32::wave

namespace vekwin32::testing {

void ConfigureVirtualDevice(const VirtualDeviceConfig& config) {
  vekthread::MutexLock lock(wave::G().dataMu);
  wave::G().config = config;
}

void ResetVirtualDevice() {
  vekthread::MutexLock lock(wave::G().dataMu);
  // Settings taken from the environment go too, but the played file and the tone stay, as do the
  // copies held by open streams.
  wave::G().config = VirtualDeviceConfig{};
  wave::G().played.clear();
  wave::G().captured = 0;
  wave::G().dropped = 0;
}

std::vector<char> VirtualPlayedBytes() {
  vekthread::MutexLock lock(wave::G().dataMu);
  return wave::G().played;
}

std::uint64_t VirtualCapturedBytes() {
  vekthread::MutexLock lock(wave::G().dataMu);
  return wave::G().captured;
}

std::uint64_t VirtualDroppedBytes() {
  vekthread::MutexLock lock(wave::G().dataMu);
  return wave::G().dropped;
}

void AdvanceVirtualClock(std::uint32_t frames) {
  // Held across all the ticks, so no stream can be destroyed while the loop uses it.
  vekthread::MutexLock lock(wave::G().streamsMu);
  for (auto* s : wave::G().streams) s->Tick(frames);
}

unsigned VirtualOpenDeviceCount() {
  // Streams register when constructed and leave when destroyed, so one still owned by the program
  // counts as open.
  vekthread::MutexLock lock(wave::G().streamsMu);
  return static_cast<unsigned>(wave::G().streams.size());
}

}  // namespace vekwin32::testing
