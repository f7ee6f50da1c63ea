// The stream's state: opening, creating and closing a file, and the format,
// length, offset and state queries. Playback, recording and transport live
// in their own units and work on the same fields.
#include "VEKMMediaAudioStreamImpl.h"

#include <memory>
#include <new>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioErrorHandler.h"
#include "vekwin32/PcmFrame.h"

using vekaudio_engine::BufferCapacity;
using vekaudio_engine::kRingSize;

namespace {

// Callers check that rate is not zero first. 22050 frames at 44100 Hz give 0.5.
double FramesToSeconds(std::uint32_t frames, std::uint32_t rate) {
  return static_cast<double>(frames) / static_cast<double>(rate);
}

// The exchange hands the handle to one party only, so a worker releasing the same slot in the same
// way cannot cause a second CloseHandle.
void CloseIfSet(std::atomic<HANDLE>& handle) {
  if (HANDLE h = handle.exchange(nullptr)) CloseHandle(h);
}

}  // namespace

VEKMMediaAudioStreamImpl::VEKMMediaAudioStreamImpl()
    : wavFile(nullptr),
      sampleRate(0),
      bitsPerSample(0),
      numberOfChannels(0),
      bytesPerFrame(0),
      frameLength(0),
      timeLength(0.0),
      looped(0),
      playbackPaused(0),
      recordPaused(0),
      frameOffset(0),
      headers(nullptr),
      waveOut(nullptr),
      waveIn(nullptr),
      bufferSemaphore(nullptr),
      stopEvent(nullptr),
      playbackThread(nullptr),
      recordThread(nullptr),
      endOfPlaybackCallback(nullptr),
      endOfPlaybackData(nullptr),
      timerId(0),
      cursorPeriod(0),
      cursorCallback(nullptr),
      cursorData(nullptr),
      retiredThread(nullptr) {}

// Close is a superset of what destruction must do (stop the worker, free the
// ring and the event, finish the file) and also releases whatever a worker
// that never ran left behind. Its scope must not delete the object again.
VEKMMediaAudioStreamImpl::~VEKMMediaAudioStreamImpl() {
  // With the depth raised to 1, the scope inside Close goes to 2 and back to 1. It never reaches
  // 0, the point at which a set deleteRequested would delete the object.
  ++operationDepth;
  Close();
}

bool VEKMMediaAudioStreamImpl::DeleteWhenOperationEnds() {
  if (operationDepth == 0) return false;
  deleteRequested = true;
  return true;
}

// A null handle or a failed query counts as not running. STILL_ACTIVE is an ordinary exit code
// value (259), so a worker must not return it, or it would seem to run forever.
bool VEKMMediaAudioStreamImpl::IsThreadRunning(HANDLE thread) {
  DWORD code = 0;
  return thread != nullptr && GetExitCodeThread(thread, &code) &&
         code == STILL_ACTIVE;
}

