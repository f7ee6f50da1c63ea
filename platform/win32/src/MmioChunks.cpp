// RIFF chunk navigation over a multimedia file: descending into a chunk,
// ascending out of it (writing the size of one made or changed), and making
// one.
#include <cstdint>
#include <mutex>

#include "MmioFile.h"
#include "vekwin32/ByteOrder.h"
#include "vekwin32/WinMmio.h"
#include "vekwin32/WinWave.h"

namespace {

using vekwin32::Le32;
using vekwin32::PutLe32;
using vekwin32::mmio::kMaxChunkOffset;
using vekwin32::mmio::LookupMmio;
using vekwin32::mmio::MmioFile;

// Reads exactly n bytes at offset through the buffer: 1, 0 (short: end of
// file) or -1 (I/O error).
int ReadExact(MmioFile& f, std::uint64_t offset, unsigned char* dst,
              std::size_t n) {
  f.SetPosition(offset);
  std::int64_t r = f.Read(reinterpret_cast<char*>(dst), n);
  if (r < 0) return -1;
  return static_cast<std::size_t>(r) == n ? 1 : 0;
}

// True once all n bytes are accepted. They may still sit in the file's buffer, so a disk error can
// surface at a later flush instead.
bool WriteExact(MmioFile& f, std::uint64_t offset, const unsigned char* src,
                std::size_t n) {
  f.SetPosition(offset);
  return f.Write(reinterpret_cast<const char*>(src), n) ==
         static_cast<std::int64_t>(n);
}

}  // namespace

