// Playback engine: a worker fills the ring of eight buffers from the WAV file
// and hands them to the output device; the device's callback gives a count
// back to bufferSemaphore for every buffer played.
#include <cstring>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioErrorHandler.h"
#include "VEKMMediaAudioLevels.h"
#include "VEKMMediaAudioStreamImpl.h"

using namespace vekaudio_engine;

namespace {

// Fills one buffer. Returns the bytes placed, or -1 on a read failure. A
// looped fill wraps to the start of the data as often as needed; a wrap that
// yields no byte (no data, or data that cannot be read back) ends the fill
// short, so the caller sees the end of the data instead of spinning.
std::int32_t FillBuffer(VEKMMediaWavFile& file, char* buffer,
                        std::uint32_t capacity, std::uint32_t bytesPerFrame,
                        bool looped) {
  std::int32_t n = file.Read(buffer, capacity);
  if (n < 0) return -1;
  while (looped && static_cast<std::uint32_t>(n) < capacity) {
    // A partial frame at the end of the data is left out of a wrap, so the
    // frames after it stay aligned.
    if (bytesPerFrame) n -= static_cast<std::int32_t>(n % bytesPerFrame);
    if (file.Seek(0) != VEKAudioOK) break;
    const std::uint32_t start = static_cast<std::uint32_t>(n);
    const std::int32_t more = file.Read(buffer + start, capacity - start);
    if (more < 0) return -1;
    n += more;
    // Data shorter than one frame cannot fill anything: end as at the end of
    // the data rather than spin.
    if (static_cast<std::uint32_t>(more) < (bytesPerFrame ? bytesPerFrame : 1))
      break;
    std::uint32_t end = static_cast<std::uint32_t>(n);
    if (end == capacity) break;
    // The whole data now lies in the buffer from `start` on: repeat it there
    // instead of reading a short file again for every few frames, then go on
    // reading where the copies stopped.
    std::uint32_t cycle = end - start;
    if (bytesPerFrame) cycle -= cycle % bytesPerFrame;
    end = start + cycle;
    while (end < capacity) {
      const std::uint32_t room = capacity - end;
      const std::uint32_t copied = end - start < room ? end - start : room;
      std::memcpy(buffer + end, buffer + start, copied);
      end += copied;
    }
    n = static_cast<std::int32_t>(end);
    if (file.Seek((end - start) % cycle) != VEKAudioOK) return -1;
    break;
  }
  if (looped && bytesPerFrame)
    n -= static_cast<std::int32_t>(n % bytesPerFrame);
  return n;
}

enum class WaitResult { Buffer, Stop };

// The wait set lists the stop event first: with both signalled the lowest
// index wins, and a device that hands buffers back at once keeps the
// semaphore signalled all the time.
WaitResult WaitForBuffer(const HANDLE* waitSet) {
  // A failed wait is treated as a stop: retrying it could only spin.
  return WaitForMultipleObjects(2, waitSet, FALSE, INFINITE) ==
                 WAIT_OBJECT_0 + 1
             ? WaitResult::Buffer
             : WaitResult::Stop;
}

VEKAudioResult PlayFromOffset(VEKMMediaAudioStreamImpl& s, bool looped) {
  if (!s.wavFile) return VEKAudioNoFileOpen;
  if (s.IsThreadRunning(s.playbackThread)) s.StopPlaybackThread();
  if (s.IsThreadRunning(s.recordThread)) s.StopRecordThread();
  // A worker that ended by itself may still be in its last tick, which
  // reads `looped`.
  s.ReleaseFinishedWorker();
  s.looped = looped ? 1 : 0;
  return s.StartPlayback();
}

}  // namespace

VEKAudioResult VEKMMediaAudioStreamImpl::Play() {
  return PlayFromOffset(*this, false);
}

VEKAudioResult VEKMMediaAudioStreamImpl::PlayLooped() {
  // A stream's data is read once: every round after the first would be
  // silence.
  if (wavFile && !wavFile->CanRewind()) {
    VEKMMediaAudioReportError(VEKAudioCannotRead);
    return VEKAudioCannotRead;
  }
  return PlayFromOffset(*this, true);
}

VEKAudioResult VEKMMediaAudioStreamImpl::StartPlayback() {
  if (!wavFile) return VEKAudioNoFileOpen;
  ReleaseFinishedWorker();
  playbackPaused = 0;
  // Playing from anywhere but the frame asked for would report positions
  // that are not what is heard.
  if (const VEKAudioResult sought = SeekToOffset(*this, VEKAudioCannotRead))
    return sought;
  if (const VEKAudioResult opened =
          OpenDevice(*this, kOutput, waveOut, kRingSize, &WaveOutDoneCallback))
    return opened;
  return StartWorker(*this, kOutput, waveOut, playbackThread,
                     &PlaybackThreadProc);
}

