// VEKMMediaAudioStreamImpl: the whole state of a stream.
//
// Ownership: wavFile, headers (the ring of 8 buffers) and stopEvent exist
// together from a successful Open/Create until Close or destruction. A
// running worker holds the device (waveOut or waveIn) and bufferSemaphore and
// releases both, with its own thread handle, in its closing step.
//
// Threads and fields:
// - constant while a worker runs (changed only by the controlling thread
//   after it has ended any worker): wavFile, format fields, looped,
//   headers, stopEvent;
// - the lengths (atomics): set by the controlling thread, and by a record
//   worker in its closing step, before it releases its slot;
// - written by the controlling thread, read by the worker and the timer:
//   frameOffset, the paused flags, the registrations (atomics);
// - handed over between the controlling thread and the worker: the device
//   handles, bufferSemaphore, playbackThread, recordThread, timerId (atomics;
//   each is released by exactly one party, the one that exchanges it to
//   null).
#pragma once

#include <VEKWin32.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaWavFile.h"

class VEKMMediaAudioStreamImpl {
 public:
  VEKMMediaAudioStreamImpl();
  virtual ~VEKMMediaAudioStreamImpl();
  VEKMMediaAudioStreamImpl(const VEKMMediaAudioStreamImpl&) = delete;
  VEKMMediaAudioStreamImpl& operator=(const VEKMMediaAudioStreamImpl&) = delete;

  // Public operations (same meaning as VEKMMediaAudioStream's).
  VEKAudioResult Open(const VEKString& path);
  static VEKMMediaAudioStream::FileProbe ProbeFile(const VEKString& path);
  VEKAudioResult Create(const VEKString& path, std::uint32_t rate,
                        std::uint16_t bits, std::uint16_t channels);
  VEKAudioResult OpenStandardInput();
  VEKAudioResult CreateStandardOutput(std::uint32_t rate, std::uint16_t bits,
                                      std::uint16_t channels);
  bool IsLengthKnown() const;
  VEKAudioResult Close();
  int IsReadOnly() const;
  std::uint32_t GetSampleRate() const;
  std::uint16_t GetBitsPerSample() const;
  std::uint16_t GetNumberOfChannels() const;
  std::uint16_t GetFormatTag() const;
  std::uint16_t GetBytesPerFrame() const;
  double GetTimeLength() const;
  std::uint32_t GetFrameLength() const;
  VEKAudioResult GetLength(double* seconds, std::uint32_t* frames) const;
  double GetMaximumRecordTimeLength() const;
  std::uint32_t GetMaximumRecordFrameLength() const;
  VEKAudioResult GetMaximumRecordLength(double* seconds,
                                        std::uint32_t* frames) const;
  VEKAudioResult Play();
  VEKAudioResult PlayLooped();
  VEKAudioResult Record();
  VEKAudioResult RecordFrames(std::uint32_t frames);
  VEKAudioResult GetPeakLevels(float* levels, std::uint16_t count,
                               std::uint32_t* frames);
  VEKAudioResult Pause();
  VEKAudioResult Resume();
  VEKAudioResult Stop();
  int IsPlaying() const;
  int IsRecording() const;
  int IsPaused() const;
  VEKAudioResult SetTimeOffset(double seconds);
  VEKAudioResult SetFrameOffset(std::uint32_t frame);
  double GetTimeOffset() const;
  std::uint32_t GetFrameOffset() const;
  VEKAudioResult GetOffset(double* seconds, std::uint32_t* frames) const;
  VEKAudioResult NotifyEndOfPlayback(VEKEndOfPlaybackCallback callback,
                                     void* data);
  VEKAudioResult NotifyCursorPosition(unsigned int periodMs,
                                      VEKCursorPositionCallback callback,
                                      void* data);
  VEKAudioResult RemoveEndOfPlaybackNotification();
  VEKAudioResult RemoveCursorPositionNotification();

