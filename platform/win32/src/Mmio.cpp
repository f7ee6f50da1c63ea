// Multimedia file I/O: opening a file, a memory block or a standard stream,
// closing, and the buffered reads, writes, seeks and flushes.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "Faults.h"
#include "HandleTable.h"
#include "MmioFile.h"
#include "ShareLocks.h"
#include "WidePath.h"
#include "vekwin32/WinKernel.h"
#include "vekwin32/WinMmio.h"
#include "vekwin32/WinWave.h"

namespace {

using vekwin32::mmio::kDefaultBuffer;
using vekwin32::mmio::kMaxChunkOffset;
using vekwin32::mmio::LookupMmio;
using vekwin32::mmio::MmioFile;
using vekwin32::testing::FileFault;

UINT MmioOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return MMIOERR_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND:
      return MMIOERR_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED:
      return MMIOERR_ACCESSDENIED;
    case ERROR_SHARING_VIOLATION:
      return MMIOERR_SHARINGVIOLATION;
    case ERROR_TOO_MANY_OPEN_FILES:
      return MMIOERR_TOOMANYOPENFILES;
    case ERROR_NOT_ENOUGH_MEMORY:
      return MMIOERR_OUTOFMEMORY;
    default:
      return MMIOERR_CANNOTOPEN;
  }
}

// The object for a handle about to be filled; null when memory runs out.
std::shared_ptr<MmioFile> NewFile(bool read, bool write,
                                  std::unique_ptr<char[]> buffer,
                                  std::size_t bufferSize) {
  return vekwin32::OrWhenOutOfMemory(
      [&] {
        return std::make_shared<MmioFile>(read, write, std::move(buffer),
                                          bufferSize);
      },
      std::shared_ptr<MmioFile>());
}

HMMIO OpenFailed(LPMMIOINFO info, UINT reason) {
  if (info) {
    info->wErrorRet = reason;
    info->hmmio = nullptr;
  }
  return nullptr;
}

// The memory-file mode: no name, and the block in pchBuffer / cchBuffer
// (null: a zeroed block of that size made here). adwInfo[0] is the least
// growth of a block made here, 0 for one that never grows; a caller's
// block cannot grow (there is no movable memory to hand over), so asking
// for that is refused. With MMIO_CREATE the file starts empty.
HMMIO OpenMemoryFile(MMIOINFO& info, DWORD openFlags) {
  const DWORD access = openFlags & 0x3u;
  if (info.cchBuffer < 0 || (info.pchBuffer && info.adwInfo[0] != 0))
    return OpenFailed(&info, MMSYSERR_INVALPARAM);
  const std::size_t size = static_cast<std::size_t>(info.cchBuffer);
  std::unique_ptr<char[]> owned;
  char* block = info.pchBuffer;
  if (!block) {
    owned.reset(new (std::nothrow) char[size ? size : 1]());
    if (!owned) return OpenFailed(&info, MMIOERR_OUTOFMEMORY);
    block = owned.get();
  }
  vekwin32::HandleReservation slot;
  if (!slot.Ok()) return OpenFailed(&info, MMIOERR_OUTOFMEMORY);
  auto file = NewFile(access != MMIO_WRITE, access != MMIO_READ,
                      std::unique_ptr<char[]>(), 1);
  if (!file) return OpenFailed(&info, MMIOERR_OUTOFMEMORY);
  const std::size_t length = (openFlags & MMIO_CREATE) ? 0 : size;
  file->AdoptMemory(block, std::move(owned), length, size, info.adwInfo[0]);
  HMMIO result = reinterpret_cast<HMMIO>(slot.Fill(std::move(file)));
  info.hmmio = result;
  return result;
}

}  // namespace

