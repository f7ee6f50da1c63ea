// The WAV file's life: open and create, reads, writes and seeks, and the
// header's sizes and the file's end brought up to date with the data.
#include "VEKMMediaWavFile.h"

#include "VEKMMediaAudioPath.h"
#include "VEKMMediaWavFileFormat.h"

using namespace vekaudio_wav;

VEKMMediaWavFile::VEKMMediaWavFile()
    : readOnly(0),
      mmioHandle(nullptr),
      dataOffset(0),
      dataSize(0),
      dataSizeAtOpen(0),
      bytesLeft(0),
      sampleRate(0),
      bitsPerSample(0),
      numberOfChannels(0),
      formatTag(0),
      refusedTag(0),
      refusedBits(0),
      heldFile_(nullptr),
      unsavedBytes_(0),
      sibling_(nullptr),
      replaced_(nullptr),
      standardStream_(false),
      lengthKnown_(true) {
  path[0] = 0;
}

VEKMMediaWavFile::~VEKMMediaWavFile() {
  if (mmioHandle) FinishFile();
}

void VEKMMediaWavFile::ResetFields() {
  readOnly = 0;
  mmioHandle = nullptr;
  dataOffset = 0;
  dataSize = 0;
  dataSizeAtOpen = 0;
  bytesLeft = 0;
  sampleRate = 0;
  bitsPerSample = 0;
  numberOfChannels = 0;
  formatTag = 0;
  unsavedBytes_ = 0;
  standardStream_ = false;
  lengthKnown_ = true;
}

VEKAudioResult VEKMMediaWavFile::FailOpen(VEKAudioResult code, DWORD reason) {
  if (mmioHandle) mmioClose(mmioHandle, 0);
  ReleaseHeldFile();
  ResetFields();
  SetLastError(reason);
  return code;
}

HMMIO VEKMMediaWavFile::OpenExisting() {
  // Writing is refused for many reasons that leave reading open: another
  // user's file, a read-only file system, a holder that denies writers.
  // Such a file is still played, read-only, as one with the attribute.
  if (!readOnly) {
    if (HMMIO handle = mmioOpenW(
            path, nullptr, MMIO_ALLOCBUF | MMIO_DENYWRITE | MMIO_READWRITE))
      return handle;
    readOnly = 1;
  }
  if (HMMIO handle =
          mmioOpenW(path, nullptr, MMIO_ALLOCBUF | MMIO_DENYWRITE | MMIO_READ))
    return handle;
  // A holder that has it open for writing cannot be denied that; reading
  // beside it still may. Its own writes are what it plays or records.
  return mmioOpenW(path, nullptr, MMIO_ALLOCBUF | MMIO_DENYNONE | MMIO_READ);
}