namespace {

// The common road of Open and Create: a fresh file object, its own Open or
// Create, then the ring and the stop event.
template <typename FileOperation>
VEKAudioResult AttachFile(VEKMMediaAudioStreamImpl& stream,
                          FileOperation&& operation) {
  stream.ReleaseFinishedWorker();
  if (stream.wavFile) stream.Close();
  if (stream.deleteRequested) return VEKAudioNoFileOpen;
  VEKMMediaWavFile* file = new (std::nothrow) VEKMMediaWavFile;
  if (!file) return VEKAudioNoMoreMemory;
  stream.wavFile = file;
  const VEKAudioResult result = operation(*file);
  if (result != VEKAudioOK) {
    // The system's reason stays the thread's last error beside the code,
    // for the handler and for the caller.
    const DWORD reason = GetLastError();
    delete file;
    stream.wavFile = nullptr;
    SetLastError(reason);
    VEKMMediaAudioReportError(result);
    SetLastError(reason);
    return result;
  }
  return VEKAudioOK;
}

VEKAudioResult MakeRing(VEKMMediaAudioStreamImpl& stream) {
  stream.headers = new (std::nothrow) WAVEHDR[kRingSize]();
  if (!stream.headers) {
    stream.Close();
    return VEKAudioNoMoreMemory;
  }
  // Sized for the format just opened or created: Close frees the ring
  // before another format comes.
  const std::uint32_t capacity = BufferCapacity(stream);
  for (int i = 0; i < kRingSize; ++i) {
    stream.headers[i].lpData = new (std::nothrow) char[capacity];
    if (!stream.headers[i].lpData) {
      stream.Close();
      return VEKAudioNoMoreMemory;
    }
    stream.headers[i].dwBufferLength = capacity;
  }
  if (stream.numberOfChannels > 0) {
    stream.peakLevels.reset(new (std::nothrow)
                                std::atomic<float>[stream.numberOfChannels]());
    if (!stream.peakLevels) {
      stream.Close();
      return VEKAudioNoMoreMemory;
    }
  }
  stream.peakFrames = 0;
  // Without the stop event no worker could ever be stopped; its failure is
  // the exhaustion of resources it is.
  stream.stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stream.stopEvent) {
    stream.Close();
    return VEKAudioNoMoreMemory;
  }
  return VEKAudioOK;
}

}  // namespace

namespace {

// The format and length of a file just opened, as the stream reports them.
VEKMMediaAudioStream::FileProbe FactsOf(const VEKMMediaWavFile& file) {
  VEKMMediaAudioStream::FileProbe facts;
  facts.sampleRate = file.sampleRate;
  facts.bitsPerSample = file.bitsPerSample;
  facts.numberOfChannels = file.numberOfChannels;
  facts.formatTag = file.formatTag;
  const std::uint32_t frameBytes =
      vekwin32::BlockAlign(file.numberOfChannels, file.bitsPerSample);
  if (frameBytes != 0) facts.frameLength = file.dataSize / frameBytes;
  if (file.sampleRate != 0)
    facts.timeLength = FramesToSeconds(facts.frameLength, file.sampleRate);
  return facts;
}

}  // namespace

VEKAudioResult VEKMMediaAudioStreamImpl::Open(const VEKString& path) {
  const OperationScope scope(*this);
  return TakeOpenedFile(AttachFile(
      *this, [&](VEKMMediaWavFile& file) { return file.Open(path); }));
}

VEKAudioResult VEKMMediaAudioStreamImpl::OpenStandardInput() {
  const OperationScope scope(*this);
  return TakeOpenedFile(AttachFile(
      *this, [](VEKMMediaWavFile& file) { return file.OpenStandardInput(); }));
}

bool VEKMMediaAudioStreamImpl::IsLengthKnown() const {
  return !wavFile || wavFile->IsLengthKnown();
}

VEKAudioResult VEKMMediaAudioStreamImpl::TakeOpenedFile(VEKAudioResult result) {
  if (result != VEKAudioOK) return result;
  const VEKMMediaAudioStream::FileProbe facts = FactsOf(*wavFile);
  sampleRate = facts.sampleRate;
  bitsPerSample = facts.bitsPerSample;
  numberOfChannels = facts.numberOfChannels;
  formatTag = facts.formatTag;
  bytesPerFrame = static_cast<std::uint16_t>(
      vekwin32::BlockAlign(numberOfChannels, bitsPerSample));
  frameLength = facts.frameLength;
  timeLength = facts.timeLength;
  return MakeRing(*this);
}

VEKMMediaAudioStream::FileProbe VEKMMediaAudioStreamImpl::ProbeFile(
    const VEKString& path) {
  VEKMMediaAudioStream::FileProbe facts;
  // On the heap as in Open, so that a lack of memory gives Open's 23
  // (which Open does not report either).
  std::unique_ptr<VEKMMediaWavFile> file(new (std::nothrow) VEKMMediaWavFile);
  if (!file) {
    facts.result = VEKAudioNoMoreMemory;
    return facts;
  }
  facts.result = file->Open(path);
  if (facts.result != VEKAudioOK) {
    VEKMMediaAudioReportError(facts.result);
    return facts;
  }
  facts = FactsOf(*file);
  file->Close();
  return facts;
}

