// ALSA device: PCM "default" for playback and capture (a sound server when
// one runs), or the PCM the host chose (WaveDevice.h) or VEK_ALSA_PCM names.
//
// Playback holds time, not bytes: clients keep kClientRingBytes in flight
// (the stream engine more, in time, above 48 kHz 16-bit stereo), so
// the ring holds half of those bytes, in two periods, within 150 ms and
// 1.5 s. The service thread wakes once a period has played and refills it
// from the buffers the ring did not take; a returned buffer thus has half
// the bytes in flight, queued, to be refilled in. The floor keeps a
// server's graph fed at high byte rates, where that half would be a few
// milliseconds. Capture keeps 1.5 s in 4 periods.
//
// A sound server that mixes in whole quanta (PipeWire) keeps back the last
// partial quantum of a stream that nobody drains, and reports its delay as
// standing still. When the writer has run dry and the ring is about to, it
// gets silence after its last frame (never before it), which carries that
// tail through; positions count the client's frames only.
//
// Position = frames handed to the device - snd_pcm_delay, so it follows what
// was heard. Other threads than the service thread are answered from the
// last such reading and the clock while the device runs. After an underrun
// everything written has been played; the next write prepares the PCM again
// and play goes on.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlsaLoader.h"
#include "ThreadAnnotations.h"
#include "WaveBackend.h"
#include "vekwin32/VirtualAudio.h"

namespace vekwin32::wave {
namespace {

constexpr unsigned kRingMicroseconds = 1500000;
constexpr unsigned kMinOutputMicroseconds = 150000;
constexpr unsigned kOutputPeriods = 2;
// A dry writer's ring holding this little gets as much silence after it:
// more than a server's quantum (at most 2048 frames at 44.1 kHz by
// default), and little enough that a client this late has lost its margin
// anyway.
constexpr unsigned kTailMicroseconds = 60000;
// A tail that stands still this long while the writer is dry gets more.
constexpr std::chrono::milliseconds kTailStall{60};
// A writer dry for less than this is between buffers, not at its end: at a
// high byte rate one buffer holds less than a tail, and silence after the
// first, before the second comes, would be a gap in the sound.
constexpr std::chrono::milliseconds kDryGrace{20};
// Capture hands its data over in fewer, larger periods: each costs the
// server, its client thread and ours a round, and nothing waits on capture
// for less than a period (the position counts what is ready to be read).
constexpr unsigned kInputPeriods = 4;
// Far above any period and any start-up delay of a sound server's stream.
constexpr std::chrono::seconds kStallLimit{4};
// How long a position answer of a playing device is carried on by the clock
// for callers other than the service thread: a few of a display's ticks.
constexpr std::chrono::milliseconds kCarryFor{250};
// Far below a period, so a capture that has data by then loses no time.
constexpr int kEmptyReadyNapMs = 5;

snd_pcm_format_t AlsaFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return SND_PCM_FORMAT_FLOAT_LE;
  switch (f.wBitsPerSample) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    default:
      return SND_PCM_FORMAT_S32_LE;
  }
}

snd_pcm_stream_t AlsaDirection(Direction dir) {
  return dir == Direction::Output ? SND_PCM_STREAM_PLAYBACK
                                  : SND_PCM_STREAM_CAPTURE;
}

// The result for a PCM that would not open, with its reason for the user.
MMRESULT OpenError(int err, const std::string& pcm) {
  const std::string quoted = "'" + pcm + "'";
  switch (-err) {
    case ENOENT:
      NoteOpenFailure("unknown device " + quoted);
      break;
    case EBUSY:
      NoteOpenFailure("device " + quoted + " is in use by another program");
      break;
    case EACCES:
    case EPERM:
      NoteOpenFailure("no permission to use device " + quoted);
      break;
    case ENODEV:
    case ENXIO:
      NoteOpenFailure("device " + quoted + " is not there");
      break;
    default: {
      // It follows the device's name inside a sentence.
      std::string why = std::strerror(-err);
      if (!why.empty())
        why[0] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
      NoteOpenFailure("device " + quoted + ": " + why);
    }
  }
  return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
}

