// Recording engine: the input device fills the ring of eight buffers in turn
// and gives a count to bufferSemaphore for each; the worker writes each
// filled buffer to the WAV file and queues it again. A counted recording
// (RecordFrames) queues buffers only up to its last frame and ends there by
// itself.
#include <algorithm>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioErrorHandler.h"
#include "VEKMMediaAudioLevels.h"
#include "VEKMMediaAudioStreamImpl.h"

using namespace vekaudio_engine;

namespace {

// The data and its pad byte end at or below the file layer's reach.
constexpr std::uint64_t kMaxFilePosition = VEKMMediaWavFile::kMaxDataEnd;

// The largest data size a recording may reach: the data size is 32 bits, the
// RIFF size (everything after the RIFF header, pad byte included) is 32 bits,
// and so are the file layer's positions. Even, so no pad byte is needed, and
// whole frames.
std::uint32_t RecordLimit(const VEKMMediaWavFile& file,
                          std::uint16_t bytesPerFrame) {
  const std::uint64_t offset = file.dataOffset >= 8 ? file.dataOffset : 44;
  std::uint64_t limit = 0xFFFFFFFFull - (offset - 8);
  if (kMaxFilePosition - 1 - offset < limit)
    limit = kMaxFilePosition - 1 - offset;
  limit &= ~static_cast<std::uint64_t>(1);
  if (bytesPerFrame != 0) limit -= limit % bytesPerFrame;
  return static_cast<std::uint32_t>(limit);
}

// The length of the next buffer to give the device: a whole one, or what is
// left of a counted recording (whole frames, as the capacity is). Takes it
// from `queueLeft`; 0 once a count is all given.
DWORD NextLength(std::uint64_t& queueLeft, std::uint32_t capacity) {
  if (queueLeft == VEKMMediaAudioStreamImpl::kNoFrameLimit) return capacity;
  const std::uint64_t length = std::min<std::uint64_t>(queueLeft, capacity);
  queueLeft -= length;
  return static_cast<DWORD>(length);
}

// The record worker's state: where the data has reached in the file, and
// where it must stop.
class RecordWorker {
 public:
  explicit RecordWorker(VEKMMediaAudioStreamImpl& s)
      : s_(s),
        file_(*s.wavFile),
        bytesPerFrame_(s.bytesPerFrame),
        limit_(RecordLimit(file_, s.bytesPerFrame)),
        position_(bytesPerFrame_ * s.frameOffset.load()),
        levels_(s) {
    const std::uint64_t left = s.recordFramesLeft.load();
    end_ = left == VEKMMediaAudioStreamImpl::kNoFrameLimit
               ? left
               : position_ + left * bytesPerFrame_;
  }

  // Writes what the device recorded into one buffer, up to the end of a
  // counted recording and the file's size limit. False on a write failure
  // or when the size limit cut the buffer short.
  bool Write(const WAVEHDR& header) {
    const std::uint32_t recorded = header.dwBytesRecorded;
    const std::uint64_t stop = std::min<std::uint64_t>(limit_, end_);
    const std::uint32_t room =
        stop > position_ ? static_cast<std::uint32_t>(stop - position_) : 0;
    const std::uint32_t count = std::min(recorded, room);
    if (count > 0) {
      // Another program may remove or cut the file under the recording;
      // what is written after that would be lost without a word.
      if (file_.CheckHeldFile(position_) != VEKAudioOK) return false;
      const std::int32_t written =
          file_.Write(header.lpData, static_cast<std::int32_t>(count));
      if (written < 0 || static_cast<std::uint32_t>(written) != count)
        return false;
      levels_.Written(header.lpData, count);
      position_ += count;
    }
    return count == recorded || Complete();
  }

  // A counted recording has all its frames.
  bool Complete() const { return position_ == end_; }

  bool FileHeld() { return file_.CheckHeldFile(position_) == VEKAudioOK; }

