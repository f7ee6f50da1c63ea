// Kernel file calls: attributes, deletion, CreateFileW and handle I/O.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "Faults.h"
#include "HandleTable.h"
#include "ShareLocks.h"
#include "WidePath.h"
#include "vekwin32/WinKernel.h"

namespace {

using vekwin32::ObjectKind;

// Holds one descriptor and the access its handle was opened with. Calls use it through a
// shared_ptr from the handle table, so a CloseHandle-style removal during a read leaves the
// descriptor open until that read has dropped its reference.
class File final : public vekwin32::KernelObject {
 public:
  // Made before the file is opened (see OpenHandle), so without a descriptor.
  File(bool read, bool write)
      : KernelObject(ObjectKind::File), read_(read), write_(write) {}
  // An object whose open failed still has fd_ at -1 and closes nothing.
  ~File() override {
    if (fd_ >= 0) close(fd_);
  }
  // Takes ownership of the descriptor. Call it once, before the handle is given out: a descriptor
  // held earlier would not be closed.
  void Adopt(int fd) { fd_ = fd; }
  int Fd() const { return fd_; }
  bool CanRead() const { return read_; }
  bool CanWrite() const { return write_; }

 private:
  int fd_ = -1;
  // The access asked for at the open, kept here so that a call lacking it can be refused with
  // ERROR_ACCESS_DENIED before the kernel is asked.
  const bool read_;
  const bool write_;
};

// Null, with ERROR_INVALID_HANDLE set, for a closed handle or one of another kind. Values from
// StandardHandle are refused too, since their low two bits are set and table handles have them
// clear.
std::shared_ptr<File> LookupFile(HANDLE handle) {
  return vekwin32::LookupAs<File>(handle, ObjectKind::File);
}

// PathFromWide, with running out of memory as ERROR_NOT_ENOUGH_MEMORY.
bool NativePath(LPCWSTR path, std::string& native) {
  return vekwin32::OrWhenOutOfMemory(
      [&] { return vekwin32::PathFromWide(path, native); }, false);
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string native;
  if (!NativePath(path, native)) return INVALID_FILE_ATTRIBUTES;
  // stat follows links, so a link reports the attributes of its target, while DeleteFileW looks at
  // the link itself.
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    SetLastError(vekwin32::PathError(native, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // No write bit for anyone: read-only, whoever asks (root included).
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands only alone, so it is returned just when neither of the other bits
  // was set.
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::string native;
  if (!NativePath(path, native)) return FALSE;
  struct stat st;
  // lstat keeps a link apart from its target: deleting a link to a directory or to a read-only
  // file removes the link and passes the check below.
  if (lstat(native.c_str(), &st) != 0) {
    SetLastError(vekwin32::PathError(native, errno));
    return FALSE;
  }
  // unlink goes by the permissions of the containing directory, not those of the file, so a
  // read-only file has to be refused here.
  if (S_ISDIR(st.st_mode) ||
      (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A link carries no handles' markers: it goes as it is.
  const DWORD error = S_ISREG(st.st_mode) ? vekwin32::DeleteWithSharing(native)
                      : unlink(native.c_str()) == 0
                          ? 0
                          : vekwin32::ErrorFromErrno(errno);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags) {
  // Any flag besides MOVEFILE_REPLACE_EXISTING is refused before either path is looked at, so
  // nothing has been moved by then.
  if ((flags & ~MOVEFILE_REPLACE_EXISTING) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from, to;
  if (!NativePath(existingPath, from) || !NativePath(newPath, to)) return FALSE;
  const DWORD error = vekwin32::MoveWithSharing(
      from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Moves the replacement over the replaced file through MoveWithSharing, the same way as
// MoveFileExW. Backup names and the two pointer arguments must be null.
BOOL ReplaceFileW(LPCWSTR replacedPath, LPCWSTR replacementPath,
                  LPCWSTR backupPath, DWORD flags, LPVOID exclude,
                  LPVOID reserved) {
  if (backupPath != nullptr || (flags & ~REPLACEFILE_WRITE_THROUGH) != 0 ||
      exclude != nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string replaced, replacement;
  if (!NativePath(replacedPath, replaced) ||
      !NativePath(replacementPath, replacement))
    return FALSE;
  bool byReplaced = false;
  DWORD error =
      vekwin32::MoveWithSharing(replacement, replaced, true, true, &byReplaced);
  // A sharing or access error is turned into the code for the file that caused it, which
  // byReplaced tells. Other errors pass through unchanged.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
    error = byReplaced ? ERROR_UNABLE_TO_REMOVE_REPLACED
                       : ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The common part of CreateFileW and ReOpenFile: the injected failure, the
// open with its sharing rules, the handle. Sets no last error on success.
HANDLE OpenHandle(const std::string& native, DWORD access, DWORD share,
                  DWORD disposition, bool mayBeUnlinked,
                  vekwin32::OpenOutcome& opened) {
  // Asked before anything is reserved or opened, so an injected failure leaves the file system and
  // the handle table as they were.
  if (vekwin32::ShouldFail(vekwin32::testing::FileFault::CreateFile)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  vekwin32::OpenSpec spec;
  spec.read = (access & GENERIC_READ) != 0;
  spec.write = (access & GENERIC_WRITE) != 0;
  spec.share = share;
  spec.disposition = disposition;
  spec.mayBeUnlinked = mayBeUnlinked;
  // The slot and the object come before the open, so that a lack of memory
  // leaves no file made or emptied behind.
  vekwin32::HandleReservation slot;
  // The reservation has already set ERROR_NOT_ENOUGH_MEMORY. On the later failure returns its
  // destructor gives the slot back to the table.
  if (!slot.Ok()) return INVALID_HANDLE_VALUE;
  auto file = vekwin32::OrWhenOutOfMemory(
      [&] { return std::make_shared<File>(spec.read, spec.write); },
      std::shared_ptr<File>());
  if (!file) return INVALID_HANDLE_VALUE;
  opened = vekwin32::OpenWithSharing(native, spec);
  if (opened.fd < 0) {
    SetLastError(opened.error);
    return INVALID_HANDLE_VALUE;
  }
  // The descriptor gets its owner before Fill makes the handle visible to lookups, so no other
  // thread can find a File without one.
  file->Adopt(opened.fd);
  return slot.Fill(std::move(file));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                   HANDLE templateFile) {
  if (templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native;
  if (!NativePath(path, native)) return INVALID_HANDLE_VALUE;
  vekwin32::OpenOutcome opened;
  HANDLE handle = OpenHandle(native, desiredAccess, shareMode,
                             creationDisposition, false, opened);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // These two dispositions succeed whether or not the file was there, so the last error is what
  // tells the caller: ERROR_ALREADY_EXISTS beside a valid handle means it was. Other dispositions
  // report ERROR_SUCCESS.
  const bool reportExisting =
      opened.existed && (creationDisposition == CREATE_ALWAYS ||
                         creationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE ReOpenFile(HANDLE original, DWORD desiredAccess, DWORD shareMode,
                  DWORD) {
  // The reference is held to the end of the call. If another thread closes the original meanwhile,
  // its descriptor number stays taken and the /proc link still names the same file.
  auto f = LookupFile(original);
  if (!f) return INVALID_HANDLE_VALUE;
  // The descriptor's link in /proc names the file it has open, wherever it
  // was renamed to, even after its last name was removed.
  std::string link;
  const bool named = vekwin32::OrWhenOutOfMemory(
      [&] {
        link = "/proc/self/fd/" + std::to_string(f->Fd());
        return true;
      },
      false);
  if (!named) return INVALID_HANDLE_VALUE;
  vekwin32::OpenOutcome opened;
  HANDLE handle =
      OpenHandle(link, desiredAccess, shareMode, OPEN_EXISTING, true, opened);
  if (handle != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh,
                     DWORD moveMethod) {
  auto f = LookupFile(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form one signed 64-bit distance: high -1 and low -16 give
  // 0xFFFFFFFFFFFFFFF0, which is -16. The low half goes through uint32_t because its sign
  // extension would otherwise overwrite the high half. Without a high part, the low half alone is
  // signed.
  std::int64_t distance =
      distanceHigh ? static_cast<std::int64_t>(
                         (static_cast<std::uint64_t>(
                              static_cast<std::uint32_t>(*distanceHigh))
                          << 32) |
                         static_cast<std::uint32_t>(distanceLow))
                   : distanceLow;
  off_t base;
  switch (moveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = lseek(f->Fd(), 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      base = fstat(f->Fd(), &st) == 0 ? st.st_size : -1;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // Only lseek or fstat can have left -1 here, so errno still belongs to that call.
  if (base < 0) {
    SetLastError(vekwin32::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // Overflow-safe: |distance| < 2^63 and base < 2^63.
  if ((distance < 0 && base < -distance) ||
      (distance > 0 && base > INT64_MAX - distance)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = base + distance;
  if (!distanceHigh && target > 0xFFFFFFFFll) {
    // The caller could not see such a position: refuse it without moving.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(f->Fd(), target, SEEK_SET) == -1) {
    SetLastError(vekwin32::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // Written only after the seek has succeeded; on every failure the caller's high part keeps its
  // value.
  if (distanceHigh)
    *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // A valid position can have the low half 0xFFFFFFFF, the same as INVALID_SET_FILE_POINTER. For
  // 0x1FFFFFFFF the high part is 1 and only the last error shows that the call succeeded.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

// Makes the current position the end of the file: ftruncate cuts what lies beyond it, or fills
// with zeros up to it when it is past the old end. The position itself does not move.
BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!f->CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t here = lseek(f->Fd(), 0, SEEK_CUR);
  if (here < 0 || ftruncate(f->Fd(), here) != 0) {
    SetLastError(vekwin32::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

namespace {

// Shared body of ReadFile and WriteFile: checks, then loops over short
// transfers. A read ends early at end of file and still succeeds.
template <bool kWrite, class Buffer>
BOOL TransferFile(HANDLE file, Buffer buffer, DWORD size, DWORD* transferred,
                  void* overlapped) {
  // Cleared before the checks, so a call refused by one of them reports 0 bytes.
  if (transferred) *transferred = 0;
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(kWrite ? f->CanWrite() : f->CanRead())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The order of the conditions matters for the fault counter: reads and empty writes do not count
  // as a DiskFull call.
  if (kWrite && size != 0 &&
      vekwin32::ShouldFail(vekwin32::testing::FileFault::DiskFull)) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  DWORD done = 0;
  while (done < size) {
    ssize_t n;
    if constexpr (kWrite) {
      n = write(f->Fd(), static_cast<const char*>(buffer) + done, size - done);
    } else {
      n = read(f->Fd(), static_cast<char*>(buffer) + done, size - done);
    }
    // A signal came before any byte was moved, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // End of file. With 30 bytes left and 100 asked for, the first read gives 30, the second 0,
    // and the call succeeds with 30 transferred.
    if (n == 0 && !kWrite) break;
    // A write that returns 0 counts as a failure, since retrying it could loop without end. It
    // sets no errno, which is why the test for a full disk needs n < 0.
    if (n <= 0) {
      const bool full =
          n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
      SetLastError(!kWrite ? ERROR_READ_FAULT
                   : full  ? ERROR_DISK_FULL
                           : ERROR_WRITE_FAULT);
      // The bytes moved before the error are reported although the call fails, and the file
      // position has advanced by them.
      if (transferred) *transferred = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (transferred) *transferred = done;
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
              void* overlapped) {
  return TransferFile<false>(file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite,
               DWORD* bytesWritten, void* overlapped) {
  return TransferFile<true>(file, buffer, bytesToWrite, bytesWritten,
                            overlapped);
}

BOOL GetFileInformationByHandle(HANDLE file,
                                LPBY_HANDLE_FILE_INFORMATION info) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (fstat(f->Fd(), &st) != 0) {
    SetLastError(vekwin32::ErrorFromErrno(errno));
    return FALSE;
  }
  // Seconds and nanoseconds since 1970 as 100 ns ticks since 1601.
  auto fileTime = [](const timespec& t) {
    constexpr std::uint64_t kEpochDelta = 11644473600ull;
    // Second 0 of 1970 becomes 11644473600 * 10000000 = 116444736000000000 ticks. A time before
    // 1970 has a negative tv_sec, and the unsigned sum wraps back to the right value as long as it
    // is not before 1601.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(t.tv_sec) + kEpochDelta) * 10000000ull +
        static_cast<std::uint64_t>(t.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  *info = BY_HANDLE_FILE_INFORMATION{};
  if (S_ISDIR(st.st_mode)) info->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
    info->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // As in GetFileAttributesW, NORMAL is given only when no other attribute is.
  if (info->dwFileAttributes == 0)
    info->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  info->ftCreationTime = fileTime(st.st_ctim);
  info->ftLastAccessTime = fileTime(st.st_atim);
  info->ftLastWriteTime = fileTime(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  // The inode number is split into halves like the size. Two handles on the same file get the same
  // index and volume number, whatever names they were opened by.
  const auto inode = static_cast<std::uint64_t>(st.st_ino);
  info->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info->nFileIndexLow = static_cast<DWORD>(inode);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  auto f = LookupFile(file);
  if (!f) return 0xFFFFFFFFu;
  struct stat st;
  if (fstat(f->Fd(), &st) != 0) {
    SetLastError(vekwin32::ErrorFromErrno(errno));
    return 0xFFFFFFFFu;
  }
  // A size of 5 GiB, 5368709120 bytes, gives high 1 and low 1073741824. A caller passing no high
  // pointer gets the low half alone.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF looks like the failure value, so success has to clear the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

HANDLE GetStdHandle(DWORD which) {
  if (which < STD_ERROR_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The ids of input, output and error count down by one, so the difference is the descriptor:
  // STD_OUTPUT_HANDLE gives 1, and StandardHandle makes 1 * 4 + 3 = 7 of it.
  return vekwin32::StandardHandle(static_cast<int>(STD_INPUT_HANDLE - which));
}