IoStatus Fatal(long err) {
  return err == -ENODEV ? IoStatus::Gone : IoStatus::Failed;
}

// An open PCM, closed with its owner: an open that fails half-way, a format
// query and a stream all end a PCM the same way.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { Alsa().snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Zeroed room for one of alsa-lib's opaque parameter blocks, whose size
// only the loaded library knows.
class ParamBlock {
 public:
  explicit ParamBlock(std::size_t bytes)
      : storage_(bytes / sizeof(std::max_align_t) + 1) {}
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(storage_.data());
  }

 private:
  std::vector<std::max_align_t> storage_;
};

std::uint64_t FramesOf(const WAVEFORMATEX& f, unsigned microseconds) {
  return (std::uint64_t{f.nSamplesPerSec} * microseconds + 999999) / 1000000;
}

// The playback ring: half the bytes a client keeps in flight, within
// kMinOutputMicroseconds and kRingMicroseconds.
snd_pcm_uframes_t OutputFrames(const WAVEFORMATEX& f) {
  const std::uint64_t half = kClientRingBytes / f.nBlockAlign / 2;
  return static_cast<snd_pcm_uframes_t>(
      std::clamp(half,
                 std::max<std::uint64_t>(2 * kOutputPeriods,
                                         FramesOf(f, kMinOutputMicroseconds)),
                 FramesOf(f, kRingMicroseconds)));
}

// The playback ring the last ALSA open negotiated (test interface).
std::atomic<std::uint64_t> lastOutputRing{0};

// Restricts hw to the format; false when the device cannot take it.
bool Restrict(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const WAVEFORMATEX& f) {
  return Alsa().snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         Alsa().snd_pcm_hw_params_set_access(
             pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         Alsa().snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(f)) >= 0 &&
         Alsa().snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) >= 0 &&
         // The exact rate; the plugins may convert to reach it.
         Alsa().snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) >= 0;
}

class AlsaStream final : public Stream {
 public:
  // `wakeAfter`: avail_min.
  AlsaStream(Direction dir, Pcm pcm, int wakeFd, unsigned block, unsigned rate,
             snd_pcm_uframes_t wakeAfter, bool unsigned8)
      : dir_(dir),
        pcm_(std::move(pcm)),
        wakeFd_(wakeFd),
        block_(block),
        rate_(rate),
        wakeAfter_(wakeAfter),
        tailFrames_(std::uint64_t{rate} * kTailMicroseconds / 1000000 + 1),
        silence_(unsigned8 ? '\x80' : '\0') {
    if (dir == Direction::Input) scratch_.resize(wakeAfter * block);
  }

  // The PCM closes after this, with pcm_: a device found gone is not asked
  // to drop what it holds.
  ~AlsaStream() override {
    if (broken_ == IoStatus::Ok) Alsa().snd_pcm_drop(pcm());
    close(wakeFd_);
  }

  IoStatus start() override {
    vekthread::MutexLock lock(mu_);
    if (dir_ == Direction::Output || started_) return IoStatus::Ok;
    int err = Alsa().snd_pcm_start(pcm());
    if (err < 0 && !Recover(err)) return Fatal(err);
    if (err < 0 && (err = Alsa().snd_pcm_start(pcm())) < 0) return Fatal(err);
    started_ = true;
    return IoStatus::Ok;
  }