VEKAudioResult VEKMMediaAudioStreamImpl::Create(const VEKString& path,
                                                std::uint32_t rate,
                                                std::uint16_t bits,
                                                std::uint16_t channels) {
  const OperationScope scope(*this);
  return TakeCreatedFile(AttachFile(*this,
                                    [&](VEKMMediaWavFile& file) {
                                      return file.Create(path, rate, bits,
                                                         channels);
                                    }),
                         rate, bits, channels);
}

VEKAudioResult VEKMMediaAudioStreamImpl::CreateStandardOutput(
    std::uint32_t rate, std::uint16_t bits, std::uint16_t channels) {
  const OperationScope scope(*this);
  return TakeCreatedFile(AttachFile(*this,
                                    [&](VEKMMediaWavFile& file) {
                                      return file.CreateStandardOutput(
                                          rate, bits, channels);
                                    }),
                         rate, bits, channels);
}

VEKAudioResult VEKMMediaAudioStreamImpl::TakeCreatedFile(
    VEKAudioResult result, std::uint32_t rate, std::uint16_t bits,
    std::uint16_t channels) {
  if (result != VEKAudioOK) return result;
  sampleRate = rate;
  bitsPerSample = bits;
  numberOfChannels = channels;
  formatTag = WAVE_FORMAT_PCM;
  bytesPerFrame =
      static_cast<std::uint16_t>(vekwin32::BlockAlign(channels, bits));
  frameLength = 0;
  timeLength = 0.0;
  return MakeRing(*this);
}

VEKAudioResult VEKMMediaAudioStreamImpl::Close() {
  const OperationScope scope(*this);
  ReleaseFinishedWorker();
  if (IsThreadRunning(playbackThread.load()) ||
      IsThreadRunning(recordThread.load()))
    Stop();

  HWAVEOUT out = waveOut.exchange(nullptr);
  HWAVEIN in = waveIn.exchange(nullptr);
  if (out) {
    waveOutReset(out);
    if (headers)
      for (int i = 0; i < kRingSize; ++i)
        waveOutUnprepareHeader(out, &headers[i], sizeof(WAVEHDR));
  }
  if (in) {
    // The input device may still hold queued buffers; they must come back
    // before the buffers are freed.
    waveInReset(in);
    if (headers)
      for (int i = 0; i < kRingSize; ++i)
        waveInUnprepareHeader(in, &headers[i], sizeof(WAVEHDR));
  }
  if (headers) {
    for (int i = 0; i < kRingSize; ++i) {
      delete[] headers[i].lpData;
      headers[i].lpData = nullptr;
    }
    delete[] headers;
    headers = nullptr;
  }
  if (out) waveOutClose(out);
  if (in) waveInClose(in);

  peakLevels.reset();
  peakFrames = 0;
  CloseIfSet(bufferSemaphore);
  CloseIfSet(playbackThread);
  CloseIfSet(recordThread);
  if (stopEvent) {
    CloseHandle(stopEvent);
    stopEvent = nullptr;
  }
  // A recording whose file was removed or cut after it ended would be lost
  // without a word; Close still succeeds, and reports last (the handler may
  // delete the stream).
  bool lost = false;
  if (wavFile) {
    lost = !fileLossReported.load() &&
           wavFile->dataSize != wavFile->dataSizeAtOpen &&
           wavFile->CheckHeldFile(wavFile->dataSize) != VEKAudioOK;
    wavFile->Close();
    delete wavFile;
    wavFile = nullptr;
  }
  fileLossReported = false;

  sampleRate = 0;
  bitsPerSample = 0;
  numberOfChannels = 0;
  formatTag = WAVE_FORMAT_PCM;
  bytesPerFrame = 0;
  frameLength = 0;
  frameOffset = 0;
  timeLength = 0.0;
  looped = 0;
  playbackPaused = 0;
  recordPaused = 0;
  recordFramesLeft = kNoFrameLimit;
  if (lost) VEKMMediaAudioReportError(VEKAudioCannotWrite);
  return VEKAudioOK;
}

