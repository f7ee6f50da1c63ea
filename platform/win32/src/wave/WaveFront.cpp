// waveOut* / waveIn*: handles, argument and format checks, the header life
// cycle on the callers' side and result codes, written once for every
// backend. The service threads that move the data are in WaveOutput.cpp and
// WaveInput.cpp (WaveService.h).
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "WaveService.h"
#include "vekwin32/WaveDevice.h"

namespace vekwin32::wave {
namespace {

// ---- handles -------------------------------------------------------------
// Devices live in the process's handle table: its values never name a later
// device, and its reuse rule is the one for every handle.

ObjectKind KindOf(Direction dir) {
  return dir == Direction::Output ? ObjectKind::WaveOut : ObjectKind::WaveIn;
}

// Null for a closed device, the other direction's device, a kernel object
// or a value that never was a handle.
std::shared_ptr<Device> Lookup(void* handle, Direction dir) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->Kind() != KindOf(dir)) return nullptr;
  return std::static_pointer_cast<Device>(object);
}

// How every device ends on the callers' side, after a close or an open
// whose service thread did not start: the service thread, which closes the
// stream and delivers the close message, is awaited; a stream it never
// served is closed here; the handle goes last.
void Retire(Device& d) {
  if (d.service.joinable()) d.service.join();
  {
    vekthread::MutexLock lock(d.streamMu);
    d.stream.reset();
  }
  RemoveHandle(d.handle);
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

// The open's flags, device id and format pointer.
MMRESULT CheckOpenArgs(UINT deviceId, const WAVEFORMATEX* format, DWORD flags) {
  constexpr DWORD known = WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED |
                          WAVE_FORMAT_DIRECT | CALLBACK_TYPEMASK;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (!format) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// A function callback needs its address; window, thread and event
// callbacks are not offered.
MMRESULT CheckCallback(DWORD_PTR callback, DWORD flags) {
  const DWORD type = flags & CALLBACK_TYPEMASK;
  if (type == CALLBACK_FUNCTION)
    return callback == 0 ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
  return type == CALLBACK_NULL ? MMSYSERR_NOERROR : MMSYSERR_NOTSUPPORTED;
}

// ---- operations shared by both directions ------------------------------

// The device for an open that passed its checks; its stream is not open.
std::shared_ptr<Device> MakeDevice(Direction dir, const WAVEFORMATEX& format,
                                   DWORD_PTR callback, DWORD_PTR instance,
                                   DWORD flags) {
  auto d = std::make_shared<Device>(dir);
  d->format = format;
  d->format.cbSize = 0;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION)
    d->callback = reinterpret_cast<LPWAVECALLBACK>(callback);
  d->instance = instance;
  return d;
}

MMRESULT Open(Direction dir, void** out, UINT deviceId,
              const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  if (MMRESULT r = CheckOpenArgs(deviceId, format, flags)) return r;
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
  if (MMRESULT r = CheckCallback(callback, flags)) return r;

  std::shared_ptr<Device> d =
      MakeDevice(dir, *format, callback, instance, flags);
  // Taken before the device opens: a table without room refuses the open
  // with the device untouched.
  HandleReservation slot;
  if (!slot.Ok()) return MMSYSERR_NOMEM;
  if (MMRESULT r = OpenStream(backend, dir, d->format, d->stream)) return r;
  NoteOpenedDevice(dir, d->format, *d->stream);
  OpenFailure().clear();  // a backend tried first may have left one
  d->reusePosition = dir == Direction::Output && d->stream->wakeFrames() > 0;
  d->handle = slot.Fill(d);
  try {
    d->service = std::thread([raw = d.get()] { Serve(*raw); });
  } catch (const std::exception&) {
    Retire(*d);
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
  Retire(*d);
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

}  // namespace vekwin32::wave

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
