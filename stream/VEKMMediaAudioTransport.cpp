// Transport control (pause, resume, stop, seek), the running position and
// the position and end-of-playback notifications.
#include <algorithm>
#include <cmath>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioStreamImpl.h"

using namespace vekaudio_engine;

std::uint32_t VEKMMediaAudioStreamImpl::GetFrameOffset() const {
  return FrameOffset(false);
}

// A tick runs only while a worker holds its slot: the timer is started by or
// beside a running worker, and a worker clears its slot in its closing step,
// before it ends and before its timer is killed. So in a tick a held slot is
// a running worker, and the thread's state need not be asked; that query
// was a good part of what a tick cost.
std::uint32_t VEKMMediaAudioStreamImpl::FrameOffset(bool fromTick) const {
  if (!wavFile || bytesPerFrame == 0) return 0;
  const std::uint32_t base = frameOffset.load();
  const auto running = [fromTick](HANDLE thread) {
    return fromTick ? thread != nullptr : IsThreadRunning(thread);
  };
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (running(playbackThread)) {
    // A device that cannot answer (closed by a worker that is just ending)
    // gives the start frame rather than 0, so a position display does not
    // jump to the beginning for one report.
    const HWAVEOUT device = waveOut.load();
    if (!device ||
        waveOutGetPosition(device, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR ||
        time.wType != TIME_BYTES)
      return base;
    std::uint32_t position = time.u.cb / bytesPerFrame + base;
    if (looped && frameLength != 0 && position > frameLength)
      position %= frameLength;
    return position;
  }
  if (running(recordThread)) {
    const HWAVEIN device = waveIn.load();
    if (!device ||
        waveInGetPosition(device, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR ||
        time.wType != TIME_BYTES)
      return base;
    const std::uint64_t reached = time.u.cb / bytesPerFrame + base;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(reached, recordStopFrame.load()));
  }
  return base;
}

void VEKMMediaAudioStreamImpl::ReportPosition(bool fromTick) {
  // Data before callback: a removal clears the callback first, so a report
  // racing with it never pairs the callback with cleared data.
  void* data = cursorData.load();
  const VEKCursorPositionCallback callback = cursorCallback.load();
  if (!callback || deleteRequested) return;
  const std::uint32_t frames = FrameOffset(fromTick);
  const double seconds =
      sampleRate ? static_cast<double>(frames) / static_cast<double>(sampleRate)
                 : 0.0;
  callback(seconds, frames, data);
}

void VEKMMediaAudioStreamImpl::CursorTimerProc(UINT id, UINT, DWORD_PTR user,
                                               DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<VEKMMediaAudioStreamImpl*>(user);
  if (!self || !self->cursorCallback.load()) return;
  // A timer id of 0 is the direct call of a seek on the caller's thread.
  if (id == 0) {
    self->ReportPosition();
    return;
  }
  const VEKMMediaAudioStreamImpl* outer = tickingStream;
  tickingStream = self;
  // The callback may release the stream: nothing touches it afterwards.
  self->ReportPosition(true);
  tickingStream = outer;
}

VEKAudioResult VEKMMediaAudioStreamImpl::Pause() {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (IsThreadRunning(playbackThread)) {
    const std::uint32_t reached = GetFrameOffset();
    playbackPaused = 1;
    StopPlaybackThread();
    // Stored once the worker has ended, so no report of the ending worker
    // adds its device position to the new base.
    frameOffset = reached;
  } else if (IsThreadRunning(recordThread)) {
    recordPaused = 1;
    StopRecordThread();
    // Where the written data ends: the device may have delivered more than
    // its position said a moment before the stop, and all of it is in the
    // file, so the resumed recording continues after it.
    frameOffset = recordEndFrame.load();
  } else {
    return VEKAudioNothingRunning;
  }
  ReportPosition();
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::Resume() {
  if (!wavFile) return VEKAudioNoFileOpen;
  // A flag left set through a worker of the other kind does not make a
  // running stream paused; starting a second worker beside it would break
  // "one worker at a time".
  if (WorkerRunning(*this)) return VEKAudioNothingPaused;
  if (playbackPaused) return StartPlayback();
  if (recordPaused) return StartRecording();
  return VEKAudioNothingPaused;
}

VEKAudioResult VEKMMediaAudioStreamImpl::Stop() {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (IsThreadRunning(playbackThread)) {
    playbackPaused = 0;
    StopPlaybackThread();
  } else if (IsThreadRunning(recordThread)) {
    recordPaused = 0;
    StopRecordThread();
  } else {
    playbackPaused = 0;
    recordPaused = 0;
    frameOffset = 0;
  }
  ReportPosition();
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::SetFrameOffset(std::uint32_t frame) {
  const OperationScope scope(*this);
  if (!wavFile) return VEKAudioNoFileOpen;
  if (IsThreadRunning(recordThread)) return VEKAudioGeneralFailure;
  if (frame > frameLength) return VEKAudioOffsetBeyondData;
  if (IsThreadRunning(playbackThread)) {
    if (const VEKAudioResult paused = Pause()) return paused;
    if (deleteRequested) return VEKAudioOK;  // deleted by the pause's report
    frameOffset = frame;
    if (const VEKAudioResult resumed = Resume()) return resumed;
  } else {
    frameOffset = frame;
  }
  CursorTimerProc(0, 0, reinterpret_cast<DWORD_PTR>(this), 0, 0);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::SetTimeOffset(double seconds) {
  const OperationScope scope(*this);
  if (!wavFile) return VEKAudioNoFileOpen;
  // Out of the frame range (negative, too far, not a number) is beyond the
  // data; keeping only the low 32 bits would land on an unrelated frame.
  const double frame = std::trunc(static_cast<double>(sampleRate) * seconds);
  if (!(frame >= 0.0 && frame <= 4294967295.0)) {
    if (IsThreadRunning(recordThread)) return VEKAudioGeneralFailure;
    return VEKAudioOffsetBeyondData;
  }
  return SetFrameOffset(static_cast<std::uint32_t>(frame));
}

VEKAudioResult VEKMMediaAudioStreamImpl::NotifyEndOfPlayback(
    VEKEndOfPlaybackCallback callback, void* data) {
  endOfPlaybackData = data;
  endOfPlaybackCallback = callback;
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::RemoveEndOfPlaybackNotification() {
  if (endOfPlaybackCallback.load()) {
    endOfPlaybackCallback = nullptr;
    endOfPlaybackData = nullptr;
  }
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::NotifyCursorPosition(
    unsigned int periodMs, VEKCursorPositionCallback callback, void* data) {
  KillTimer(*this);
  cursorData = data;
  cursorCallback = callback;
  cursorPeriod = periodMs ? periodMs : 1;
  if (callback && WorkerRunning(*this)) StartTimer(*this);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::RemoveCursorPositionNotification() {
  KillTimer(*this);
  cursorPeriod = 0;
  cursorCallback = nullptr;
  cursorData = nullptr;
  return VEKAudioOK;
}

void VEKMMediaAudioStreamImpl::ReleaseFinishedWorker() {
  if (HANDLE thread = retiredThread.exchange(nullptr)) {
    // On the worker's own thread (a callback releasing the stream) there is
    // nothing to wait for: the worker touches the object no more. Nor in a
    // tick of this stream's timer: the parked worker touches the object no
    // more either, and its last step waits for that tick to return.
    if (!OnThread(thread) && !InTickOf(*this))
      WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (!WorkerRunning(*this)) KillTimer(*this);
}