int VEKMMediaAudioStreamImpl::IsReadOnly() const {
  return wavFile ? wavFile->readOnly : 0;
}
std::uint32_t VEKMMediaAudioStreamImpl::GetSampleRate() const {
  return sampleRate;
}
std::uint16_t VEKMMediaAudioStreamImpl::GetBitsPerSample() const {
  return bitsPerSample;
}
std::uint16_t VEKMMediaAudioStreamImpl::GetNumberOfChannels() const {
  return numberOfChannels;
}
std::uint16_t VEKMMediaAudioStreamImpl::GetFormatTag() const {
  return formatTag;
}
std::uint16_t VEKMMediaAudioStreamImpl::GetBytesPerFrame() const {
  return bytesPerFrame;
}

// A record worker stores frameLength only in its closing step, so until then the current offset
// serves as the length.
std::uint32_t VEKMMediaAudioStreamImpl::GetFrameLength() const {
  return IsRecording() ? GetFrameOffset() : frameLength.load();
}

double VEKMMediaAudioStreamImpl::GetTimeLength() const {
  if (!IsRecording()) return timeLength;
  return sampleRate == 0 ? 0.0 : FramesToSeconds(GetFrameOffset(), sampleRate);
}

VEKAudioResult VEKMMediaAudioStreamImpl::GetLength(
    double* seconds, std::uint32_t* frames) const {
  if (!wavFile) return VEKAudioNoFileOpen;
  if (IsRecording()) {
    // Read once, so that frames and seconds describe the same moment while the recording advances.
    const std::uint32_t reached = GetFrameOffset();
    if (frames) *frames = reached;
    if (seconds && sampleRate != 0)
      *seconds = FramesToSeconds(reached, sampleRate);
  } else {
    if (seconds) *seconds = timeLength;
    if (frames) *frames = frameLength;
  }
  return VEKAudioOK;
}

double VEKMMediaAudioStreamImpl::GetMaximumRecordTimeLength() const {
  return 0.0;
}
std::uint32_t VEKMMediaAudioStreamImpl::GetMaximumRecordFrameLength() const {
  return 0;
}
// Neither output is written, so callers must look at the result before using them.
VEKAudioResult VEKMMediaAudioStreamImpl::GetMaximumRecordLength(
    double*, std::uint32_t*) const {
  return VEKAudioE_NOTIMPL;
}

double VEKMMediaAudioStreamImpl::GetTimeOffset() const {
  return sampleRate == 0 ? 0.0 : FramesToSeconds(GetFrameOffset(), sampleRate);
}

VEKAudioResult VEKMMediaAudioStreamImpl::GetOffset(
    double* seconds, std::uint32_t* frames) const {
  if (!wavFile) return VEKAudioNoFileOpen;
  const std::uint32_t position = GetFrameOffset();
  if (frames) *frames = position;
  // With a zero rate the caller's seconds value stays untouched, though the result is VEKAudioOK.
  if (seconds && sampleRate != 0)
    *seconds = FramesToSeconds(position, sampleRate);
  return VEKAudioOK;
}

// Answers from the worker thread's state, not from the paused flags, which IsPaused reads
// separately.
int VEKMMediaAudioStreamImpl::IsPlaying() const {
  return IsThreadRunning(playbackThread.load());
}
int VEKMMediaAudioStreamImpl::IsRecording() const {
  return IsThreadRunning(recordThread.load());
}
int VEKMMediaAudioStreamImpl::IsPaused() const {
  return (playbackPaused.load() || recordPaused.load()) ? 1 : 0;
}
