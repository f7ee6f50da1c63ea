// The object behind a multimedia file handle.
//
// The buffer is a window [windowStart, windowStart + windowLength) of the
// file that holds either bytes read from disk or bytes written since; the
// part written and not yet on disk is [dirtyBegin, dirtyEnd) within it.
// All disk access is pread/pwrite at explicit offsets, so the logical
// position costs no lseek. Requests of at least the buffer size bypass it.
//
// A memory file has a block of memory where the disk would be and no
// buffer of its own: every request goes straight to the block.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "HandleTable.h"
#include "vekwin32/WinMmio.h"

namespace vekwin32::mmio {

constexpr std::size_t kDefaultBuffer = 8192;
constexpr std::uint64_t kMaxChunkOffset = 0xFFFFFFFFull;
// Writes a stream where it stands, at no offset.
constexpr std::uint64_t kStreamOffset = UINT64_MAX;

// Only regular files get here, where a short read means end of file: no
// second call to confirm it.
std::int64_t PreadFull(int fd, char* dst, std::size_t n, std::uint64_t offset);
// All or nothing from the caller's view: the count written, -1 on failure.
// At kStreamOffset: a write where the stream stands.
std::int64_t PwriteFull(int fd, const char* src, std::size_t n,
                        std::uint64_t offset);

class MmioFile final : public KernelObject {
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

// The file a handle names; null for one that names none.
std::shared_ptr<MmioFile> LookupMmio(HMMIO handle);

}  // namespace vekwin32::mmio