void VEKMMediaWavFile::HoldFile(const WCHAR* opened) {
  // Taken right after the open, by the same path: without access and
  // sharing everything, it changes nothing for other openers.
  HANDLE file = CreateFileW(
      opened, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  heldFile_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void VEKMMediaWavFile::ReleaseHeldFile() {
  if (heldFile_) CloseHandle(heldFile_);
  heldFile_ = nullptr;
}

void VEKMMediaWavFile::FinishFile() {
  bool headerWritten = true;
  if (dataSize != dataSizeAtOpen)
    headerWritten = UpdateDataSize() == VEKAudioOK;
  const MMRESULT closed = mmioClose(mmioHandle, 0);
  mmioHandle = nullptr;
  // Cutting the file behind a header that was not brought up to date (or
  // whose new data never reached the disk) would lose the old data and keep
  // a header that names bytes that are gone. Any change of the data can
  // leave bytes behind its end (a longer recording replaced by a shorter one
  // before the close), so every change is followed by the cut, which only
  // ever shortens.
  if (dataSize != dataSizeAtOpen && headerWritten && closed == MMSYSERR_NOERROR)
    Truncate();
  ReleaseHeldFile();
  DiscardReplacement();
}

VEKAudioResult VEKMMediaWavFile::Create(const VEKString& newPath,
                                        std::uint32_t rate, std::uint16_t bits,
                                        std::uint16_t channels) {
  if (mmioHandle) Close();
  if (!VEKAudioWidenPath(newPath, path)) return VEKAudioFileCreateFailure;
  readOnly = 0;
  if (TakeReplacement() != VEKAudioOK) return VEKAudioFileCreateFailure;
  WCHAR* const made = sibling_ != nullptr ? sibling_ : path;
  mmioHandle =
      mmioOpenW(made, nullptr,
                MMIO_ALLOCBUF | MMIO_CREATE | MMIO_DENYWRITE | MMIO_READWRITE);
  if (!mmioHandle) {
    const DWORD reason = GetLastError();
    DiscardReplacement();
    SetLastError(reason);
    return VEKAudioFileCreateFailure;
  }

  unsigned char record[kFormatRecordSize];
  PutFormatRecord(record, rate, bits, channels);

  MMCKINFO riff{};
  riff.fccType = kWave;
  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  fmt.cksize = kFormatRecordSize;
  MMCKINFO data{};
  data.ckid = kData;
  bool ok =
      mmioCreateChunk(mmioHandle, &riff, MMIO_CREATERIFF) == MMSYSERR_NOERROR &&
      mmioCreateChunk(mmioHandle, &fmt, 0) == MMSYSERR_NOERROR &&
      mmioWrite(mmioHandle, reinterpret_cast<const char*>(record),
                kFormatRecordSize) == static_cast<LONG>(kFormatRecordSize);
  ok = ok && mmioAscend(mmioHandle, &fmt, 0) == MMSYSERR_NOERROR &&
       mmioCreateChunk(mmioHandle, &data, 0) == MMSYSERR_NOERROR;
  // The ascents write the sizes of the chunks just made (RIFF 36, data 0),
  // so a file closed without data is already complete. The header sits in
  // the buffer until the flush: a full disk shows only there.
  ok = ok && mmioAscend(mmioHandle, &data, 0) == MMSYSERR_NOERROR &&
       mmioAscend(mmioHandle, &riff, 0) == MMSYSERR_NOERROR &&
       mmioFlush(mmioHandle, 0) == MMSYSERR_NOERROR &&
       mmioSeek(mmioHandle, static_cast<LONG>(data.dwDataOffset), SEEK_SET) ==
           static_cast<LONG>(data.dwDataOffset);
  if (!ok) {
    const DWORD reason = GetLastError();
    mmioClose(mmioHandle, 0);
    mmioHandle = nullptr;
    if (sibling_ == nullptr) DeleteFileW(path);
    DiscardReplacement();
    SetLastError(reason);
    return VEKAudioCannotWrite;
  }

  HoldFile(made);
  StartNewData(data.dwDataOffset, rate, bits, channels);
  return VEKAudioOK;
}

void VEKMMediaWavFile::StartNewData(std::uint32_t offset, std::uint32_t rate,
                                    std::uint16_t bits,
                                    std::uint16_t channels) {
  dataOffset = offset;
  dataSize = dataSizeAtOpen = bytesLeft = 0;
  sampleRate = rate;
  bitsPerSample = bits;
  numberOfChannels = channels;
  formatTag = WAVE_FORMAT_PCM;
}

VEKAudioResult VEKMMediaWavFile::Open(const VEKString& newPath) {
  if (mmioHandle) Close();
  if (!VEKAudioWidenPath(newPath, path)) return VEKAudioFileOpenFailure;

  const DWORD attributes = GetFileAttributesW(path);
  // A directory is never a WAV file; refusing it here also keeps the open
  // below from waiting on something that is not a regular file.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FailOpen(VEKAudioFileOpenFailure, ERROR_DIRECTORY_NOT_SUPPORTED);
  readOnly = (attributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
  mmioHandle = OpenExisting();
  if (!mmioHandle) return FailOpen(VEKAudioFileOpenFailure, GetLastError());

  if (const VEKAudioResult header = ReadHeader()) return FailOpen(header);
  if (!readOnly) HoldFile(path);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::OpenMemory(const char* bytes,
                                            std::uint32_t size) {
  // Opened for reading only: the bytes are never written.
  return OpenMemoryFile(const_cast<char*>(bytes), size, false);
}

VEKAudioResult VEKMMediaWavFile::OpenWritableMemory(char* bytes,
                                                    std::uint32_t size) {
  return OpenMemoryFile(bytes, size, true);
}

VEKAudioResult VEKMMediaWavFile::OpenMemoryFile(char* bytes, std::uint32_t size,
                                                bool writable) {
  if (mmioHandle) Close();
  path[0] = 0;
  // An empty image needs no block: the open makes one of its own.
  if ((!bytes && size != 0) || size > 0x7FFFFFFFu)
    return VEKAudioFileOpenFailure;
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = bytes;
  info.cchBuffer = static_cast<LONG>(size);
  readOnly = writable ? 0 : 1;
  mmioHandle = mmioOpenW(nullptr, &info, writable ? MMIO_READWRITE : MMIO_READ);
  if (!mmioHandle) return FailOpen(VEKAudioFileOpenFailure);
  if (const VEKAudioResult header = ReadHeader()) return FailOpen(header);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::Close() {
  if (!mmioHandle) return VEKAudioNoFileOpen;
  FinishFile();
  ResetFields();
  return VEKAudioOK;
}

std::int32_t VEKMMediaWavFile::Read(char* buffer, std::uint32_t count) {
  if (!mmioHandle) return 0;
  const std::uint32_t wanted = count < bytesLeft ? count : bytesLeft;
  if (wanted == 0) return 0;
  if (!buffer) return -1;
  const LONG got = mmioRead(mmioHandle, buffer, static_cast<LONG>(wanted));
  if (got < 0) return -1;
  // Open held the data to what the file had then: a file that yields nothing
  // of the data still owed was cut since, and that is a failure to read,
  // not the end of the data. (A short read hands over what it got; the
  // next one fails.) Input of unknown length simply ends there.
  if (got == 0) {
    if (lengthKnown_) return -1;
    bytesLeft = 0;
    return 0;
  }
  bytesLeft -= static_cast<std::uint32_t>(got);
  return got;
}

std::int32_t VEKMMediaWavFile::Write(const char* buffer, std::int32_t count) {
  if (!mmioHandle) return 0;
  if (readOnly || count < 0 || (!buffer && count > 0)) return -1;
  if (count > 0 && sibling_ != nullptr && !PutInPlace()) return -1;
  const LONG written = mmioWrite(mmioHandle, buffer, count);
  if (written < 0) return -1;
  // A stream has no position to ask for; what went out is counted.
  if (standardStream_) {
    if (std::uint64_t{dataOffset} + dataSize + std::uint64_t(written) >=
        kMaxDataEnd)
      return -1;
    dataSize += static_cast<std::uint32_t>(written);
    return written;
  }
  std::uint32_t position = 0;
  // Without a position the data's end is unknown; keeping the old size is
  // safer than a size computed from -1, so the write counts as failed.
  if (!PositionOf(mmioSeek(mmioHandle, 0, SEEK_CUR), position) ||
      position < dataOffset || position >= kMaxDataEnd)
    return -1;
  dataSize = position - dataOffset;
  // The header follows the data at least every half second of sound, so
  // a writer that never gets to Close leaves a file that says what it
  // holds. Close still writes it, so a failure here is not the write's.
  const std::uint64_t perSecond =
      std::uint64_t{sampleRate} *
      vekwin32::BlockAlign(numberOfChannels, bitsPerSample);
  unsavedBytes_ += static_cast<std::uint32_t>(written);
  if (unsavedBytes_ >= perSecond / 2 && UpdateDataSize() == VEKAudioOK)
    unsavedBytes_ = 0;
  return written;
}

VEKAudioResult VEKMMediaWavFile::Seek(std::uint32_t byteOffset) {
  if (byteOffset > dataSize) return VEKAudioOffsetBeyondData;
  if (!mmioHandle) return VEKAudioGeneralFailure;
  if (standardStream_) {
    if (!SkipStream(dataOffset + dataSize - bytesLeft, dataOffset + byteOffset))
      return VEKAudioGeneralFailure;
    bytesLeft = dataSize - byteOffset;
    return VEKAudioOK;
  }
  if (mmioSeek(mmioHandle, static_cast<LONG>(dataOffset + byteOffset),
               SEEK_SET) == -1)
    return VEKAudioGeneralFailure;
  bytesLeft = dataSize - byteOffset;
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::UpdateDataSize() {
  if (!mmioHandle) return VEKAudioNoFileOpen;
  if (readOnly) return VEKAudioReadOnly;
  // A stream's header has gone; its placeholders stand for any size.
  if (standardStream_) return VEKAudioOK;
  const LONG saved = mmioSeek(mmioHandle, 0, SEEK_CUR);
  VEKAudioResult result = VEKAudioCannotWrite;
  MMCKINFO riff{};
  riff.fccType = kWave;
  MMCKINFO data{};
  // The chunk to rewrite is the one this object opened, at dataOffset - 8.
  // Searching for the first "data" chunk instead could land on another one
  // (one that stands before "fmt ") and rewrite the wrong size.
  if (mmioSeek(mmioHandle, 0, SEEK_SET) != -1 &&
      mmioDescend(mmioHandle, &riff, nullptr, MMIO_FINDRIFF) ==
          MMSYSERR_NOERROR &&
      mmioSeek(mmioHandle, static_cast<LONG>(dataOffset - 8), SEEK_SET) != -1 &&
      mmioDescend(mmioHandle, &data, nullptr, 0) == MMSYSERR_NOERROR &&
      data.ckid == kData && data.dwDataOffset == dataOffset &&
      mmioSeek(mmioHandle, static_cast<LONG>(dataOffset + dataSize),
               SEEK_SET) != -1) {
    data.dwFlags |= MMIO_DIRTY;
    riff.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(mmioHandle, &data, 0) == MMSYSERR_NOERROR &&
        mmioAscend(mmioHandle, &riff, 0) == MMSYSERR_NOERROR)
      result = VEKAudioOK;
  }
  if (saved != -1) mmioSeek(mmioHandle, saved, SEEK_SET);
  return result;
}

VEKAudioResult VEKMMediaWavFile::CheckHeldFile(std::uint32_t dataEnd) {
  if (!heldFile_ || !mmioHandle) return VEKAudioOK;
  // Buffered bytes count as written: they must reach the file first.
  if (mmioFlush(mmioHandle, 0) != MMSYSERR_NOERROR) return VEKAudioCannotWrite;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(heldFile_, &info)) return VEKAudioOK;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow;
  if (info.nNumberOfLinks == 0) return VEKAudioCannotWrite;
  if (size < static_cast<std::uint64_t>(dataOffset) + dataEnd) {
    // What the file still holds is all the data there is.
    const std::uint64_t held = size > dataOffset ? size - dataOffset : 0;
    if (held < dataSize) dataSize = static_cast<std::uint32_t>(held);
    return VEKAudioCannotWrite;
  }
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::Truncate() {
  if (readOnly) return VEKAudioReadOnly;
  // Through the held handle, never by path: the path may name another file
  // by now. Exclusive, so that no other opener sees the file being cut.
  if (!heldFile_) return VEKAudioCannotWrite;
  HANDLE file = ReOpenFile(heldFile_, GENERIC_WRITE, 0, 0);
  if (file == INVALID_HANDLE_VALUE) return VEKAudioCannotWrite;
  const std::uint64_t end =
      static_cast<std::uint64_t>(dataOffset) + dataSize + (dataSize & 1u);
  DWORD sizeHigh = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD sizeLow = GetFileSize(file, &sizeHigh);
  const bool sizeKnown =
      sizeLow != 0xFFFFFFFFu || GetLastError() == ERROR_SUCCESS;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  // Only ever cut: a file already shorter than the data end keeps its bytes.
  if (sizeKnown && end < size) {
    LONG high = static_cast<LONG>(end >> 32);
    SetFilePointer(file, static_cast<LONG>(end & 0xFFFFFFFFu), &high,
                   FILE_BEGIN);
    SetEndOfFile(file);
  }
  CloseHandle(file);
  return VEKAudioOK;
}
