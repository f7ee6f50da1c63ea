// Recording engine: the input device fills the ring of eight buffers in turn
// and gives a count to bufferSemaphore for each; the worker writes each
// filled buffer to the WAV file and queues it again.
#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioErrorHandler.h"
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

// Writes what the device recorded into one buffer, up to the size limit.
// False on a write failure or when the limit cut the buffer short.
bool WriteRecorded(VEKMMediaWavFile& file, const WAVEHDR& header,
                   std::uint32_t limit, std::uint32_t& position) {
  const std::uint32_t recorded = header.dwBytesRecorded;
  if (recorded == 0) return true;
  const std::uint32_t room = limit > position ? limit - position : 0;
  const std::uint32_t count = recorded < room ? recorded : room;
  if (count > 0) {
    // Another program may remove or cut the file under the recording; what
    // is written after that would be lost without a word.
    if (file.CheckHeldFile(position) != VEKAudioOK) return false;
    const std::int32_t written =
        file.Write(header.lpData, static_cast<std::int32_t>(count));
    if (written < 0 || static_cast<std::uint32_t>(written) != count)
      return false;
    position += count;
  }
  return count == recorded;
}

}  // namespace

VEKAudioResult VEKMMediaAudioStreamImpl::Record() {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (wavFile->readOnly) {
    VEKMMediaAudioReportError(VEKAudioReadOnly);
    return VEKAudioReadOnly;
  }
  if (IsThreadRunning(playbackThread)) StopPlaybackThread();
  if (IsThreadRunning(recordThread)) StopRecordThread();
  return StartRecording();
}

VEKAudioResult VEKMMediaAudioStreamImpl::StartRecording() {
  if (!wavFile) return VEKAudioNoFileOpen;
  ReleaseFinishedWorker();
  recordPaused = 0;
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
  // Every buffer is queued before the device starts.
  const HWAVEIN device = waveIn.load();
  for (int i = 0; i < kRingSize; ++i)
    waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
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
  VEKMMediaWavFile& file = *self->wavFile;
  const std::uint32_t bytesPerFrame = self->bytesPerFrame;
  const std::uint32_t limit = RecordLimit(file, self->bytesPerFrame);
  std::uint32_t position = bytesPerFrame * self->frameOffset.load();
  if (self->cursorCallback.load()) StartTimer(*self);

  // Where the data ends once the worker is done, and the lengths that
  // describe it. A write cut short (a full disk) may have left part of a
  // frame: the data ends on the last whole frame, as everywhere else.
  auto finish = [&] {
    if (bytesPerFrame) {
      file.dataSize -= file.dataSize % bytesPerFrame;
      if (position > file.dataSize) position = file.dataSize;
      self->recordEndFrame = position / bytesPerFrame;
    }
    LengthsFromFile(*self);
  };
  // What was written stays in the file; the closing step stops the device.
  // The error is reported once the worker has closed: the handler may then
  // drive, close or delete the stream.
  auto fail = [&](VEKAudioResult code) -> DWORD {
    if (code == VEKAudioCannotWrite) self->fileLossReported = true;
    finish();
    self->CloseRecordDevice();
    VEKMMediaAudioReportError(code);
    return static_cast<DWORD>(code);
  };

  int index = 0;
  while (WaitForMultipleObjects(2, waitSet, FALSE, INFINITE) ==
         WAIT_OBJECT_0 + 1) {
    WAVEHDR& header = self->headers[index];
    if (!WriteRecorded(file, header, limit, position))
      return fail(VEKAudioCannotWrite);
    // Before a stop the device gives a buffer back only when it is full; a
    // short one means the device failed and hands everything back, and
    // queueing it again would only spin.
    if (header.dwBytesRecorded < header.dwBufferLength) {
      waveInReset(device);
      for (int i = 1; i < kRingSize; ++i)
        if (!WriteRecorded(file, self->headers[(index + i) % kRingSize], limit,
                           position))
          return fail(VEKAudioCannotWrite);
      return fail(VEKAudioDeviceError);
    }
    header.dwBytesRecorded = 0;
    waveInAddBuffer(device, &header, sizeof(WAVEHDR));
    index = (index + 1) % kRingSize;
  }
  // Stopped (or the wait failed): the reset hands back every buffer with
  // what it holds; from the ring index on they are in recording order.
  waveInReset(device);
  for (int i = 0; i < kRingSize; ++i) {
    const WAVEHDR& header = self->headers[(index + i) % kRingSize];
    if (!WriteRecorded(file, header, limit, position))
      return fail(VEKAudioCannotWrite);
  }
  if (file.CheckHeldFile(position) != VEKAudioOK)
    return fail(VEKAudioCannotWrite);
  finish();
  self->CloseRecordDevice();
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