  // Internal operations (engine).
  static bool IsThreadRunning(HANDLE thread);
  VEKAudioResult StartPlayback();
  VEKAudioResult StopPlaybackThread();
  VEKAudioResult ClosePlaybackDevice();
  static DWORD PlaybackThreadProc(LPVOID object);
  static void WaveOutDoneCallback(void* device, UINT message,
                                  DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
  // Record and RecordFrames once the count is known (kNoFrameLimit: until
  // stopped).
  VEKAudioResult BeginRecording(std::uint64_t frames);
  VEKAudioResult StartRecording();
  VEKAudioResult StopRecordThread();
  VEKAudioResult CloseRecordDevice();
  static DWORD RecordThreadProc(LPVOID object);
  static void WaveInDataCallback(void* device, UINT message, DWORD_PTR instance,
                                 DWORD_PTR param1, DWORD_PTR param2);
  // Collects the handle of a worker that ended by itself (it clears
  // playbackThread/recordThread and parks its handle in retiredThread, so
  // that only the controlling thread closes it, exactly once). Waits for that
  // thread to leave the object unless called on that very thread (a one-shot
  // stream deleted by its own end-of-playback callback). Called by Open,
  // Create, Close, the starts of playback and recording, and destruction.
  void ReleaseFinishedWorker();
  // The rest of Open and Create once the file object has `result`.
  VEKAudioResult TakeOpenedFile(VEKAudioResult result);
  VEKAudioResult TakeCreatedFile(VEKAudioResult result, std::uint32_t rate,
                                 std::uint16_t bits, std::uint16_t channels);
  // fromTick: called by a tick of the stream's own timer (FrameOffset).
  void ReportPosition(bool fromTick = false);
  std::uint32_t FrameOffset(bool fromTick) const;
  // Deleting the stream from a position report that one of its own
  // operations delivers on the way (the pause inside a seek, the stop inside
  // Close, Open or Create) must not free the object under that operation:
  // the shell's destructor asks here, and the outermost such operation
  // deletes the object when it returns. True when the deletion was taken
  // over.
  bool DeleteWhenOperationEnds();
  class OperationScope;
  static void CursorTimerProc(UINT timerId, UINT message, DWORD_PTR user,
                              DWORD_PTR param1, DWORD_PTR param2);

  // Fields, in the documented order.
  VEKMMediaWavFile* wavFile;
  std::uint32_t sampleRate;
  std::uint16_t bitsPerSample;
  std::uint16_t numberOfChannels;
  std::uint16_t bytesPerFrame;
  // WAVE_FORMAT_PCM, or 3 for 32-bit float (played, never recorded).
  std::uint16_t formatTag = WAVE_FORMAT_PCM;
  std::atomic<std::uint32_t> frameLength;
  std::atomic<double> timeLength;
  std::int32_t looped;
  std::atomic<std::int32_t> playbackPaused;
  std::atomic<std::int32_t> recordPaused;
  std::atomic<std::uint32_t> frameOffset;
  WAVEHDR* headers;
  std::atomic<HWAVEOUT> waveOut;
  std::atomic<HWAVEIN> waveIn;
  std::atomic<HANDLE> bufferSemaphore;
  HANDLE stopEvent;
  std::atomic<HANDLE> playbackThread;
  std::atomic<HANDLE> recordThread;
  std::atomic<VEKEndOfPlaybackCallback> endOfPlaybackCallback;
  std::atomic<void*> endOfPlaybackData;
  std::atomic<std::uint32_t> timerId;
  std::atomic<std::uint32_t> cursorPeriod;
  std::atomic<VEKCursorPositionCallback> cursorCallback;
  std::atomic<void*> cursorData;
  // Not in the documented field list: the hand-over slot described at
  // ReleaseFinishedWorker.
  std::atomic<HANDLE> retiredThread;
  // Not in the documented field list: the frame where the data written by
  // the last recording ends (set by the record worker), where a paused
  // recording resumes so that nothing it captured is overwritten.
  std::atomic<std::uint32_t> recordEndFrame{0};
  // Not in the documented field list: a record worker has reported 15 for
  // this file, so Close does not report its loss a second time.
  std::atomic<bool> fileLossReported{false};
  // Not in the documented field list: the hand-over of a deletion asked for
  // during an operation (DeleteWhenOperationEnds).
  // Once a deletion is taken over, the operation finishes without further
  // work or reports.
  int operationDepth = 0;
  std::atomic<bool> deleteRequested{false};
  // Not in the documented field list: the frames a recording started by
  // RecordFrames still has to record, kNoFrameLimit for one started by
  // Record. Set by the controlling thread before a recording starts, and by
  // the record worker in its closing step (what a pause leaves for Resume).
  static constexpr std::uint64_t kNoFrameLimit = ~std::uint64_t{0};
  std::atomic<std::uint64_t> recordFramesLeft{kNoFrameLimit};
  // Not in the documented field list: the frame at which the running
  // counted recording ends (kNoFrameLimit: none), beyond which its position
  // never goes although the device captures on until the worker stops it.
  // Set by StartRecording before the worker starts.
  std::atomic<std::uint64_t> recordStopFrame{kNoFrameLimit};
  // Not in the documented field list: the bytes of a counted recording not
  // yet given to the device in a buffer (kNoFrameLimit: no count). Set by
  // StartRecording before the worker starts; the worker's alone after that.
  std::uint64_t recordQueueLeft = kNoFrameLimit;
  // Not in the documented field list: the peak levels (GetPeakLevels), one
  // per channel, made with the ring and freed by Close. Raised by the
  // worker, taken and cleared by GetPeakLevels; peakFrames counts the
  // frames measured since. Atomics, so neither side waits for the other.
  std::unique_ptr<std::atomic<float>[]> peakLevels;
  std::atomic<std::uint64_t> peakFrames{0};
  // Not in the documented field list: the heap shell of a one-shot
  // playback (the static Play), which its worker releases however the
  // playback ends; null for every other stream. Set before the playback
  // starts.
  VEKMMediaAudioStream* oneShotShell = nullptr;
};

// Marks the operations that report on the way (Open, Create, Close and the
// seeks); the outermost one carries out a deletion asked for meanwhile.
class VEKMMediaAudioStreamImpl::OperationScope {
 public:
  explicit OperationScope(VEKMMediaAudioStreamImpl& s) : s_(s) {
    ++s_.operationDepth;
  }
  ~OperationScope() {
    if (--s_.operationDepth == 0 && s_.deleteRequested) delete &s_;
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  VEKMMediaAudioStreamImpl& s_;
};