DWORD VEKMMediaAudioStreamImpl::PlaybackThreadProc(LPVOID object) {
  auto* self = static_cast<VEKMMediaAudioStreamImpl*>(object);
  if (!self) return 1;
  if (!self->wavFile || !self->headers) {
    self->ClosePlaybackDevice();
    return 1;
  }
  const HANDLE waitSet[2] = {self->stopEvent, self->bufferSemaphore.load()};
  const bool looped = self->looped != 0;
  const std::uint32_t bytesPerFrame = self->bytesPerFrame;
  const std::uint32_t capacity = BufferCapacity(*self);
  if (self->cursorCallback.load()) StartTimer(*self);

  // A buffer's levels count once it has played: when its slot comes back
  // (checked by deviceFailed), before it is filled again.
  QueuedLevels levels(*self);

  // Where each buffer ends in the device's byte count: a buffer comes back
  // only once the device has played past its end, unless the device failed
  // and handed everything back (a looped playback would then spin).
  // The position never goes back, so one answer past a buffer's end holds
  // for it and for the buffers before that point: asked only when needed,
  // it costs the device a query per period, not one per buffer.
  // Asked once after every wait. The semaphore starts with one count per
  // buffer: the first kRingSize waits take those, every later one takes a
  // buffer that came back, in ring order. That holds in the closing waits
  // too, so data too short to fill the ring is checked like any other.
  DWORD ends[kRingSize] = {};
  DWORD queued = 0;
  DWORD played = 0;
  std::uint64_t waits = 0;
  auto deviceFailed = [&](int index) {
    if (++waits <= static_cast<std::uint64_t>(kRingSize)) return false;
    if (static_cast<std::int32_t>(played - ends[index]) >= 0) return false;
    MMTIME time{};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(self->waveOut.load(), &time, sizeof(MMTIME)) !=
            MMSYSERR_NOERROR ||
        time.wType != TIME_BYTES)
      return false;
    played = time.u.cb;
    return static_cast<std::int32_t>(time.u.cb - ends[index]) < 0;
  };
  // The error is reported once the worker has closed, as the end of a
  // playback is: the handler may then stop, restart, close or delete the
  // stream.
  auto fail = [&](VEKAudioResult code) -> DWORD {
    // A one-shot stream gets no end notification after a failure; without
    // this nothing would ever release it.
    VEKMMediaAudioStream* const oneShot = self->oneShotShell;
    self->ClosePlaybackDevice();
    VEKMMediaAudioReportError(code);
    if (oneShot) VEKMMediaAudioOneShotEndOfPlayback(oneShot);
    return static_cast<DWORD>(code);
  };

  int index = 0;
  std::int32_t n = 0;
  do {
    if (WaitForBuffer(waitSet) == WaitResult::Stop) {
      self->ClosePlaybackDevice();
      return 0;
    }
    if (deviceFailed(index)) return fail(VEKAudioDeviceError);
    levels.Played(index);
    WAVEHDR& header = self->headers[index];
    n = FillBuffer(*self->wavFile, header.lpData, capacity, bytesPerFrame,
                   looped);
    if (n < 0) return fail(VEKAudioCannotRead);
    levels.Queued(index, header.lpData, static_cast<std::uint32_t>(n));
    header.dwBufferLength = static_cast<DWORD>(n);
    // The device plays whole frames: a partial frame at the end of the data
    // never counts in its position.
    queued += static_cast<DWORD>(n) -
              (bytesPerFrame ? static_cast<DWORD>(n) % bytesPerFrame : 0);
    ends[index] = queued;
    // A zero-length header is written too: its return marks the end.
    waveOutWrite(self->waveOut.load(), &header, sizeof(WAVEHDR));
    index = (index + 1) % kRingSize;
  } while (n != 0);

  // Every buffer gives one count back when played: the eighth wait returns
  // once the device has played everything.
  for (int i = 0; i < kRingSize; ++i) {
    if (WaitForBuffer(waitSet) == WaitResult::Stop) {
      self->ClosePlaybackDevice();
      return 0;
    }
    if (deviceFailed(index)) return fail(VEKAudioDeviceError);
    levels.Played(index);
    index = (index + 1) % kRingSize;
  }
  EndByItself(*self, [self] { self->ClosePlaybackDevice(); });
  return 0;
}

VEKAudioResult VEKMMediaAudioStreamImpl::ClosePlaybackDevice() {
  CloseDevice(*this, kOutput, waveOut, playbackThread);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::StopPlaybackThread() {
  StopWorker(*this, playbackThread);
  return VEKAudioOK;
}

void VEKMMediaAudioStreamImpl::WaveOutDoneCallback(void*, UINT message,
                                                   DWORD_PTR instance,
                                                   DWORD_PTR, DWORD_PTR) {
  ReleaseOn(message, WOM_DONE, instance);
}
