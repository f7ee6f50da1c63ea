// Internal helpers shared by the playback, recording and transport units.
//
// The worker hand-over: a worker is created suspended, its handle is stored
// in playbackThread/recordThread, then it runs. In its closing step it moves
// its handle to retiredThread and clears its slot; only the thread that
// drives the stream closes that handle, in ReleaseFinishedWorker: after the
// thread has ended, or at once when it drives the stream from that worker's
// own callback or from a tick of the stream's timer (the parked worker
// touches the object no more). So a handle is closed exactly once and never
// queried after it is closed.
//
// The timer: timerId is only ever swapped atomically; whoever swaps a timer
// out kills it. timeKillEvent waits for a callback that is running, so no
// position report outlives the object. A worker kills its timer only after
// it has released its slot and touches the object no more: a tick that is
// inside a stream operation waiting for that worker (a position callback
// that stops the stream) then gets its answer instead of a deadlock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "VEKMMediaAudioErrorHandler.h"
#include "VEKMMediaAudioStreamImpl.h"
#include "vekwin32/PcmFrame.h"

namespace vekaudio_engine {

// The ring's geometry, for every format, stated here alone: kRingSize
// buffers of BufferCapacity bytes each.
//
// A buffer holds kBufferBytes, up to the last whole frame (a device takes
// and fills whole frames only, and kBufferBytes is no multiple of 3- or
// 6-byte frames, so no frame is split between two buffers), and never less
// than the time those bytes hold at 48 kHz, 16-bit stereo: 8192 frames at
// 48 kHz, about 170 ms. Formats up to that byte rate keep buffers of
// kBufferBytes; above it a buffer holds that time in whole frames, so the
// ring keeps a device fed as long at 192 kHz, 16-bit stereo as at 48 kHz
// stereo. kMaxBufferBytes (4 x kBufferBytes: still 170 ms at 192 kHz, 16-bit
// stereo; 113 ms at 192 kHz, 24-bit stereo; 28 ms at 192 kHz, 24 bits,
// 8 channels) bounds the ring to 1 MiB, which the sound server's native
// device holds with a margin (a server, PulseAudio 16, that holds much
// more of a client's shared memory can abort), and lets a file that
// claims any rate open cheaply.
constexpr int kRingSize = 8;
constexpr std::uint32_t kBufferBytes = 32768;
constexpr std::uint32_t kBufferTimeFrames = 8192;  // at kBufferTimeRate
constexpr std::uint32_t kBufferTimeRate = 48000;
constexpr std::uint32_t kMaxBufferBytes = 4 * kBufferBytes;
inline std::uint32_t BufferCapacity(std::uint32_t bytesPerFrame,
                                    std::uint32_t sampleRate) {
  if (bytesPerFrame == 0) return kBufferBytes;
  const std::uint64_t timeFrames =
      (std::uint64_t{sampleRate} * kBufferTimeFrames + kBufferTimeRate - 1) /
      kBufferTimeRate;
  const std::uint64_t bytes = std::min<std::uint64_t>(
      std::max<std::uint64_t>(kBufferBytes, timeFrames * bytesPerFrame),
      kMaxBufferBytes);
  return static_cast<std::uint32_t>(bytes - bytes % bytesPerFrame);
}
inline std::uint32_t BufferCapacity(const VEKMMediaAudioStreamImpl& s) {
  return BufferCapacity(s.bytesPerFrame, s.sampleRate);
}

inline WAVEFORMATEX FormatOf(const VEKMMediaAudioStreamImpl& s) {
  WAVEFORMATEX f{};
  f.wFormatTag = s.formatTag;
  f.nChannels = s.numberOfChannels;
  f.nSamplesPerSec = s.sampleRate;
  f.nBlockAlign = static_cast<WORD>(
      vekwin32::BlockAlign(s.numberOfChannels, s.bitsPerSample));
  f.nAvgBytesPerSec = static_cast<DWORD>(f.nBlockAlign) * s.sampleRate;
  f.wBitsPerSample = s.bitsPerSample;
  f.cbSize = 0;
  return f;
}

inline bool OnThread(HANDLE thread) {
  return thread && GetThreadId(thread) == GetCurrentThreadId();
}

// The stream whose timer tick runs on this thread, if any: operations
// called from a position callback on the timer's thread must not wait for
// the worker's thread to end, since that worker's last step waits for the
// tick.
inline thread_local const VEKMMediaAudioStreamImpl* tickingStream = nullptr;

inline bool InTickOf(const VEKMMediaAudioStreamImpl& s) {
  return tickingStream == &s;
}

inline bool WorkerRunning(const VEKMMediaAudioStreamImpl& s) {
  return VEKMMediaAudioStreamImpl::IsThreadRunning(s.playbackThread.load()) ||
         VEKMMediaAudioStreamImpl::IsThreadRunning(s.recordThread.load());
}

inline void KillTimer(VEKMMediaAudioStreamImpl& s) {
  const std::uint32_t id = s.timerId.exchange(0);
  if (id != 0) timeKillEvent(id);
}

// Starts the periodic report. Called by a starting worker and by
// NotifyCursorPosition while one runs; a timer it displaces is killed, and
// one started after the worker's closing step is killed again here, since
// nobody else would.
inline void StartTimer(VEKMMediaAudioStreamImpl& s) {
  const UINT id = timeSetEvent(s.cursorPeriod.load(), 1,
                               &VEKMMediaAudioStreamImpl::CursorTimerProc,
                               reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
  const std::uint32_t old = s.timerId.exchange(id);
  if (old != 0) timeKillEvent(old);
  if (!WorkerRunning(s)) KillTimer(s);
}

// Counts the workers that released their slots, for a tick that waits for
// one to. Process-wide, not the stream's: the stream may be gone as soon as
// the slot is clear, and the count is raised after that.
inline std::atomic<std::uint32_t> slotsReleased{0};

// The worker's last touch of its slot: park the handle, then clear the slot
// (in this order, so the controlling thread that sees the slot empty finds
// the handle parked).
inline void RetireWorker(VEKMMediaAudioStreamImpl& s,
                         std::atomic<HANDLE>& slot) {
  HANDLE self = slot.load();
  if (self && OnThread(self)) {
    HANDLE stale = s.retiredThread.exchange(self);
    if (stale) CloseHandle(stale);
    slot.store(nullptr);
    slotsReleased.fetch_add(1);
    slotsReleased.notify_all();
  }
}

// Blocks until `slot` no longer holds `thread`. The count is read before the
// slot, so a release between the two changes the count and ends the wait.
inline void AwaitSlotReleased(const std::atomic<HANDLE>& slot, HANDLE thread) {
  for (;;) {
    const std::uint32_t seen = slotsReleased.load();
    if (slot.load() != thread) return;
    slotsReleased.wait(seen);
  }
}

// Ends the worker in `slot` and waits for it: for its thread to end, or,
// from a tick of this stream's timer, for it to release its slot (its
// thread then ends once the tick returns). Called on the worker's own thread
// (from its end or error callback) it has nothing to wait for.
inline void StopWorker(VEKMMediaAudioStreamImpl& s, std::atomic<HANDLE>& slot) {
  HANDLE thread = slot.load();
  SetEvent(s.stopEvent);
  if (thread && !OnThread(thread)) {
    if (InTickOf(s)) {
      AwaitSlotReleased(slot, thread);
    } else {
      WaitForSingleObject(thread, INFINITE);
    }
  }
  s.ReleaseFinishedWorker();
}

// The calls in which output and input differ only by their device type.
template <typename Device>
struct WaveCalls {
  MMRESULT (*open)(Device*, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
  MMRESULT (*prepare)(Device, LPWAVEHDR, UINT);
  MMRESULT (*unprepare)(Device, LPWAVEHDR, UINT);
  MMRESULT (*reset)(Device);
  MMRESULT (*close)(Device);
};
inline constexpr WaveCalls<HWAVEOUT> kOutput{waveOutOpen, waveOutPrepareHeader,
                                             waveOutUnprepareHeader,
                                             waveOutReset, waveOutClose};
inline constexpr WaveCalls<HWAVEIN> kInput{waveInOpen, waveInPrepareHeader,
                                           waveInUnprepareHeader, waveInReset,
                                           waveInClose};

// The common start of a playback or recording: the semaphore and the device
// (10), the ring check (1), the headers prepared. Only a device that answers
// and refuses the format gives 9 (WAVERR_BADFORMAT from the open, else from
// the format query, asked only once the open has failed: on the way that
// succeeds it would connect to the device a second time); a device that
// cannot be reached gives 10. On success the device and the semaphore are in
// their fields.
template <typename Device>
VEKAudioResult OpenDevice(VEKMMediaAudioStreamImpl& s,
                          const WaveCalls<Device>& api,
                          std::atomic<Device>& slot, LONG initialCount,
                          void (*callback)(void*, UINT, DWORD_PTR, DWORD_PTR,
                                           DWORD_PTR)) {
  const WAVEFORMATEX format = FormatOf(s);
  HANDLE semaphore =
      s.headers ? CreateSemaphoreW(nullptr, initialCount, kRingSize, nullptr)
                : nullptr;
  Device device = nullptr;
  const MMRESULT opened =
      semaphore
          ? api.open(&device, WAVE_MAPPER, &format,
                     reinterpret_cast<DWORD_PTR>(callback),
                     reinterpret_cast<DWORD_PTR>(semaphore), CALLBACK_FUNCTION)
          : MMSYSERR_NOMEM;
  if (opened != MMSYSERR_NOERROR) {
    if (semaphore) CloseHandle(semaphore);
    if (opened == WAVERR_BADFORMAT ||
        api.open(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) ==
            WAVERR_BADFORMAT) {
      VEKMMediaAudioReportError(VEKAudioDeviceUnsupportedFormat);
      return VEKAudioDeviceUnsupportedFormat;
    }
    if (!s.headers) return VEKAudioGeneralFailure;
    VEKMMediaAudioReportError(VEKAudioFailedToOpenDevice);
    return VEKAudioFailedToOpenDevice;
  }
  s.bufferSemaphore = semaphore;
  slot = device;
  for (int i = 0; i < kRingSize; ++i) {
    s.headers[i].dwBufferLength = BufferCapacity(s);
    s.headers[i].dwBytesRecorded = 0;
    s.headers[i].dwFlags = 0;
    api.prepare(device, &s.headers[i], sizeof(WAVEHDR));
  }
  return VEKAudioOK;
}

// A worker's closing step: the device (reset hands back every buffer), the
// semaphore, the worker's own handle, and last the timer. The timer is taken
// out of its field first, so no new tick is started for it; a tick still
// running meanwhile finds the device gone (its handle fails the position
// query, so it reports the start frame) and is waited for only after the
// slot is released. A timer started during the closing is killed with it.
template <typename Device>
void CloseDevice(VEKMMediaAudioStreamImpl& s, const WaveCalls<Device>& api,
                 std::atomic<Device>& slot, std::atomic<HANDLE>& threadSlot) {
  const std::uint32_t timer = s.timerId.exchange(0);
  if (Device device = slot.exchange(nullptr)) {
    api.reset(device);
    for (int i = 0; i < kRingSize; ++i)
      api.unprepare(device, &s.headers[i], sizeof(WAVEHDR));
    api.close(device);
  }
  if (HANDLE semaphore = s.bufferSemaphore.exchange(nullptr))
    CloseHandle(semaphore);
  const std::uint32_t late = s.timerId.exchange(0);
  RetireWorker(s, threadSlot);
  // From here on the object may be gone (released by a tick or a callback).
  if (timer != 0) timeKillEvent(timer);
  if (late != 0) timeKillEvent(late);
}

// The end of a worker that ran its course by itself (a playback at the end
// of its data, a counted recording with all its frames): `close` (the
// closing step), then the last position report and the end-of-playback
// callback on the worker's thread. What they need is taken before the
// close: from then on another thread, or the callbacks themselves, may
// restart, close or delete the stream.
template <typename Close>
void EndByItself(VEKMMediaAudioStreamImpl& s, Close close) {
  const VEKCursorPositionCallback cursor = s.cursorCallback.load();
  void* cursorData = s.cursorData.load();
  const VEKEndOfPlaybackCallback end = s.endOfPlaybackCallback.load();
  void* endData = s.endOfPlaybackData.load();
  const std::uint32_t frames = s.frameOffset.load();
  const std::uint32_t rate = s.sampleRate;
  close();
  if (cursor) {
    cursor(rate ? static_cast<double>(frames) / static_cast<double>(rate) : 0.0,
           frames, cursorData);
  }
  if (end) end(endData);
}

// Starts the worker of a device just opened; without a worker nobody would
// ever close the device, so a failure closes it here (10).
template <typename Device>
VEKAudioResult StartWorker(VEKMMediaAudioStreamImpl& s,
                           const WaveCalls<Device>& api,
                           std::atomic<Device>& slot,
                           std::atomic<HANDLE>& threadSlot,
                           LPTHREAD_START_ROUTINE proc) {
  // A stop signal that found its worker already ended must not stop this one.
  ResetEvent(s.stopEvent);
  HANDLE thread = CreateThread(nullptr, 0, proc, &s, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    CloseDevice(s, api, slot, threadSlot);
    VEKMMediaAudioReportError(VEKAudioFailedToOpenDevice);
    return VEKAudioFailedToOpenDevice;
  }
  // The worker runs only once its handle is stored, so its closing step
  // always finds the handle to retire.
  threadSlot = thread;
  ResumeThread(thread);
  return VEKAudioOK;
}

// Places the file at frameOffset for a worker about to start: 0, or 8 when
// the frame lies beyond the data, else `failure` (14 for a playback, 15 for
// a recording); a failure is reported.
inline VEKAudioResult SeekToOffset(VEKMMediaAudioStreamImpl& s,
                                   VEKAudioResult failure) {
  VEKAudioResult result = s.wavFile->Seek(
      static_cast<std::uint32_t>(s.bytesPerFrame) * s.frameOffset.load());
  if (result == VEKAudioOK) return result;
  if (result != VEKAudioOffsetBeyondData) result = failure;
  VEKMMediaAudioReportError(result);
  return result;
}

// After a recording, by stop or by failure, the lengths describe the data
// as it is in the file: data written up to the end of the last whole frame.
inline void LengthsFromFile(VEKMMediaAudioStreamImpl& s) {
  const std::uint32_t product =
      vekwin32::BlockAlign(s.numberOfChannels, s.bitsPerSample);
  if (product != 0) s.frameLength = s.wavFile->dataSize / product;
  if (s.sampleRate != 0)
    s.timeLength = static_cast<double>(s.frameLength.load()) /
                   static_cast<double>(s.sampleRate);
}

inline void ReleaseOn(UINT message, UINT expected, DWORD_PTR semaphore) {
  if (message == expected)
    ReleaseSemaphore(reinterpret_cast<HANDLE>(semaphore), 1, nullptr);
}

}  // namespace vekaudio_engine

// The one-shot release: the end-of-playback callback that the static Play
// registers. The playback worker also calls it after a read failure, so a
// one-shot stream is released however its playback ends.
void VEKMMediaAudioOneShotEndOfPlayback(void* stream);
