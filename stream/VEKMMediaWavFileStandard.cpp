// The WAV file on the process's standard streams: read from the input and
// written to the output forward only, as a pipe carries them.
#include <algorithm>

#include "VEKMMediaWavFile.h"
#include "VEKMMediaWavFileFormat.h"

using namespace vekaudio_wav;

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
  StartNewData(sizeof header, rate, bits, channels);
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
    if (next >= kMaxDataEnd || !SkipStream(chunk.dwDataOffset + consumed,
                                           static_cast<std::uint32_t>(next)))
      return VEKAudioInvalidWavFile;
    at = static_cast<std::uint32_t>(next);
  }
  // The placeholders of a writer that could not go back, and the 0 of one
  // that never did: the data runs to the end of the input, in whole frames.
  const std::uint32_t frameBytes =
      vekwin32::BlockAlign(numberOfChannels, bitsPerSample);
  const std::uint32_t maxSize = kMaxDataEnd - dataOffset - 1;
  std::uint32_t size = declared;
  if (declared == 0 || declared == 0xFFFFFFFFu || declared == 0x7FFFFFFFu) {
    lengthKnown_ = false;
    size = frameBytes != 0 ? maxSize - maxSize % frameBytes : maxSize;
  }
  if (size > maxSize) size = maxSize;
  dataSize = dataSizeAtOpen = bytesLeft = size;
  return VEKAudioOK;
}