  // Where the data ends once the worker is done, the lengths that describe
  // it, and the frames a counted recording still has to record. A write cut
  // short (a full disk) may have left part of a frame: the data ends on the
  // last whole frame, as everywhere else.
  void Finish() {
    if (bytesPerFrame_) {
      file_.dataSize -= file_.dataSize % bytesPerFrame_;
      if (position_ > file_.dataSize) position_ = file_.dataSize;
      s_.recordEndFrame = position_ / bytesPerFrame_;
      if (end_ != VEKMMediaAudioStreamImpl::kNoFrameLimit)
        s_.recordFramesLeft = (end_ - position_) / bytesPerFrame_;
    }
    LengthsFromFile(s_);
  }

 private:
  VEKMMediaAudioStreamImpl& s_;
  VEKMMediaWavFile& file_;
  std::uint32_t bytesPerFrame_;
  std::uint32_t limit_;
  std::uint32_t position_;
  std::uint64_t end_;  // in file bytes; kNoFrameLimit for Record
  RecordedLevels levels_;
};

}  // namespace

VEKAudioResult VEKMMediaAudioStreamImpl::Record() {
  return BeginRecording(kNoFrameLimit);
}

VEKAudioResult VEKMMediaAudioStreamImpl::RecordFrames(std::uint32_t frames) {
  if (!wavFile) return VEKAudioNoFileOpen;
  // Nothing to record, or no frame to count: a caller's mistake, which
  // nothing else would ever end.
  if (frames == 0 || bytesPerFrame == 0) return VEKAudioGeneralFailure;
  return BeginRecording(frames);
}

VEKAudioResult VEKMMediaAudioStreamImpl::BeginRecording(std::uint64_t frames) {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (wavFile->readOnly) {
    VEKMMediaAudioReportError(VEKAudioReadOnly);
    return VEKAudioReadOnly;
  }
  if (IsThreadRunning(playbackThread)) StopPlaybackThread();
  if (IsThreadRunning(recordThread)) StopRecordThread();
  recordFramesLeft = frames;
  return StartRecording();
}

VEKAudioResult VEKMMediaAudioStreamImpl::StartRecording() {
  if (!wavFile) return VEKAudioNoFileOpen;
  ReleaseFinishedWorker();
  recordPaused = 0;
  // A counted recording paused at the moment it completed has nothing left:
  // it ended as it would have by itself.
  const std::uint64_t left = recordFramesLeft.load();
  if (left == 0) return VEKAudioOK;
  if (wavFile->ClaimForWriting() != VEKAudioOK) {
    const DWORD reason = GetLastError();
    VEKMMediaAudioReportError(VEKAudioCannotWrite);
    SetLastError(reason);
    return VEKAudioCannotWrite;
  }
  // Recording anywhere but at the frame asked for would overwrite data that
  // was meant to stay.
  if (const VEKAudioResult sought = SeekToOffset(*this, VEKAudioCannotWrite))
    return sought;

  if (const VEKAudioResult opened =
          OpenDevice(*this, kInput, waveIn, 0, &WaveInDataCallback))
    return opened;
  // Every buffer is queued before the device starts. A counted recording
  // gives the device buffers that end at its last frame, so the device
  // hands the last one back full as soon as it has captured that frame.
  recordQueueLeft = left == kNoFrameLimit ? left : left * bytesPerFrame;
  recordStopFrame = left == kNoFrameLimit ? left : frameOffset.load() + left;
  const HWAVEIN device = waveIn.load();
  const std::uint32_t capacity = BufferCapacity(*this);
  for (int i = 0; i < kRingSize; ++i) {
    const DWORD length = NextLength(recordQueueLeft, capacity);
    if (length == 0) break;
    headers[i].dwBufferLength = length;
    waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
  }
  recordEndFrame = frameOffset.load();
  if (waveInStart(device) != MMSYSERR_NOERROR) {
    CloseRecordDevice();
    VEKMMediaAudioReportError(VEKAudioFailedToOpenDevice);
    return VEKAudioFailedToOpenDevice;
  }
  return StartWorker(*this, kInput, waveIn, recordThread, &RecordThreadProc);
}