MMRESULT mmioDescend(HMMIO handle, LPMMCKINFO chunk, const MMCKINFO* parent,
                     UINT flags) {
  auto f = LookupMmio(handle);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(f->mutex);
  // A close may have run between the lookup and the lock, so openness counts only once the mutex
  // is held.
  if (!f->IsOpen()) return MMSYSERR_INVALHANDLE;
  if (!f->CanRead()) return MMIOERR_CANNOTREAD;

  std::uint64_t at = f->Position();
  // Without a parent the scan ends where the reads come up short.
  std::uint64_t end = UINT64_MAX;
  if (parent) {
    // A parent with dwDataOffset 8 and cksize 36 ends at 44; a position outside 8..43 finds
    // nothing.
    end = static_cast<std::uint64_t>(parent->dwDataOffset) + parent->cksize;
    if (at < parent->dwDataOffset || at >= end) return MMIOERR_CHUNKNOTFOUND;
  }
  // The search keys are copied first because a match overwrites them in the same struct; a failed
  // search leaves the struct untouched.
  const FOURCC wantId = chunk->ckid;
  const FOURCC wantType = chunk->fccType;
  // Every step moves forward by at least one header, so damaged sizes end
  // the scan at the parent's end or the file's; 64-bit sums never wrap.
  for (;;) {
    // The whole header must fit inside the parent, and at + 8 must fit 32 bits because it is
    // narrowed into dwDataOffset below.
    if (at + 8 > end || at + 8 > kMaxChunkOffset) return MMIOERR_CHUNKNOTFOUND;
    unsigned char header[8];
    int r = ReadExact(*f, at, header, sizeof header);
    if (r < 0) return MMIOERR_CANNOTREAD;
    if (r == 0) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC id = Le32(header);
    const DWORD size = Le32(header + 4);
    const bool form = id == FOURCC_RIFF || id == FOURCC_LIST;
    FOURCC type = 0;
    bool typeKnown = false;
    if (form && at + 12 <= end) {
      unsigned char t[4];
      r = ReadExact(*f, at + 8, t, sizeof t);
      if (r < 0) return MMIOERR_CANNOTREAD;
      typeKnown = r == 1;
      type = Le32(t);
    }
    bool match;
    // The first flag tested wins when several are set; with none of them, the chunk at the current
    // position matches.
    if (flags & MMIO_FINDRIFF) {
      match = id == FOURCC_RIFF && typeKnown && type == wantType;
    } else if (flags & MMIO_FINDLIST) {
      match = id == FOURCC_LIST && typeKnown && type == wantType;
    } else if (flags & MMIO_FINDCHUNK) {
      match = id == wantId;
    } else {
      match = true;
    }
    if (match) {
      if (form && !typeKnown) return MMIOERR_CHUNKNOTFOUND;  // header cut short
      chunk->ckid = id;
      chunk->cksize = size;
      chunk->fccType = form ? type : 0;
      chunk->dwDataOffset = static_cast<DWORD>(at + 8);
      chunk->dwFlags = 0;
      // For RIFF and LIST the position goes past the type code, so a nested descend starts at the
      // first subchunk, while dwDataOffset stays on the type code.
      f->SetPosition(at + (form ? 12 : 8));
      return MMSYSERR_NOERROR;
    }
    // The size field leaves out the header and the pad byte after odd data: a chunk at 12 with
    // size 5 puts the next one at 26. A LIST that doesn't match is skipped whole, its subchunks
    // unsearched.
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
}

MMRESULT mmioAscend(HMMIO handle, LPMMCKINFO chunk, UINT) {
  auto f = LookupMmio(handle);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(f->mutex);
  if (!f->IsOpen()) return MMSYSERR_INVALHANDLE;
  const std::uint64_t dataStart = chunk->dwDataOffset;
  if (!(chunk->dwFlags & MMIO_DIRTY)) {
    f->SetPosition(dataStart + chunk->cksize + (chunk->cksize & 1u));
    return MMSYSERR_NOERROR;
  }
  // Created or dirty: the data ends at the current position.
  const std::uint64_t dataEnd = f->Position();
  // The size field sits four bytes before the data, so a smaller dataStart would wrap the
  // subtraction below.
  if (dataEnd < dataStart || dataStart < 4) return MMIOERR_CANNOTSEEK;
  if (!f->CanWrite()) return MMIOERR_CANNOTWRITE;
  const std::uint64_t size = dataEnd - dataStart;
  if (size > 0xFFFFFFFFull) return MMIOERR_CANNOTWRITE;
  // The header already holds cksize as mmioCreateChunk wrote it, so a correct advance guess needs
  // no patch. With data at 20, cksize 0 and the position at 25, the size 5 is written at 16, a pad
  // at 25, and the position ends at 26.
  if (size != chunk->cksize) {
    unsigned char field[4];
    PutLe32(field, static_cast<std::uint32_t>(size));
    if (!WriteExact(*f, dataStart - 4, field, sizeof field))
      return MMIOERR_CANNOTWRITE;
    chunk->cksize = static_cast<DWORD>(size);
  }
  if (size & 1u) {
    const unsigned char pad = 0;
    if (!WriteExact(*f, dataEnd, &pad, 1)) return MMIOERR_CANNOTWRITE;
  }
  // Patching the size moved the position back to the header, so it is set again for the next
  // chunk.
  f->SetPosition(dataEnd + (size & 1u));
  return MMSYSERR_NOERROR;
}

MMRESULT mmioCreateChunk(HMMIO handle, LPMMCKINFO chunk, UINT flags) {
  auto f = LookupMmio(handle);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(f->mutex);
  if (!f->IsOpen()) return MMSYSERR_INVALHANDLE;
  if (!f->CanWrite()) return MMIOERR_CANNOTWRITE;
  const std::uint64_t start = f->Position();
  if (start + 12 > kMaxChunkOffset) return MMIOERR_CANNOTSEEK;
  if (flags & MMIO_CREATERIFF) {
    chunk->ckid = FOURCC_RIFF;
  } else if (flags & MMIO_CREATELIST) {
    chunk->ckid = FOURCC_LIST;
  }
  const bool form = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
  unsigned char header[12];
  PutLe32(header, chunk->ckid);
  PutLe32(header + 4, chunk->cksize);
  PutLe32(header + 8, chunk->fccType);
  const std::size_t length = form ? 12 : 8;
  if (!WriteExact(*f, start, header, length)) return MMIOERR_CANNOTWRITE;
  // The data offset includes the type code of a RIFF or LIST, so an empty one gets size 4 on
  // ascending.
  chunk->dwDataOffset = static_cast<DWORD>(start + 8);
  // Makes mmioAscend measure the chunk from the current position rather than rely on cksize.
  chunk->dwFlags = MMIO_DIRTY;
  f->SetPosition(start + length);
  return MMSYSERR_NOERROR;
}
