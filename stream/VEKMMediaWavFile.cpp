#include "VEKMMediaWavFile.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "VEKMMediaAudioPath.h"

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kRf64 = mmioFOURCC('R', 'F', '6', '4');
constexpr FOURCC kDs64 = mmioFOURCC('d', 's', '6', '4');
constexpr std::uint32_t kFormatRecordSize = 16;
// cbSize, valid bits, channel mask and the sub-format's 16 bytes.
constexpr std::uint32_t kExtensionSize = 24;
constexpr std::uint32_t kDs64Size = 24;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// A registered tag t as an extensible sub-format: t in the first two bytes,
// then these 14 bytes.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10,
                                              0x00, 0x80, 0x00, 0x00, 0xAA,
                                              0x00, 0x38, 0x9B, 0x71};
constexpr std::uint32_t kMaxPosition = VEKMMediaWavFile::kMaxDataEnd;

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

void PutFormatRecord(unsigned char* record, std::uint32_t rate,
                     std::uint16_t bits, std::uint16_t channels) {
  const std::uint16_t blockAlign =
      static_cast<std::uint16_t>((bits / 8) * channels);
  PutLe16(record + 0, WAVE_FORMAT_PCM);
  PutLe16(record + 2, channels);
  PutLe32(record + 4, rate);
  PutLe32(record + 8, static_cast<std::uint32_t>(blockAlign) * rate);
  PutLe16(record + 12, blockAlign);
  PutLe16(record + 14, bits);
}

// A file position from mmioSeek: its 32 bits are unsigned, -1 is the error.
bool PositionOf(LONG result, std::uint32_t& position) {
  if (result == -1) return false;
  position = static_cast<std::uint32_t>(result);
  return true;
}
LONG AsOffset(std::uint32_t position) { return static_cast<LONG>(position); }

// Whether 8 bytes look like the header of a chunk that fills `room` bytes
// (pad byte allowed): four printable characters and that size.
bool LooksLikeChunk(const unsigned char* h, std::uint32_t room) {
  for (int i = 0; i < 4; ++i)
    if (h[i] < 0x20 || h[i] > 0x7E) return false;
  const std::uint64_t size = Le32(h + 4);
  return 8 + size == room || 8 + size + 1 == room;
}

}  // namespace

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
  dataOffset = data.dwDataOffset;
  dataSize = dataSizeAtOpen = bytesLeft = 0;
  sampleRate = rate;
  bitsPerSample = bits;
  numberOfChannels = channels;
  formatTag = WAVE_FORMAT_PCM;
  return VEKAudioOK;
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
        kMaxPosition)
      return -1;
    dataSize += static_cast<std::uint32_t>(written);
    return written;
  }
  std::uint32_t position = 0;
  // Without a position the data's end is unknown; keeping the old size is
  // safer than a size computed from -1, so the write counts as failed.
  if (!PositionOf(mmioSeek(mmioHandle, 0, SEEK_CUR), position) ||
      position < dataOffset || position >= kMaxPosition)
    return -1;
  dataSize = position - dataOffset;
  // The header follows the data at least every half second of sound, so
  // a writer that never gets to Close leaves a file that says what it
  // holds. Close still writes it, so a failure here is not the write's.
  const std::uint64_t perSecond =
      std::uint64_t{sampleRate} * (bitsPerSample / 8u) * numberOfChannels;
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