namespace {

// A null name with a standard handle in adwInfo[0]: the stream that handle
// stands for, through a descriptor of its own, read or written forward.
HMMIO OpenStandardStream(LPMMIOINFO info, DWORD access) {
  const int fd = vekwin32::StandardDescriptor(
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(info->adwInfo[0])));
  if (fd < 0 || access == MMIO_READWRITE)
    return OpenFailed(info, MMSYSERR_INVALPARAM);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDefaultBuffer]);
  if (!buffer) return OpenFailed(info, MMIOERR_OUTOFMEMORY);
  vekwin32::HandleReservation slot;
  if (!slot.Ok()) return OpenFailed(info, MMIOERR_OUTOFMEMORY);
  auto file = NewFile(access == MMIO_READ, access == MMIO_WRITE,
                      std::move(buffer), kDefaultBuffer);
  if (!file) return OpenFailed(info, MMIOERR_OUTOFMEMORY);
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return OpenFailed(info, MMIOERR_CANNOTOPEN);
  }
  file->AdoptStream(own);
  HMMIO result = reinterpret_cast<HMMIO>(slot.Fill(std::move(file)));
  info->hmmio = result;
  return result;
}

}  // namespace

HMMIO mmioOpenW(LPWSTR fileName, LPMMIOINFO info, DWORD openFlags) {
  if (info) info->wErrorRet = 0;
  constexpr DWORD kKnown = MMIO_READ | MMIO_WRITE | MMIO_READWRITE | 0x70u |
                           MMIO_CREATE | MMIO_ALLOCBUF;
  const DWORD access = openFlags & 0x3u;
  const DWORD sharing = openFlags & 0x70u;
  // Parsing, deleting, existence tests and temporary names are not offered.
  if ((openFlags & ~kKnown) != 0 || access == 0x3u || sharing > MMIO_DENYNONE) {
    return OpenFailed(info, MMSYSERR_INVALFLAG);
  }
  if (info && info->fccIOProc == FOURCC_MEM && info->pIOProc == nullptr)
    return OpenMemoryFile(*info, openFlags);
  if (info && (info->pIOProc != nullptr || info->fccIOProc != 0 ||
               info->cchBuffer < 0)) {
    return OpenFailed(info, MMSYSERR_INVALPARAM);
  }
  if (fileName == nullptr && info && info->adwInfo[0] != 0)
    return OpenStandardStream(info, access);
  std::string native;
  SetLastError(ERROR_SUCCESS);
  if (!vekwin32::OrWhenOutOfMemory(
          [&] { return vekwin32::PathFromWide(fileName, native); }, false)) {
    const bool noMemory = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
    return OpenFailed(info,
                      noMemory ? MMIOERR_OUTOFMEMORY : MMIOERR_CANNOTOPEN);
  }
  if (vekwin32::ShouldFail(FileFault::MmioOpen))
    return OpenFailed(info, MMIOERR_CANNOTOPEN);

  vekwin32::OpenSpec spec;
  spec.read = access != MMIO_WRITE;
  spec.write = access != MMIO_READ;
  switch (sharing) {
    case MMIO_EXCLUSIVE:
      spec.share = 0;
      break;
    case MMIO_DENYWRITE:
      spec.share = FILE_SHARE_READ;
      break;
    case MMIO_DENYREAD:
      spec.share = FILE_SHARE_WRITE;
      break;
    default:
      spec.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;  // compat, deny none
  }
  spec.disposition = (openFlags & MMIO_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;

  std::size_t bufferSize = 1;
  if ((openFlags & MMIO_ALLOCBUF) || (info && info->cchBuffer > 0)) {
    bufferSize = info && info->cchBuffer > 0
                     ? static_cast<std::size_t>(info->cchBuffer)
                     : kDefaultBuffer;
  }
  // The buffer, the object and its slot come before the open, so that a
  // lack of memory leaves no file made or emptied behind.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
  if (!buffer) return OpenFailed(info, MMIOERR_OUTOFMEMORY);
  vekwin32::HandleReservation slot;
  if (!slot.Ok()) return OpenFailed(info, MMIOERR_OUTOFMEMORY);
  auto file = NewFile(spec.read, spec.write, std::move(buffer), bufferSize);
  if (!file) return OpenFailed(info, MMIOERR_OUTOFMEMORY);

  vekwin32::OpenOutcome opened = vekwin32::OpenWithSharing(native, spec);
  if (opened.fd < 0) {
    SetLastError(opened.error);
    return OpenFailed(info, MmioOpenError(opened.error));
  }
  file->Adopt(opened.fd);
  HANDLE handle = slot.Fill(std::move(file));
  HMMIO result = reinterpret_cast<HMMIO>(handle);
  if (info) info->hmmio = result;
  return result;
}

MMRESULT mmioClose(HMMIO handle, UINT) {
  if (!LookupMmio(handle)) return MMSYSERR_INVALHANDLE;
  std::shared_ptr<vekwin32::KernelObject> object =
      vekwin32::RemoveHandle(reinterpret_cast<HANDLE>(handle));
  if (!object)
    return MMSYSERR_INVALHANDLE;  // closed by another thread meanwhile
  auto& f = static_cast<MmioFile&>(*object);
  std::lock_guard lock(f.mutex);
  const bool injected = vekwin32::ShouldFail(FileFault::MmioFlush);
  const bool ok = f.Close();
  return injected || !ok ? MMIOERR_CANNOTWRITE : MMSYSERR_NOERROR;
}

namespace {

// Shared checks of mmioRead and mmioWrite; -1 on any error, 0 for count 0.
template <bool kWrite, class Buffer>
LONG Transfer(HMMIO handle, Buffer buffer, LONG count) {
  auto f = LookupMmio(handle);
  if (!f || count < 0 || (buffer == nullptr && count > 0)) return -1;
  std::lock_guard lock(f->mutex);
  const bool allowed = kWrite ? f->CanWrite() : f->CanRead();
  if (!f->IsOpen() || !allowed ||
      vekwin32::ShouldFail(kWrite ? FileFault::MmioWrite
                                  : FileFault::MmioRead)) {
    return -1;
  }
  if (count == 0) return 0;
  if constexpr (kWrite) {
    return static_cast<LONG>(f->Write(buffer, static_cast<std::size_t>(count)));
  } else {
    return static_cast<LONG>(f->Read(buffer, static_cast<std::size_t>(count)));
  }
}

}  // namespace

LONG mmioRead(HMMIO handle, HPSTR buffer, LONG count) {
  return Transfer<false>(handle, buffer, count);
}

LONG mmioWrite(HMMIO handle, const char* buffer, LONG count) {
  return Transfer<true>(handle, buffer, count);
}

LONG mmioSeek(HMMIO handle, LONG offset, int origin) {
  auto f = LookupMmio(handle);
  if (!f) return -1;
  std::lock_guard lock(f->mutex);
  if (!f->IsOpen() || vekwin32::ShouldFail(FileFault::MmioSeek)) return -1;
  // Seeking hands buffered data to the disk, as the contract promises.
  if (!f->Flush()) return -1;
  std::int64_t base;
  // From the start, the offset is the position's 32 bits: positions are
  // unsigned, and no negative one exists to seek to.
  std::int64_t step = offset;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      step = static_cast<DWORD>(offset);
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(f->Position());
      break;
    case SEEK_END: {
      std::uint64_t length;
      if (!f->Length(length)) return -1;
      base = static_cast<std::int64_t>(length);
      break;
    }
    default:
      return -1;
  }
  const std::int64_t target = base + step;
  if (target < 0 || target >= static_cast<std::int64_t>(kMaxChunkOffset))
    return -1;
  // A stream goes forward only: a read that skips ahead drops the bytes
  // between, a writer cannot leave a gap.
  if (f->IsStream() &&
      (target < static_cast<std::int64_t>(f->Position()) ||
       (f->CanWrite() && target != static_cast<std::int64_t>(f->Position()))))
    return -1;
  f->SetPosition(static_cast<std::uint64_t>(target));
  return static_cast<LONG>(static_cast<DWORD>(target));
}

MMRESULT mmioFlush(HMMIO handle, UINT) {
  auto f = LookupMmio(handle);
  if (!f) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(f->mutex);
  if (!f->IsOpen()) return MMSYSERR_INVALHANDLE;
  if (vekwin32::ShouldFail(FileFault::MmioFlush)) return MMIOERR_CANNOTWRITE;
  return f->Flush() ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}
