// The buffered file's way to the disk, and the lookup of a handle's file.
#include "MmioFile.h"

#include <unistd.h>

#include <cerrno>

#include "Faults.h"

namespace vekwin32::mmio {

using testing::FileFault;

std::int64_t PreadFull(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = pread(fd, dst, n, static_cast<off_t>(offset));
    if (r >= 0 || errno != EINTR) return r;
  }
}

std::int64_t PwriteFull(int fd, const char* src, std::size_t n,
                        std::uint64_t offset) {
  // An injected full disk fails before any byte goes out, with errno set as a real one would.
  if (ShouldFail(FileFault::DiskFull)) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t done = 0;
  while (done < n) {
    // A stream advances by itself, so only the source pointer moves between rounds.
    ssize_t r = offset == kStreamOffset
                    ? write(fd, src + done, n - done)
                    : pwrite(fd, src + done, n - done,
                             static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // Progress outranks the error: 100 of 300 bytes written before a failure returns 100, so
    // callers must compare the count with n.
    if (r <= 0) return done ? static_cast<std::int64_t>(done) : -1;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

std::shared_ptr<MmioFile> LookupMmio(HMMIO handle) {
  std::shared_ptr<KernelObject> object =
      LookupHandle(reinterpret_cast<HANDLE>(handle));
  // The downcast is valid only after the kind check, since handles name other kinds of object too.
  if (!object || object->Kind() != ObjectKind::Mmio) return nullptr;
  auto file = std::static_pointer_cast<MmioFile>(object);
  return file;
}

}  // namespace vekwin32::mmio