VEKAudioResult VEKMMediaWavFile::ReadFormat(const MMCKINFO& fmt,
                                            std::uint32_t* consumed) {
  // A format chunk that declares fewer than 16 bytes has no whole record;
  // reading 16 bytes anyway would take the next chunk's header for it.
  if (fmt.cksize < kFormatRecordSize) return VEKAudioWavReadFailure;
  unsigned char record[kFormatRecordSize];
  if (mmioRead(mmioHandle, reinterpret_cast<HPSTR>(record),
               kFormatRecordSize) != static_cast<LONG>(kFormatRecordSize))
    return VEKAudioWavReadFailure;
  if (consumed) *consumed = kFormatRecordSize;
  std::uint16_t tag = Le16(record);
  const std::uint16_t bits = Le16(record + 14);
  if (tag == kTagExtensible) {
    unsigned char ext[kExtensionSize];
    if (fmt.cksize < kFormatRecordSize + kExtensionSize ||
        mmioRead(mmioHandle, reinterpret_cast<HPSTR>(ext), kExtensionSize) !=
            static_cast<LONG>(kExtensionSize) ||
        Le16(ext) < kExtensionSize - 2)
      return VEKAudioWavReadFailure;
    if (consumed) *consumed += kExtensionSize;
    // Valid bits above the container's describe no sample; 0 is what some
    // writers leave for "all of them".
    if (Le16(ext + 2) > bits) return VEKAudioInvalidWavFile;
    const bool registered =
        std::equal(ext + 10, ext + 24, std::begin(kSubFormatTail));
    tag = registered ? Le16(ext + 8) : kTagExtensible;
  }
  if (tag != WAVE_FORMAT_PCM && !(tag == kTagFloat && bits == 32)) {
    refusedTag = tag;
    refusedBits = bits;
    return VEKAudioNotAPCMWavFile;
  }
  formatTag = tag;
  sampleRate = Le32(record + 4);
  bitsPerSample = bits;
  numberOfChannels = Le16(record + 2);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::ReadRf64Header(std::uint64_t& dataSize64) {
  // "RF64", a size left at 0xFFFFFFFF, "WAVE", and first of all "ds64" with
  // the 64-bit RIFF size, data size and sample count.
  MMCKINFO form{};
  unsigned char type[4];
  MMCKINFO ds64{};
  unsigned char sizes[kDs64Size];
  if (mmioSeek(mmioHandle, 0, SEEK_SET) != 0 ||
      mmioDescend(mmioHandle, &form, nullptr, 0) != MMSYSERR_NOERROR ||
      form.ckid != kRf64 ||
      mmioRead(mmioHandle, reinterpret_cast<HPSTR>(type), 4) != 4 ||
      Le32(type) != kWave ||
      mmioDescend(mmioHandle, &ds64, nullptr, 0) != MMSYSERR_NOERROR ||
      ds64.ckid != kDs64 || ds64.cksize < kDs64Size ||
      mmioRead(mmioHandle, reinterpret_cast<HPSTR>(sizes), kDs64Size) !=
          static_cast<LONG>(kDs64Size) ||
      mmioAscend(mmioHandle, &ds64, 0) != MMSYSERR_NOERROR)
    return VEKAudioNotAWavFile;
  dataSize64 = Le64(sizes + 8);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::ReadHeader() {
  refusedTag = refusedBits = 0;
  MMCKINFO riff{};
  riff.fccType = kWave;
  bool rf64 = false;
  std::uint64_t rf64Size = 0;
  // Null: chunks are looked up to the end of the file.
  const MMCKINFO* parent = nullptr;
  std::uint32_t fileEnd = 0;
  // A file longer than a 32-bit position reaches has no end to tell.
  const bool endKnown = PositionOf(mmioSeek(mmioHandle, 0, SEEK_END), fileEnd);
  if (mmioSeek(mmioHandle, 0, SEEK_SET) != 0) return VEKAudioNotAWavFile;
  if (mmioDescend(mmioHandle, &riff, nullptr, MMIO_FINDRIFF) ==
      MMSYSERR_NOERROR) {
    // A form type cut off by the end of the file makes no RIFF form, though
    // some implementations of the service report one.
    const std::uint32_t formEnd = riff.dwDataOffset + 4;
    if ((endKnown && fileEnd < formEnd) ||
        mmioSeek(mmioHandle, AsOffset(formEnd), SEEK_SET) != AsOffset(formEnd))
      return VEKAudioNotAWavFile;
    // A form that reaches past what a 32-bit position addresses bounds
    // nothing in the file, and neither does one that declares no content
    // (a writer that never came back to its header): the chunks are then
    // looked up to the file's end.
    if (riff.cksize >= 4 &&
        riff.dwDataOffset + std::uint64_t{riff.cksize} <= kMaxPosition)
      parent = &riff;
  } else {
    if (ReadRf64Header(rf64Size) != VEKAudioOK) return VEKAudioNotAWavFile;
    rf64 = true;
  }

  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  if (mmioDescend(mmioHandle, &fmt, parent, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
    return VEKAudioInvalidWavFile;
  if (const VEKAudioResult format = ReadFormat(fmt)) return format;
  mmioAscend(mmioHandle, &fmt, 0);

  MMCKINFO data{};
  data.ckid = kData;
  if (mmioDescend(mmioHandle, &data, parent, MMIO_FINDCHUNK) !=
      MMSYSERR_NOERROR)
    return VEKAudioInvalidWavFile;
  if (data.dwDataOffset >= kMaxPosition) return VEKAudioInvalidWavFile;
  dataOffset = data.dwDataOffset;

  // A size that claims more than the file holds - the 0xFFFFFFFF or
  // 0x7FFFFFFF of a writer that could not seek back, or a damaged size - is
  // taken as "up to the end of the file", and never past what a 32-bit file
  // position reaches (the data and its pad byte). Both sizes get the bound,
  // so a file that is only read is never rewritten.
  std::uint64_t size = rf64 ? rf64Size : data.cksize;
  const std::uint32_t maxSize = kMaxPosition - dataOffset - 1;
  const std::uint32_t held = !endKnown              ? maxSize
                             : fileEnd > dataOffset ? fileEnd - dataOffset
                                                    : 0;
  const std::uint32_t reach = held < maxSize ? held : maxSize;
  if (size > reach) size = reach;
  const std::uint32_t frameBytes =
      static_cast<std::uint32_t>(bitsPerSample / 8) * numberOfChannels;
  // A plain RIFF file longer than 32-bit sizes count, whose form ends with
  // its data: both sizes wrapped around, and what they give is a remainder.
  // The sound is all that 32-bit positions reach.
  const std::uint32_t formEnd = riff.dwDataOffset + riff.cksize;
  const std::uint32_t dataEnd = dataOffset + data.cksize + (data.cksize & 1u);
  if (!rf64 && !endKnown && formEnd == dataEnd && frameBytes != 0)
    size = reach - reach % frameBytes;
  // A recording that never closed: the form ends at the data chunk's
  // header, which says 0, and bytes follow that are no chunk of their own.
  // Its sound is the whole frames the file holds.
  if (!rf64 && data.cksize == 0 && reach > 0 && frameBytes != 0 &&
      riff.dwDataOffset + std::uint64_t{riff.cksize} <= dataOffset) {
    unsigned char next[8];
    const bool chunkFollows =
        reach >= 8 &&
        mmioRead(mmioHandle, reinterpret_cast<HPSTR>(next), 8) == 8 &&
        LooksLikeChunk(next, reach);
    if (!chunkFollows) size = reach - reach % frameBytes;
  }
  if (mmioSeek(mmioHandle, AsOffset(dataOffset), SEEK_SET) !=
      AsOffset(dataOffset))
    return VEKAudioWavReadFailure;
  dataSize = dataSizeAtOpen = bytesLeft = static_cast<std::uint32_t>(size);
  // Its sizes live in the ds64 chunk, which nothing here rewrites.
  if (rf64) readOnly = 1;
  return VEKAudioOK;
}

namespace {

// The standard stream as the multimedia file service opens one: a null
// name, the handle in the first info word (standard handles fit in 32
// bits).
HMMIO OpenStandard(DWORD which, DWORD access) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  MMIOINFO info{};
  info.adwInfo[0] =
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle));
  return mmioOpenW(nullptr, &info, MMIO_ALLOCBUF | access);
}

}  // namespace

VEKAudioResult VEKMMediaWavFile::OpenStandardInput() {
  if (mmioHandle) Close();
  path[0] = 0;
  readOnly = 1;
  mmioHandle = OpenStandard(STD_INPUT_HANDLE, MMIO_READ);
  if (!mmioHandle) return FailOpen(VEKAudioFileOpenFailure, GetLastError());
  standardStream_ = true;
  if (const VEKAudioResult header = ReadStreamHeader()) return FailOpen(header);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::CreateStandardOutput(std::uint32_t rate,
                                                      std::uint16_t bits,
                                                      std::uint16_t channels) {
  if (mmioHandle) Close();
  path[0] = 0;
  readOnly = 0;
  mmioHandle = OpenStandard(STD_OUTPUT_HANDLE, MMIO_WRITE);
  if (!mmioHandle) return VEKAudioFileCreateFailure;
  // The sizes can never be gone back to: both say "unknown".
  unsigned char header[44];
  PutLe32(header + 0, FOURCC_RIFF);
  PutLe32(header + 4, 0xFFFFFFFFu);
  PutLe32(header + 8, kWave);
  PutLe32(header + 12, kFmt);
  PutLe32(header + 16, kFormatRecordSize);
  PutFormatRecord(header + 20, rate, bits, channels);
  PutLe32(header + 36, kData);
  PutLe32(header + 40, 0xFFFFFFFFu);
  if (mmioWrite(mmioHandle, reinterpret_cast<const char*>(header),
                sizeof header) != static_cast<LONG>(sizeof header) ||
      mmioFlush(mmioHandle, 0) != MMSYSERR_NOERROR) {
    const DWORD reason = GetLastError();
    mmioClose(mmioHandle, 0);
    mmioHandle = nullptr;
    SetLastError(reason);
    return VEKAudioCannotWrite;
  }
  standardStream_ = true;
  lengthKnown_ = false;
  dataOffset = sizeof header;
  dataSize = dataSizeAtOpen = bytesLeft = 0;
  sampleRate = rate;
  bitsPerSample = bits;
  numberOfChannels = channels;
  formatTag = WAVE_FORMAT_PCM;
  return VEKAudioOK;
}

bool VEKMMediaWavFile::SkipStream(std::uint32_t at, std::uint32_t position) {
  if (position < at) return false;
  char scrap[4096];
  while (at < position) {
    const LONG step =
        static_cast<LONG>(std::min<std::uint32_t>(sizeof scrap, position - at));
    if (mmioRead(mmioHandle, scrap, step) != step) return false;
    at += static_cast<std::uint32_t>(step);
  }
  return true;
}

VEKAudioResult VEKMMediaWavFile::ReadStreamHeader() {
  refusedTag = refusedBits = 0;
  unsigned char form[12];
  if (mmioRead(mmioHandle, reinterpret_cast<HPSTR>(form), 12) != 12 ||
      Le32(form) != FOURCC_RIFF || Le32(form + 8) != kWave)
    return VEKAudioNotAWavFile;
  // The chunks in the order they come; a stream's form size is no bound.
  std::uint32_t at = 12;
  bool formatRead = false;
  std::uint32_t declared = 0;
  for (;;) {
    unsigned char header[8];
    if (mmioRead(mmioHandle, reinterpret_cast<HPSTR>(header), 8) != 8)
      return VEKAudioInvalidWavFile;
    MMCKINFO chunk{};
    chunk.ckid = Le32(header);
    chunk.cksize = Le32(header + 4);
    chunk.dwDataOffset = at + 8;
    if (chunk.ckid == kData) {
      if (!formatRead) return VEKAudioInvalidWavFile;
      dataOffset = chunk.dwDataOffset;
      declared = chunk.cksize;
      break;
    }
    std::uint32_t consumed = 0;
    if (chunk.ckid == kFmt && !formatRead) {
      if (const VEKAudioResult format = ReadFormat(chunk, &consumed))
        return format;
      formatRead = true;
    }
    const std::uint64_t next =
        std::uint64_t{chunk.dwDataOffset} + chunk.cksize + (chunk.cksize & 1u);
    if (next >= kMaxPosition || !SkipStream(chunk.dwDataOffset + consumed,
                                            static_cast<std::uint32_t>(next)))
      return VEKAudioInvalidWavFile;
    at = static_cast<std::uint32_t>(next);
  }
  // The placeholders of a writer that could not go back, and the 0 of one
  // that never did: the data runs to the end of the input, in whole frames.
  const std::uint32_t frameBytes =
      static_cast<std::uint32_t>(bitsPerSample / 8) * numberOfChannels;
  const std::uint32_t maxSize = kMaxPosition - dataOffset - 1;
  std::uint32_t size = declared;
  if (declared == 0 || declared == 0xFFFFFFFFu || declared == 0x7FFFFFFFu) {
    lengthKnown_ = false;
    size = frameBytes != 0 ? maxSize - maxSize % frameBytes : maxSize;
  }
  if (size > maxSize) size = maxSize;
  dataSize = dataSizeAtOpen = bytesLeft = size;
  return VEKAudioOK;
}

std::string VEKMMediaWavFile::DescribeFormat(const VEKString& filePath) {
  VEKMMediaWavFile wav;
  const VEKAudioResult opened = wav.Open(filePath);
  char text[96] = "";
  if (opened == VEKAudioOK) {
    std::snprintf(text, sizeof text, "%u-bit %s", unsigned{wav.bitsPerSample},
                  wav.formatTag == kTagFloat ? "float" : "PCM");
  } else if (opened == VEKAudioNotAPCMWavFile) {
    static constexpr struct {
      std::uint16_t tag;
      const char* name;
    } kNames[] = {
        {0x0002, "ADPCM"},          {0x0006, "A-law"},    {0x0007, "mu-law"},
        {0x0011, "IMA ADPCM"},      {0x0031, "GSM 6.10"}, {0x0050, "MPEG"},
        {0x0055, "MPEG Layer III"}, {0x00FF, "AAC"},      {0xF1AC, "FLAC"}};
    const char* name = nullptr;
    for (const auto& known : kNames)
      if (known.tag == wav.refusedTag) name = known.name;
    if (wav.refusedTag == kTagFloat)
      std::snprintf(text, sizeof text, "%u-bit float",
                    unsigned{wav.refusedBits});
    else if (wav.refusedTag == kTagExtensible)
      std::snprintf(text, sizeof text,
                    "compressed (extensible, unknown sub-format)");
    else if (name)
      std::snprintf(text, sizeof text, "compressed (%s, tag 0x%04X)", name,
                    unsigned{wav.refusedTag});
    else
      std::snprintf(text, sizeof text, "compressed (tag 0x%04X)",
                    unsigned{wav.refusedTag});
  }
  wav.Close();
  return text;
}