  IoStatus write(const char* data, std::uint64_t frames,
                 std::uint64_t& accepted) override {
    vekthread::MutexLock lock(mu_);
    serviceThread_ = std::this_thread::get_id();
    accepted = 0;
    // A device found gone is not asked again: a server that stopped
    // answering could block the call.
    if (broken_ != IoStatus::Ok) return broken_;
    // The stall clock starts when frames begin to wait, not at the open.
    if (lastPosition_ >= written_)
      lastProgress_ = std::chrono::steady_clock::now();
    const IoStatus status = Transfer(
        [&] { return Alsa().snd_pcm_writei(pcm(), data, frames); }, accepted);
    written_ += accepted;
    if (accepted > 0) tailed_ = dry_ = false;
    return status;
  }

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override {
    vekthread::MutexLock lock(mu_);
    got = 0;
    if (!started_) return IoStatus::Ok;
    char* target = data ? data : scratch_.data();
    if (!data)
      frames = std::min<std::uint64_t>(frames, scratch_.size() / block_);
    const IoStatus status = Transfer(
        [&] { return Alsa().snd_pcm_readi(pcm(), target, frames); }, got);
    read_ += got;
    readyButEmpty_ = pcmReady_ && got == 0;
    pcmReady_ = false;
    return status;
  }

  std::uint64_t position() override {
    vekthread::MutexLock lock(mu_);
    // The service thread's answer decides which buffers come back: it asks
    // the device. Everyone else gets the last answer carried on by the
    // clock while it is recent; never past what the device was given, so a
    // buffer that comes back early on such an answer is already the
    // device's.
    if (std::this_thread::get_id() != serviceThread_ && timed_) {
      const auto now = std::chrono::steady_clock::now();
      if (now - timedAt_ < kCarryFor) {
        const auto played =
            std::chrono::duration_cast<std::chrono::microseconds>(now -
                                                                  timedAt_)
                .count() *
            std::uint64_t{rate_} / 1000000;
        return std::min(written_, timedPosition_ + played);
      }
    }
    return Position();
  }

  IoStatus wait(bool forIo, int timeoutMs) override {
    vekthread::MutexLock lock(mu_);
    serviceThread_ = std::this_thread::get_id();
    if (Alsa().snd_pcm_state(pcm()) == SND_PCM_STATE_DISCONNECTED)
      broken_ = IoStatus::Gone;
    if (broken_ != IoStatus::Ok) return broken_;
    if (dir_ == Direction::Output && !forIo &&
        Alsa().snd_pcm_state(pcm()) == SND_PCM_STATE_PREPARED) {
      // Below the start threshold and nothing more to come for now: play
      // what we have rather than keep it back.
      snd_pcm_sframes_t delay = 0;
      if (Alsa().snd_pcm_delay(pcm(), &delay) == 0 && delay > 0)
        Alsa().snd_pcm_start(pcm());
    }
    if (dir_ == Direction::Output && !forIo) timeoutMs = CarryTail(timeoutMs);
    fds_.resize(1);
    fds_[0] = {wakeFd_, POLLIN, 0};
    int pcmCount = 0;
    // A sound server's capture plugin reports its descriptor ready while the
    // stream is still connecting, with nothing to read: asked again at once
    // it would spin until the first audio arrives. Nap briefly instead
    // (wake() still ends the nap).
    if (readyButEmpty_ && dir_ == Direction::Input) {
      readyButEmpty_ = false;
      forIo = false;
      if (timeoutMs < 0 || timeoutMs > kEmptyReadyNapMs)
        timeoutMs = kEmptyReadyNapMs;
    }
    if (forIo) {
      pcmCount = Alsa().snd_pcm_poll_descriptors_count(pcm());
      if (pcmCount > 0) {
        fds_.resize(1 + static_cast<std::size_t>(pcmCount));
        pcmCount = Alsa().snd_pcm_poll_descriptors(
            pcm(), fds_.data() + 1, static_cast<unsigned>(pcmCount));
        if (pcmCount < 0) pcmCount = 0;
        fds_.resize(1 + static_cast<std::size_t>(pcmCount));
      }
    }
    lock.Unlock();
    const int n = poll(fds_.data(), fds_.size(), timeoutMs);
    lock.Lock();
    if (n <= 0)
      return IoStatus::Ok;  // time-out, or a signal: the caller looks again
    if (fds_[0].revents & POLLIN) {
      std::uint64_t count;
      if (::read(wakeFd_, &count, sizeof count) < 0) {
        // nonblocking and drained by someone else: nothing to do
      }
    }
    // Whatever the plugin makes of it: its descriptor woke us.
    pcmReady_ = std::any_of(fds_.begin() + 1, fds_.end(),
                            [](const pollfd& p) { return p.revents != 0; });
    if (pcmCount > 0) {
      unsigned short revents = 0;
      Alsa().snd_pcm_poll_descriptors_revents(
          pcm(), fds_.data() + 1, static_cast<unsigned>(pcmCount), &revents);
      if ((revents & (POLLERR | POLLNVAL)) &&
          Alsa().snd_pcm_state(pcm()) == SND_PCM_STATE_DISCONNECTED)
        return IoStatus::Gone;
    }
    return IoStatus::Ok;
  }

