// Multimedia file I/O: buffered reads and writes and RIFF chunk navigation.
//
// The buffer is a window [windowStart, windowStart + windowLength) of the
// file that holds either bytes read from disk or bytes written since; the
// part written and not yet on disk is [dirtyBegin, dirtyEnd) within it.
// All disk access is pread/pwrite at explicit offsets, so the logical
// position costs no lseek. Requests of at least the buffer size bypass it.
//
// A memory file has a block of memory where the disk would be and no
// buffer of its own: every request goes straight to the block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "Faults.h"
#include "HandleTable.h"
#include "ShareLocks.h"
#include "WidePath.h"
#include "vekwin32/WinKernel.h"
#include "vekwin32/WinMmio.h"
#include "vekwin32/WinWave.h"

namespace {

using vekwin32::ObjectKind;
using vekwin32::testing::FileFault;

constexpr std::size_t kDefaultBuffer = 8192;
constexpr std::uint64_t kMaxChunkOffset = 0xFFFFFFFFull;

// Only regular files get here, where a short read means end of file: no
// second call to confirm it.
std::int64_t PreadFull(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = pread(fd, dst, n, static_cast<off_t>(offset));
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes a stream where it stands, at no offset.
constexpr std::uint64_t kStreamOffset = UINT64_MAX;

// All or nothing from the caller's view: the count written, -1 on failure.
std::int64_t PwriteFull(int fd, const char* src, std::size_t n,
                        std::uint64_t offset) {
  if (vekwin32::ShouldFail(FileFault::DiskFull)) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = offset == kStreamOffset
                    ? write(fd, src + done, n - done)
                    : pwrite(fd, src + done, n - done,
                             static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return done ? static_cast<std::int64_t>(done) : -1;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

class MmioFile final : public vekwin32::KernelObject {
 public:
  // Made before the file is opened (see mmioOpenW), so without a descriptor.
  MmioFile(bool read, bool write, std::unique_ptr<char[]> buffer,
           std::size_t bufferSize)
      : KernelObject(ObjectKind::Mmio),
        canRead_(read),
        canWrite_(write),
        buffer_(std::move(buffer)),
        bufferSize_(bufferSize) {}
  ~MmioFile() override {
    if (fd_ >= 0) close(fd_);
  }

  // The block is the caller's (owned null) or this object's; only a block
  // of its own grows, by at least `growBy` bytes at a time.
  void AdoptMemory(char* block, std::unique_ptr<char[]> owned,
                   std::size_t length, std::size_t capacity,
                   std::size_t growBy) {
    memory_ = block;
    ownedMemory_ = std::move(owned);
    memoryLength_ = length;
    memoryCapacity_ = capacity;
    growBy_ = growBy;
    inMemory_ = true;
  }

  // One caller at a time per handle; the lock only makes misuse from two
  // threads (or a close racing a read) safe.
  std::mutex mutex;

  void Adopt(int fd) { fd_ = fd; }
  // A pipe, terminal or other stream: read and written forward only.
  void AdoptStream(int fd) {
    fd_ = fd;
    stream_ = true;
  }
  bool IsStream() const { return stream_; }
  bool IsOpen() const { return fd_ >= 0 || inMemory_; }
  bool CanRead() const { return canRead_; }
  bool CanWrite() const { return canWrite_; }
  std::uint64_t Position() const { return position_; }
  void SetPosition(std::uint64_t position) { position_ = position; }

  bool Flush() {
    if (dirtyEnd_ <= dirtyBegin_) return true;
    std::size_t n = dirtyEnd_ - dirtyBegin_;
    if (DiskWrite(buffer_.get() + dirtyBegin_, n, windowStart_ + dirtyBegin_) !=
        static_cast<std::int64_t>(n)) {
      // The bytes are lost either way; keeping them dirty would only make
      // every later call fail again.
      dirtyBegin_ = dirtyEnd_ = 0;
      windowLength_ = 0;
      return false;
    }
    dirtyBegin_ = dirtyEnd_ = 0;
    return true;
  }

  // Closes the descriptor; false when the last buffered data did not reach
  // the disk.
  bool Close() {
    if (inMemory_) {
      inMemory_ = false;
      return true;
    }
    bool flushed = Flush();
    bool closed = close(fd_) == 0;
    fd_ = -1;
    return flushed && closed;
  }

  // Bytes read (short at end of file), or -1 on an error before any byte.
  std::int64_t Read(char* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (InWindow(position_)) {
        std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
        std::size_t k = std::min(n - done, windowLength_ - offset);
        std::memcpy(dst + done, buffer_.get() + offset, k);
        done += k;
        position_ += k;
        continue;
      }
      if (!Flush()) return done ? static_cast<std::int64_t>(done) : -1;
      if (n - done >= bufferSize_) {
        std::int64_t r = DiskRead(dst + done, n - done, position_);
        if (r < 0) return done ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(r);
        position_ += static_cast<std::uint64_t>(r);
        break;
      }
      std::int64_t r = DiskRead(buffer_.get(), bufferSize_, position_);
      windowStart_ = position_;
      windowLength_ = r > 0 ? static_cast<std::size_t>(r) : 0;
      if (r < 0) return done ? static_cast<std::int64_t>(done) : -1;
      if (r == 0) break;
    }
    return static_cast<std::int64_t>(done);
  }

  // Bytes written, or -1 when nothing could be written.
  std::int64_t Write(const char* src, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (n - done >= bufferSize_) {
        if (!Flush()) return done ? static_cast<std::int64_t>(done) : -1;
        std::int64_t r = DiskWrite(src + done, n - done, position_);
        if (r < 0) return done ? static_cast<std::int64_t>(done) : -1;
        // The window may hold stale copies of what was just written.
        if (position_ < windowStart_ + windowLength_ &&
            position_ + static_cast<std::uint64_t>(r) > windowStart_) {
          windowLength_ = 0;
        }
        done += static_cast<std::size_t>(r);
        position_ += static_cast<std::uint64_t>(r);
        break;
      }
      // Append to or overwrite inside the window while it has room.
      if (position_ >= windowStart_ &&
          position_ <= windowStart_ + windowLength_ &&
          position_ < windowStart_ + bufferSize_) {
        std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
        std::size_t k = std::min(n - done, bufferSize_ - offset);
        std::memcpy(buffer_.get() + offset, src + done, k);
        if (dirtyEnd_ <= dirtyBegin_) {
          dirtyBegin_ = offset;
          dirtyEnd_ = offset + k;
        } else {
          dirtyBegin_ = std::min(dirtyBegin_, offset);
          dirtyEnd_ = std::max(dirtyEnd_, offset + k);
        }
        windowLength_ = std::max(windowLength_, offset + k);
        done += k;
        position_ += k;
        continue;
      }
      if (!Flush()) return done ? static_cast<std::int64_t>(done) : -1;
      windowStart_ = position_;
      windowLength_ = 0;
    }
    return static_cast<std::int64_t>(done);
  }

  // File length as the caller sees it, buffered bytes included.
  bool Length(std::uint64_t& length) {
    if (stream_) return false;
    if (inMemory_) {
      length = memoryLength_;
      return true;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    length = static_cast<std::uint64_t>(st.st_size);
    if (dirtyEnd_ > dirtyBegin_)
      length = std::max(length, windowStart_ + dirtyEnd_);
    return true;
  }

 private:
  std::int64_t StreamWrite(const char* src, std::size_t n,
                           std::uint64_t offset) {
    if (offset != streamAt_) {
      errno = ESPIPE;
      return -1;
    }
    const std::int64_t r = PwriteFull(fd_, src, n, kStreamOffset);
    if (r > 0) streamAt_ += static_cast<std::uint64_t>(r);
    return r;
  }
  // Forward only: bytes before `offset` that were never read are read and
  // dropped; bytes already gone cannot be had again. A stream's short read
  // is no end yet, so the count is filled up to the end of the input.
  std::int64_t StreamRead(char* dst, std::size_t n, std::uint64_t offset) {
    if (offset < streamAt_) {
      errno = ESPIPE;
      return -1;
    }
    char scrap[4096];
    while (streamAt_ < offset) {
      const std::size_t k = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof scrap, offset - streamAt_));
      const std::int64_t r = ReadSome(scrap, k);
      if (r <= 0) return r;
      streamAt_ += static_cast<std::uint64_t>(r);
    }
    std::size_t done = 0;
    while (done < n) {
      const std::int64_t r = ReadSome(dst + done, n - done);
      if (r < 0) return done ? static_cast<std::int64_t>(done) : -1;
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
      streamAt_ += static_cast<std::uint64_t>(r);
    }
    return static_cast<std::int64_t>(done);
  }
  std::int64_t ReadSome(char* dst, std::size_t n) {
    for (;;) {
      const ssize_t r = read(fd_, dst, n);
      if (r >= 0 || errno != EINTR) return r;
    }
  }

  bool InWindow(std::uint64_t p) const {
    return p >= windowStart_ && p < windowStart_ + windowLength_;
  }

  std::int64_t DiskRead(char* dst, std::size_t n, std::uint64_t offset) {
    if (stream_) return StreamRead(dst, n, offset);
    if (!inMemory_) return PreadFull(fd_, dst, n, offset);
    if (offset >= memoryLength_) return 0;
    const std::size_t k = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, memoryLength_ - offset));
    std::memcpy(dst, memory_ + offset, k);
    return static_cast<std::int64_t>(k);
  }

  // A block that cannot grow takes what fits; -1 when nothing does.
  std::int64_t DiskWrite(const char* src, std::size_t n, std::uint64_t offset) {
    if (stream_) return StreamWrite(src, n, offset);
    if (!inMemory_) return PwriteFull(fd_, src, n, offset);
    if (offset + n > memoryCapacity_) Grow(offset + n);
    if (offset >= memoryCapacity_) return -1;
    const std::size_t k = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, memoryCapacity_ - offset));
    // A write that starts past the end leaves zeros in the gap, as a file
    // would.
    if (offset > memoryLength_)
      std::memset(memory_ + memoryLength_, 0,
                  static_cast<std::size_t>(offset - memoryLength_));
    std::memcpy(memory_ + offset, src, k);
    memoryLength_ = std::max<std::uint64_t>(memoryLength_, offset + k);
    return static_cast<std::int64_t>(k);
  }

  // Leaves the block as it was when it cannot grow (no growth asked for, a
  // caller's block, no memory, or past what a LONG size counts).
  void Grow(std::uint64_t needed) {
    if (growBy_ == 0 || !ownedMemory_ || needed > LONG_MAX) return;
    const std::uint64_t capacity = std::min<std::uint64_t>(
        LONG_MAX, std::max<std::uint64_t>(needed, memoryCapacity_ + growBy_));
    std::unique_ptr<char[]> bigger(
        new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
    if (!bigger) return;
    std::memcpy(bigger.get(), memory_, memoryLength_);
    ownedMemory_ = std::move(bigger);
    memory_ = ownedMemory_.get();
    memoryCapacity_ = static_cast<std::size_t>(capacity);
  }

  int fd_ = -1;
  bool stream_ = false;
  // How far a stream has been read or written.
  std::uint64_t streamAt_ = 0;
  const bool canRead_;
  const bool canWrite_;
  // An unbuffered handle has a buffer of size 1: every request bypasses it.
  std::unique_ptr<char[]> buffer_;
  const std::size_t bufferSize_;
  std::uint64_t position_ = 0;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::size_t dirtyBegin_ = 0;
  std::size_t dirtyEnd_ = 0;
  bool inMemory_ = false;
  char* memory_ = nullptr;
  std::unique_ptr<char[]> ownedMemory_;
  std::uint64_t memoryLength_ = 0;
  std::size_t memoryCapacity_ = 0;
  std::size_t growBy_ = 0;
};

