#include "VEKMMediaWavFile.h"

#include "VEKMMediaAudioPath.h"

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr std::uint32_t kFormatRecordSize = 16;
// Every file position passes through mmioSeek's signed 32-bit offset; the
// data and its pad byte must end at or below this.
constexpr std::uint32_t kMaxPosition = 0x7FFFFFFFu;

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
      heldFile_(nullptr) {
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
}

VEKAudioResult VEKMMediaWavFile::FailOpen(VEKAudioResult code) {
  if (mmioHandle) mmioClose(mmioHandle, 0);
  ReleaseHeldFile();
  ResetFields();
  return code;
}

void VEKMMediaWavFile::HoldFile() {
  // Taken right after the open, by the same path: without access and
  // sharing everything, it changes nothing for other openers.
  HANDLE file = CreateFileW(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
}

VEKAudioResult VEKMMediaWavFile::Create(const VEKString& newPath,
                                        std::uint32_t rate, std::uint16_t bits,
                                        std::uint16_t channels) {
  if (mmioHandle) Close();
  if (!VEKAudioWidenPath(newPath, path)) return VEKAudioFileCreateFailure;
  readOnly = 0;
  mmioHandle =
      mmioOpenW(path, nullptr,
                MMIO_ALLOCBUF | MMIO_CREATE | MMIO_DENYWRITE | MMIO_READWRITE);
  if (!mmioHandle) return VEKAudioFileCreateFailure;

  const std::uint16_t blockAlign =
      static_cast<std::uint16_t>((bits / 8) * channels);
  unsigned char record[kFormatRecordSize];
  PutLe16(record + 0, WAVE_FORMAT_PCM);
  PutLe16(record + 2, channels);
  PutLe32(record + 4, rate);
  PutLe32(record + 8, static_cast<std::uint32_t>(blockAlign) * rate);
  PutLe16(record + 12, blockAlign);
  PutLe16(record + 14, bits);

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
    mmioClose(mmioHandle, 0);
    mmioHandle = nullptr;
    DeleteFileW(path);
    return VEKAudioCannotWrite;
  }

  HoldFile();
  dataOffset = data.dwDataOffset;
  dataSize = dataSizeAtOpen = bytesLeft = 0;
  sampleRate = rate;
  bitsPerSample = bits;
  numberOfChannels = channels;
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
    return VEKAudioFileOpenFailure;
  readOnly = (attributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
  mmioHandle = mmioOpenW(
      path, nullptr,
      MMIO_ALLOCBUF | MMIO_DENYWRITE | (readOnly ? MMIO_READ : MMIO_READWRITE));
  if (!mmioHandle) return FailOpen(VEKAudioFileOpenFailure);

  MMCKINFO riff{};
  riff.fccType = kWave;
  if (mmioDescend(mmioHandle, &riff, nullptr, MMIO_FINDRIFF) !=
      MMSYSERR_NOERROR)
    return FailOpen(VEKAudioNotAWavFile);
  // A form type cut off by the end of the file makes no RIFF form, though
  // some implementations of the service report one.
  const LONG fileEnd = mmioSeek(mmioHandle, 0, SEEK_END);
  const LONG formEnd = static_cast<LONG>(riff.dwDataOffset + 4);
  if (fileEnd < formEnd || mmioSeek(mmioHandle, formEnd, SEEK_SET) != formEnd)
    return FailOpen(VEKAudioNotAWavFile);
  // A form that reaches past what a 32-bit position addresses bounds nothing
  // in the file; the chunks are looked up to its end, so that an
  // implementation that sums the size in 32 bits cannot wrap it.
  const MMCKINFO* parent =
      riff.dwDataOffset + std::uint64_t{riff.cksize} > kMaxPosition ? nullptr
                                                                    : &riff;

  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  if (mmioDescend(mmioHandle, &fmt, parent, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
    return FailOpen(VEKAudioInvalidWavFile);
  // A format chunk that declares fewer than 16 bytes has no whole record;
  // reading 16 bytes anyway would take the next chunk's header for it.
  if (fmt.cksize < kFormatRecordSize) return FailOpen(VEKAudioWavReadFailure);
  unsigned char record[kFormatRecordSize];
  if (mmioRead(mmioHandle, reinterpret_cast<HPSTR>(record),
               kFormatRecordSize) != static_cast<LONG>(kFormatRecordSize))
    return FailOpen(VEKAudioWavReadFailure);
  if (Le16(record) != WAVE_FORMAT_PCM) return FailOpen(VEKAudioNotAPCMWavFile);
  mmioAscend(mmioHandle, &fmt, 0);

  MMCKINFO data{};
  data.ckid = kData;
  if (mmioDescend(mmioHandle, &data, parent, MMIO_FINDCHUNK) !=
      MMSYSERR_NOERROR)
    return FailOpen(VEKAudioInvalidWavFile);
  if (data.dwDataOffset >= kMaxPosition)
    return FailOpen(VEKAudioInvalidWavFile);

  dataOffset = data.dwDataOffset;
  // A size that claims more than the file holds - the 0xFFFFFFFF or
  // 0x7FFFFFFF of a writer that could not seek back, or a damaged size - is
  // taken as "up to the end of the file", and never past what a 32-bit file
  // position reaches (the data and its pad byte). Both sizes get the bound,
  // so a file that is only read is never rewritten. A file too long for the
  // seek to tell its end gets only the 32-bit bound.
  std::uint32_t size = data.cksize;
  const std::uint32_t maxSize = kMaxPosition - dataOffset - 1;
  if (size > maxSize) size = maxSize;
  const LONG end = mmioSeek(mmioHandle, 0, SEEK_END);
  if (end >= 0) {
    const std::uint32_t held =
        static_cast<std::uint32_t>(end) > dataOffset
            ? static_cast<std::uint32_t>(end) - dataOffset
            : 0;
    if (size > held) size = held;
  }
  if (mmioSeek(mmioHandle, static_cast<LONG>(dataOffset), SEEK_SET) !=
      static_cast<LONG>(dataOffset))
    return FailOpen(VEKAudioWavReadFailure);
  dataSize = dataSizeAtOpen = bytesLeft = size;
  sampleRate = Le32(record + 4);
  bitsPerSample = Le16(record + 14);
  numberOfChannels = Le16(record + 2);
  if (!readOnly) HoldFile();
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
  bytesLeft -= static_cast<std::uint32_t>(got);
  return got;
}

std::int32_t VEKMMediaWavFile::Write(const char* buffer, std::int32_t count) {
  if (!mmioHandle) return 0;
  if (readOnly || count < 0 || (!buffer && count > 0)) return -1;
  const LONG written = mmioWrite(mmioHandle, buffer, count);
  if (written < 0) return -1;
  const LONG position = mmioSeek(mmioHandle, 0, SEEK_CUR);
  // Without a position the data's end is unknown; keeping the old size is
  // safer than a size computed from -1, so the write counts as failed.
  if (position < 0 || static_cast<std::uint32_t>(position) < dataOffset ||
      static_cast<std::uint32_t>(position) >= kMaxPosition)
    return -1;
  dataSize = static_cast<std::uint32_t>(position) - dataOffset;
  return written;
}

VEKAudioResult VEKMMediaWavFile::Seek(std::uint32_t byteOffset) {
  if (byteOffset > dataSize) return VEKAudioOffsetBeyondData;
  if (!mmioHandle) return VEKAudioGeneralFailure;
  if (mmioSeek(mmioHandle, static_cast<LONG>(dataOffset + byteOffset),
               SEEK_SET) == -1)
    return VEKAudioGeneralFailure;
  bytesLeft = dataSize - byteOffset;
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::UpdateDataSize() {
  if (!mmioHandle) return VEKAudioNoFileOpen;
  if (readOnly) return VEKAudioReadOnly;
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
  if (saved >= 0) mmioSeek(mmioHandle, saved, SEEK_SET);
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
