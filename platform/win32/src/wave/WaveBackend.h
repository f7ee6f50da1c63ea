// The device seam behind waveOut* / waveIn*: one small interface that the
// sound-server client, the ALSA device and the virtual test device
// implement, one file each.
//
// What the front (WaveFront.cpp) has already guaranteed before a backend is
// called, so backends need not check it again:
// - the format is PCM with 1..kMaxChannels channels, 8/16/24/32 bits,
//   a non-zero rate, and nBlockAlign / nAvgBytesPerSec consistent with them,
//   or (output only) the same with 32-bit IEEE float (WAVE_FORMAT_IEEE_FLOAT);
// - frame counts are whole frames (nBlockAlign bytes each) and data pointers
//   are valid for that many frames; an output write's frames stay valid and
//   unchanged until position() has passed them or reset() or the stream's
//   end comes (the client's header goes back only then; after a failure the
//   front hands everything back, and the stream reads nothing more);
// - a stream is driven by one thread (the device's service thread); callers
//   only ask position() (serialised by the front) and wake(), from any
//   thread, so a stream synchronises its own state.
//
// Thread contract: no backend call blocks except wait().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vekwin32/WinWave.h"

namespace vekwin32::wave {

constexpr unsigned kMaxChannels = 32;

// What a backend may assume of its clients: none keeps more than this in
// flight, written and not yet handed back (the stream engine's ring of 8
// headers, kRingSize x kBufferBytes there). A stream that takes this much never
// keeps a client waiting for room; a client may keep far less queued, so
// nothing may wait for this much to arrive before it plays.
constexpr std::uint64_t kClientRingBytes = 8 * 32768;

enum class Direction { Output, Input };

// Outcome of a stream operation. Anything but Ok and Again ends the stream:
// the front hands every queued buffer back and plays or records no more.
enum class IoStatus {
  Ok,
  Failed,  // unrecoverable I/O error (EIO, EBADFD and the like)
  Gone,    // the device disappeared (ENODEV)
};

class Stream {
 public:
  virtual ~Stream() = default;

  // Input: begin capturing. Output streams start by themselves once data
  // has been written; for them this is a no-op returning Ok.
  virtual IoStatus start() = 0;

  // Output: hand up to `frames` frames to the device without blocking;
  // `accepted` receives how many it took (0 when the device is full).
  virtual IoStatus write(const char* data, std::uint64_t frames,
                         std::uint64_t& accepted) = 0;

  // Input: take up to `frames` captured frames without blocking into `data`,
  // or discard them when `data` is null; `got` receives the count.
  virtual IoStatus read(char* data, std::uint64_t frames,
                        std::uint64_t& got) = 0;

  // Frames the device has played (output) or captured (input) since open or
  // the last reset(), latency included. Callers clamp it to be monotonic.
  virtual std::uint64_t position() = 0;

  // Block until the stream can make progress (output: room to write, when
  // `forIo`; input: frames to read, when `forIo`), the time-out passes
  // (milliseconds, -1 = none), or wake() is called. An output stream that
  // holds frames not yet started starts them before it blocks, so the tail
  // of a stream plays out. An input stream that gathers() may, given a
  // time-out, take in what arrives until then instead of returning on the
  // first frames. An output stream whose last frame waits for the device to
  // confirm that it was heard may wait past the time-out for that, within a
  // bound of its own. Spurious returns are allowed.
  virtual IoStatus wait(bool forIo, int timeoutMs) = 0;

  // Output: frames of play within which a wait(true, ...) after a write
  // that the stream took only in part returns by itself; 0 when it makes
  // no such promise (the front then wakes for every header and write).
  virtual std::uint64_t wakeFrames() const { return 0; }

  // Output: frames the stream must still hold queued at any moment to play
  // on without a gap. Non-zero promises that write() takes everything up to
  // well past the client's ring and that the stream wakes no one by itself
  // while it holds more than this: the front then sleeps past the ends of
  // as many headers as keep it above this floor, hands them back in one
  // batch, and is woken by writes only once the client has refilled them.
  // 0: the front wakes for every header and write.
  virtual std::uint64_t floorFrames() const { return 0; }

  // Input: whether wait() gathers until the time-out it is given; the front
  // then gives it the time its front header needs to fill.
  virtual bool gathers() const { return false; }

  // Make the current or next wait() return at once. Any thread.
  virtual void wake() = 0;

  // Discard everything pending, stop, and count the position from 0 again.
  // Output plays on when written to; input captures again after start().
  virtual void reset() = 0;

  // Output only: hold or resume play-out. Best effort.
  virtual void pause(bool paused) = 0;

  // Set by the backend when it opens the stream: its own account of the
  // device reached and its buffer, for DescribeOpenedWaveDevice ("alsa: PCM
  // 'default', ring 8192 frames in 4 periods").
  std::string account;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  // MMSYSERR_NOERROR, WAVERR_BADFORMAT, or a "no device" code. Opens
  // nothing that outlives the call.
  virtual MMRESULT queryFormat(Direction dir, const WAVEFORMATEX& format) = 0;
  virtual MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                        std::unique_ptr<Stream>& stream) = 0;
};

// Why the open or format query under way on this thread fails, in a user's
// words and naming the device ("unknown device 'typo'"); a backend gives it
// beside the result. The front clears it as an open begins and once one
// succeeds (vekwin32::GetLastWaveDeviceError reads it).
void NoteOpenFailure(std::string reason);

// The ALSA PCM that WAVE_MAPPER opens through the ALSA backend: the host's
// setting (WaveDevice.h), else VEK_ALSA_PCM, else "default". Any thread.
std::string MappedPcmName();

// Whether the host or VEK_ALSA_PCM named a PCM for WAVE_MAPPER.
bool PcmNamed();

// The server sink or source the host named for WAVE_MAPPER; "" for the
// server's default. Any thread.
std::string ServerDeviceName();

// Keeps the description of a stream just opened, for
// DescribeOpenedWaveDevice. Any thread.
void NoteOpenedDevice(Direction dir, const WAVEFORMATEX& format,
                      const Stream& stream);

// Opens a stream of `format` through `backend`: as asked, but input at very
// low rates, which is taken at a multiple of the rate (WaveLowRate.cpp).
MMRESULT OpenStream(Backend& backend, Direction dir, const WAVEFORMATEX& format,
                    std::unique_ptr<Stream>& stream);

Backend* AlsaBackend();
Backend* PulseBackend();
Backend* VirtualBackend();

// The backend that the next open uses: the one selected through the test
// interface, else VEK_WAVE_BACKEND from the environment, else the automatic
// choice ("auto"): ALSA when a PCM is named, else the sound server natively
// when one answers, else ALSA's default PCM.
Backend& CurrentBackend();

}  // namespace vekwin32::wave