std::shared_ptr<MmioFile> LookupMmio(HMMIO handle) {
  std::shared_ptr<vekwin32::KernelObject> object =
      vekwin32::LookupHandle(reinterpret_cast<HANDLE>(handle));
  if (!object || object->Kind() != ObjectKind::Mmio) return nullptr;
  auto file = std::static_pointer_cast<MmioFile>(object);
  return file;
}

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

HMMIO OpenFailed(LPMMIOINFO info, UINT reason) {
  if (info) {
    info->wErrorRet = reason;
    info->hmmio = nullptr;
  }
  return nullptr;
}

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly n bytes at offset through the buffer: 1, 0 (short: end of
// file) or -1 (I/O error).
int ReadExact(MmioFile& f, std::uint64_t offset, unsigned char* dst,
              std::size_t n) {
  f.SetPosition(offset);
  std::int64_t r = f.Read(reinterpret_cast<char*>(dst), n);
  if (r < 0) return -1;
  return static_cast<std::size_t>(r) == n ? 1 : 0;
}

bool WriteExact(MmioFile& f, std::uint64_t offset, const unsigned char* src,
                std::size_t n) {
  f.SetPosition(offset);
  return f.Write(reinterpret_cast<const char*>(src), n) ==
         static_cast<std::int64_t>(n);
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
  auto file = vekwin32::OrWhenOutOfMemory(
      [&] {
        return std::make_shared<MmioFile>(access != MMIO_WRITE,
                                          access != MMIO_READ,
                                          std::unique_ptr<char[]>(), 1);
      },
      std::shared_ptr<MmioFile>());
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
  auto file = vekwin32::OrWhenOutOfMemory(
      [&] {
        return std::make_shared<MmioFile>(access == MMIO_READ,
                                          access == MMIO_WRITE,
                                          std::move(buffer), kDefaultBuffer);
      },
      std::shared_ptr<MmioFile>());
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
  auto file = vekwin32::OrWhenOutOfMemory(
      [&] {
        return std::make_shared<MmioFile>(spec.read, spec.write,
                                          std::move(buffer), bufferSize);
      },
      std::shared_ptr<MmioFile>());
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

MMRESULT mmioDescend(HMMIO handle, LPMMCKINFO chunk, const MMCKINFO* parent,
                     UINT flags) {
  auto f = LookupMmio(handle);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(f->mutex);
  if (!f->IsOpen()) return MMSYSERR_INVALHANDLE;
  if (!f->CanRead()) return MMIOERR_CANNOTREAD;

  std::uint64_t at = f->Position();
  // Without a parent the scan ends where the reads come up short.
  std::uint64_t end = UINT64_MAX;
  if (parent) {
    end = static_cast<std::uint64_t>(parent->dwDataOffset) + parent->cksize;
    if (at < parent->dwDataOffset || at >= end) return MMIOERR_CHUNKNOTFOUND;
  }
  const FOURCC wantId = chunk->ckid;
  const FOURCC wantType = chunk->fccType;
  // Every step moves forward by at least one header, so damaged sizes end
  // the scan at the parent's end or the file's; 64-bit sums never wrap.
  for (;;) {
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
      f->SetPosition(at + (form ? 12 : 8));
      return MMSYSERR_NOERROR;
    }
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
  if (dataEnd < dataStart || dataStart < 4) return MMIOERR_CANNOTSEEK;
  if (!f->CanWrite()) return MMIOERR_CANNOTWRITE;
  const std::uint64_t size = dataEnd - dataStart;
  if (size > 0xFFFFFFFFull) return MMIOERR_CANNOTWRITE;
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
  chunk->dwDataOffset = static_cast<DWORD>(start + 8);
  chunk->dwFlags = MMIO_DIRTY;
  f->SetPosition(start + length);
  return MMSYSERR_NOERROR;
}