  // A full ring signals its descriptor once the device has played on by
  // avail_min.
  std::uint64_t wakeFrames() const override {
    return dir_ == Direction::Output ? wakeAfter_ : 0;
  }

  void wake() override {
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // The counter is saturated only if nobody has read it: a wake-up is
      // already pending.
    }
  }

  void reset() override {
    vekthread::MutexLock lock(mu_);
    if (broken_ == IoStatus::Ok) {
      Alsa().snd_pcm_drop(pcm());
      Alsa().snd_pcm_prepare(pcm());
    }
    written_ = read_ = lastPosition_ = 0;
    padded_ = padBehind_ = held_ = 0;
    pads_.clear();
    tailed_ = dry_ = false;
    timed_ = false;
    lastProgress_ = std::chrono::steady_clock::now();
    started_ = false;
  }

  void pause(bool paused) override {
    vekthread::MutexLock lock(mu_);
    const snd_pcm_state_t state = Alsa().snd_pcm_state(pcm());
    if ((paused && state == SND_PCM_STATE_RUNNING) ||
        (!paused && state == SND_PCM_STATE_PAUSED))
      Alsa().snd_pcm_pause(pcm(), paused ? 1 : 0);
    timed_ = false;
    lastProgress_ = std::chrono::steady_clock::now();
  }

 private:
  snd_pcm_t* pcm() const { return pcm_.get(); }

  std::uint64_t Position() REQUIRES(mu_) {
    timed_ = false;
    if (broken_ != IoStatus::Ok)
      return dir_ == Direction::Input ? read_ : lastPosition_;
    if (dir_ == Direction::Input) {
      const snd_pcm_sframes_t avail =
          started_ ? Alsa().snd_pcm_avail(pcm()) : 0;
      return read_ + static_cast<std::uint64_t>(avail > 0 ? avail : 0);
    }
    const snd_pcm_state_t state = Alsa().snd_pcm_state(pcm());
    if (state == SND_PCM_STATE_XRUN) {
      held_ = 0;
      return written_;  // ran dry: all of it was played
    }
    snd_pcm_sframes_t delay = 0;
    if (const int err = Alsa().snd_pcm_delay(pcm(), &delay); err < 0) {
      // Not a state the next write recovers from: the device is gone, and
      // the position will never reach the frames still queued.
      // (Before it starts a server's plugin has no delay to give.)
      if (state == SND_PCM_STATE_RUNNING && err != -EPIPE && err != -ESTRPIPE &&
          err != -EAGAIN)
        broken_ = Fatal(err);
      NoteProgress(lastPosition_, state);
      return lastPosition_;
    }
    if (delay < 0) delay = 0;
    const std::uint64_t sent = written_ + padded_;
    held_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(delay), sent);
    const std::uint64_t position =
        std::min(ClientFrames(sent - held_), written_);
    // A running device with audio queued moves on within a period. One whose
    // position stands still for seconds (a sound server that died while its
    // plugin still answers with the last delay) would keep every buffer for
    // ever: count it as gone, so the buffers come back.
    NoteProgress(position, state);
    lastPosition_ = position;
    timed_ = state == SND_PCM_STATE_RUNNING && position < written_;
    timedAt_ = std::chrono::steady_clock::now();
    timedPosition_ = position;
    return lastPosition_;
  }

  // The client's frames among the first `device` frames the PCM was given:
  // the silence of the tails before them left out.
  std::uint64_t ClientFrames(std::uint64_t device) REQUIRES(mu_) {
    while (!pads_.empty() &&
           pads_.front().at + pads_.front().frames <= device) {
      padBehind_ += pads_.front().frames;
      pads_.erase(pads_.begin());
    }
    std::uint64_t pad = padBehind_;
    for (const Pad& p : pads_)
      if (device > p.at) pad += std::min(device - p.at, p.frames);
    return device - pad;
  }

  // Output, the writer dry: silence after the last frame once the ring holds
  // no more than a tail (or the tail stands still), so a server that plays
  // whole quanta plays it out. Returns the time-out to wait with: no later
  // than when the ring is down to a tail.
  int CarryTail(int timeoutMs) REQUIRES(mu_) {
    if (broken_ != IoStatus::Ok ||
        Alsa().snd_pcm_state(pcm()) != SND_PCM_STATE_RUNNING)
      return timeoutMs;
    const std::uint64_t position = Position();
    if (position >= written_) return timeoutMs;
    const auto now = std::chrono::steady_clock::now();
    if (!dry_) drySince_ = now;
    if (!dry_ || position != tailSeen_) {
      dry_ = true;
      tailSeen_ = position;
      tailStill_ = now;
    }
    const bool still =
        now - tailStill_ >= kTailStall && now - tailAt_ >= kTailStall;
    const bool settled = now - drySince_ >= kDryGrace;
    if ((held_ <= tailFrames_ && !tailed_ && settled) || still) {
      if (silent_.empty()) silent_.assign(tailFrames_ * block_, silence_);
      std::uint64_t accepted = 0;
      const std::uint64_t sent = written_ + padded_;
      const char* silence = silent_.data();
      Transfer(
          [&] { return Alsa().snd_pcm_writei(pcm(), silence, tailFrames_); },
          accepted);
      if (accepted > 0) {
        pads_.push_back({sent, accepted});
        padded_ += accepted;
      }
      tailed_ = true;
      tailAt_ = tailStill_ = now;
    }
    // Wake by the time the ring is down to a tail, and to see whether it
    // still moves.
    const auto stall = static_cast<int>(kTailStall.count());
    int wakeMs = stall;
    if (held_ > tailFrames_)
      wakeMs = std::min<int>(
          wakeMs, static_cast<int>((held_ - tailFrames_) * 1000 / rate_) + 1);
    else if (!tailed_ && !settled)
      wakeMs = std::min<int>(
          wakeMs, static_cast<int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          kDryGrace - (now - drySince_))
                          .count()) +
                      1);
    return timeoutMs < 0 ? wakeMs : std::min(timeoutMs, wakeMs);
  }

  // Frames written but not yet played, with a position that stands still
  // for seconds while the device is not paused: whatever the device says
  // (a running stream, or one that keeps failing to report its delay after
  // its server went away), it will never play them.
  void NoteProgress(std::uint64_t position, snd_pcm_state_t state)
      REQUIRES(mu_) {
    const auto now = std::chrono::steady_clock::now();
    if (position != lastPosition_ || position >= written_ ||
        state == SND_PCM_STATE_PAUSED)
      lastProgress_ = now;
    else if (now - lastProgress_ > kStallLimit)
      broken_ = IoStatus::Gone;
  }

  // One nonblocking transfer; underruns, overruns and suspends are
  // recovered and the transfer tried again (an overrun lost data, capture
  // goes on from now).
  template <class Io>
  IoStatus Transfer(Io io, std::uint64_t& count) REQUIRES(mu_) {
    count = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const snd_pcm_sframes_t r = io();
      if (r >= 0) {
        count = static_cast<std::uint64_t>(r);
        return IoStatus::Ok;
      }
      if (r == -EAGAIN) return IoStatus::Ok;
      if (!Recover(static_cast<int>(r))) return Fatal(r);
      if (dir_ == Direction::Input) {
        const int err = Alsa().snd_pcm_start(pcm());
        if (err < 0 && err != -EBADFD) return Fatal(err);
      }
    }
    return IoStatus::Ok;  // recovered but no progress yet: the caller waits and
                          // retries
  }

  // Underrun / overrun and suspend are recoverable; true when recovered.
  bool Recover(int err) REQUIRES(mu_) {
    if (err == -EPIPE) return Alsa().snd_pcm_prepare(pcm()) >= 0;
    if (err == -ESTRPIPE) {
      for (int i = 0; i < 200; ++i) {
        const int r = Alsa().snd_pcm_resume(pcm());
        if (r == 0) return true;
        if (r != -EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return Alsa().snd_pcm_prepare(pcm()) >= 0;
    }
    return false;
  }

  const Direction dir_;
  const Pcm pcm_;
  const int wakeFd_;
  const unsigned block_;
  const unsigned rate_;
  const snd_pcm_uframes_t wakeAfter_;  // avail_min
  const std::uint64_t tailFrames_;
  const char silence_;

  // Serialises alsa-lib calls on the PCM; not held across poll().
  vekthread::Mutex mu_;
  std::vector<pollfd> fds_;  // service thread only, filled and polled there
  std::vector<char> scratch_ GUARDED_BY(mu_);
  std::uint64_t written_ GUARDED_BY(mu_) = 0;
  std::uint64_t read_ GUARDED_BY(mu_) = 0;
  std::uint64_t lastPosition_ GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point lastProgress_ GUARDED_BY(mu_) =
      std::chrono::steady_clock::now();
  bool started_ GUARDED_BY(mu_) = false;
  // Output: the device's last answer while it played, and when it came.
  bool timed_ GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point timedAt_ GUARDED_BY(mu_){};
  std::uint64_t timedPosition_ GUARDED_BY(mu_) = 0;
  std::thread::id serviceThread_ GUARDED_BY(mu_){};  // the thread that waits
  // Input: the last wait found the device ready; the read after it found
  // nothing (both set by the service thread).
  bool pcmReady_ GUARDED_BY(mu_) = false;
  bool readyButEmpty_ GUARDED_BY(mu_) = false;
  // Set once the device is found gone.
  IoStatus broken_ GUARDED_BY(mu_) = IoStatus::Ok;
  // Output: the silence given after tails (device frame where each began,
  // and frames), the silence already played, and the frames the PCM held
  // at the last reading.
  struct Pad {
    std::uint64_t at, frames;
  };
  std::vector<Pad> pads_ GUARDED_BY(mu_);
  std::uint64_t padded_ GUARDED_BY(mu_) = 0;
  std::uint64_t padBehind_ GUARDED_BY(mu_) = 0;
  std::uint64_t held_ GUARDED_BY(mu_) = 0;
  std::vector<char> silent_ GUARDED_BY(mu_);
  // The writer has run dry since its last frames (since drySince_, and the
  // position stands at tailSeen_ since tailStill_); this dry spell got its
  // tail.
  bool dry_ GUARDED_BY(mu_) = false;
  bool tailed_ GUARDED_BY(mu_) = false;
  std::uint64_t tailSeen_ GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point tailAt_ GUARDED_BY(mu_){};
  std::chrono::steady_clock::time_point tailStill_ GUARDED_BY(mu_){};
  std::chrono::steady_clock::time_point drySince_ GUARDED_BY(mu_){};
};

class AlsaDevice final : public Backend {
 public:
  const char* name() const override { return "alsa"; }

  MMRESULT queryFormat(Direction dir, const WAVEFORMATEX& format) override {
    if (!LoadAlsa()) return MMSYSERR_NODRIVER;
    ParamBlock hwBlock(Alsa().snd_pcm_hw_params_sizeof());
    Pcm pcm;
    return OpenRestricted(dir, format, pcm, hwBlock.as<snd_pcm_hw_params_t>());
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!LoadAlsa()) return MMSYSERR_NODRIVER;
    ParamBlock hwBlock(Alsa().snd_pcm_hw_params_sizeof());
    snd_pcm_hw_params_t* hw = hwBlock.as<snd_pcm_hw_params_t>();
    Pcm pcm;
    if (const MMRESULT result = OpenRestricted(dir, format, pcm, hw))
      return result;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (!SetRing(dir, format, pcm.get(), hw, buffer, period))
      return WAVERR_BADFORMAT;
    if (!SetWakeAndStart(dir, pcm.get(), buffer, period))
      return MMSYSERR_NODRIVER;
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return MMSYSERR_NOMEM;
    if (dir == Direction::Output) lastOutputRing = buffer;
    stream = std::make_unique<AlsaStream>(
        dir, std::move(pcm), wakeFd, format.nBlockAlign, format.nSamplesPerSec,
        period, format.wBitsPerSample == 8);
    stream->account = "alsa: PCM '" + MappedPcmName() + "', ring " +
                      std::to_string(buffer) + " frames (" +
                      std::to_string(buffer * 1000 / format.nSamplesPerSec) +
                      " ms) in periods of " + std::to_string(period);
    return MMSYSERR_NOERROR;
  }

 private:
  // Opens the PCM into `pcm` and restricts `hw` (the caller's) to the
  // format.
  static MMRESULT OpenRestricted(Direction dir, const WAVEFORMATEX& format,
                                 Pcm& pcm, snd_pcm_hw_params_t* hw) {
    const std::string name = MappedPcmName();
    snd_pcm_t* opened = nullptr;
    const int err = Alsa().snd_pcm_open(&opened, name.c_str(),
                                        AlsaDirection(dir), SND_PCM_NONBLOCK);
    if (err < 0) return OpenError(err, name);
    pcm.reset(opened);
    return Restrict(opened, hw, format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
  }

  // The ring and its periods: input kRingMicroseconds in kInputPeriods,
  // output OutputFrames in kOutputPeriods; `buffer` and `period` receive
  // what the device granted.
  static bool SetRing(Direction dir, const WAVEFORMATEX& format, snd_pcm_t* pcm,
                      snd_pcm_hw_params_t* hw, snd_pcm_uframes_t& buffer,
                      snd_pcm_uframes_t& period) {
    if (dir == Direction::Input) {
      unsigned bufferTime = kRingMicroseconds;
      unsigned periodTime = kRingMicroseconds / kInputPeriods;
      Alsa().snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime,
                                                    nullptr);
      Alsa().snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime,
                                                    nullptr);
    } else {
      buffer = OutputFrames(format);
      period = buffer / kOutputPeriods;
      Alsa().snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
      Alsa().snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    }
    buffer = period = 0;
    return Alsa().snd_pcm_hw_params(pcm, hw) >= 0 &&
           Alsa().snd_pcm_hw_params_get_buffer_size(hw, &buffer) >= 0 &&
           Alsa().snd_pcm_hw_params_get_period_size(hw, &period, nullptr) >=
               0 &&
           period > 0;
  }

  static bool SetWakeAndStart(Direction dir, snd_pcm_t* pcm,
                              snd_pcm_uframes_t buffer,
                              snd_pcm_uframes_t period) {
    ParamBlock swBlock(Alsa().snd_pcm_sw_params_sizeof());
    snd_pcm_sw_params_t* sw = swBlock.as<snd_pcm_sw_params_t>();
    Alsa().snd_pcm_sw_params_current(pcm, sw);
    // Woken once a period has played (a sound server's plugin reports room
    // by the period, whatever avail_min says).
    Alsa().snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    // Output starts once the ring is full (or when the writer runs dry, see
    // wait()); input starts on request.
    Alsa().snd_pcm_sw_params_set_start_threshold(
        pcm, sw, dir == Direction::Output ? buffer : buffer * 2);
    return Alsa().snd_pcm_sw_params(pcm, sw) >= 0 &&
           Alsa().snd_pcm_prepare(pcm) >= 0;
  }
};

}  // namespace

Backend* AlsaBackend() {
  static AlsaDevice device;
  return &device;
}

}  // namespace vekwin32::wave

namespace vekwin32::testing {

std::uint64_t AlsaOutputRingFrames() { return wave::lastOutputRing.load(); }

}  // namespace vekwin32::testing