DWORD VEKMMediaAudioStreamImpl::RecordThreadProc(LPVOID object) {
  auto* self = static_cast<VEKMMediaAudioStreamImpl*>(object);
  if (!self) return 1;
  const HANDLE semaphore = self->bufferSemaphore.load();
  const HWAVEIN device = self->waveIn.load();
  if (!self->wavFile || !self->headers || !semaphore || !device) {
    if (self->recordThread.load()) self->CloseRecordDevice();
    return 1;
  }
  // The stop event first: a device that fills buffers at once keeps the
  // semaphore signalled, and the lowest signalled index wins.
  const HANDLE waitSet[2] = {self->stopEvent, semaphore};
  RecordWorker worker(*self);
  const std::uint32_t capacity = BufferCapacity(*self);
  if (self->cursorCallback.load()) StartTimer(*self);

  // What was written stays in the file; the closing step stops the device.
  // The error is reported once the worker has closed: the handler may then
  // drive, close or delete the stream.
  auto fail = [&](VEKAudioResult code) -> DWORD {
    if (code == VEKAudioCannotWrite) self->fileLossReported = true;
    worker.Finish();
    self->CloseRecordDevice();
    VEKMMediaAudioReportError(code);
    return static_cast<DWORD>(code);
  };

  int index = 0;
  bool complete = false;  // by itself, not by a stop that came meanwhile
  while (WaitForMultipleObjects(2, waitSet, FALSE, INFINITE) ==
         WAIT_OBJECT_0 + 1) {
    WAVEHDR& header = self->headers[index];
    if (!worker.Write(header)) return fail(VEKAudioCannotWrite);
    // Before a stop the device gives a buffer back only when it is full; a
    // short one means the device failed and hands everything back, and
    // queueing it again would only spin.
    if (header.dwBytesRecorded < header.dwBufferLength) {
      waveInReset(device);
      for (int i = 1; i < kRingSize; ++i)
        if (!worker.Write(self->headers[(index + i) % kRingSize]))
          return fail(VEKAudioCannotWrite);
      return fail(VEKAudioDeviceError);
    }
    // Written: nothing of it may be written again at the stop.
    header.dwBytesRecorded = 0;
    if (const DWORD length = NextLength(self->recordQueueLeft, capacity)) {
      header.dwBufferLength = length;
      waveInAddBuffer(device, &header, sizeof(WAVEHDR));
    }
    index = (index + 1) % kRingSize;
    if (worker.Complete()) {
      complete = true;
      break;
    }
  }
  // Stopped, complete (or the wait failed): the reset hands back every
  // buffer with what it holds; from the ring index on they are in
  // recording order.
  waveInReset(device);
  for (int i = 0; i < kRingSize; ++i) {
    if (!worker.Write(self->headers[(index + i) % kRingSize]))
      return fail(VEKAudioCannotWrite);
  }
  if (!worker.FileHeld()) return fail(VEKAudioCannotWrite);
  worker.Finish();
  if (complete) {
    EndByItself(*self, [self] { self->CloseRecordDevice(); });
  } else {
    self->CloseRecordDevice();
  }
  return 0;
}

VEKAudioResult VEKMMediaAudioStreamImpl::CloseRecordDevice() {
  // The reset is harmless after the worker's own; a failed start needs it.
  CloseDevice(*this, kInput, waveIn, recordThread);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaAudioStreamImpl::StopRecordThread() {
  StopWorker(*this, recordThread);
  if (wavFile) LengthsFromFile(*this);
  return VEKAudioOK;
}

void VEKMMediaAudioStreamImpl::WaveInDataCallback(void*, UINT message,
                                                  DWORD_PTR instance, DWORD_PTR,
                                                  DWORD_PTR) {
  ReleaseOn(message, WIM_DATA, instance);
}
