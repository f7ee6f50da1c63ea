#include "ShareLocks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "HandleTable.h"
#include "vekwin32/WinKernel.h"

namespace vekwin32 {
namespace {

// Marker bytes, counted from kMarkerBase. The order lets the usual opens
// probe and lock with one call each (their bytes are contiguous).
enum Marker : unsigned {
  DenyRead = 0,
  DenyWrite = 1,
  HasWrite = 2,
  HasRead = 3,
  DenyDelete = 4
};
constexpr off_t kMarkerBase = INT64_MAX - 64;

// Serialises probe-then-lock between threads of this process; the gate
// below does it between processes.
struct OpenLock {
  std::mutex mutex;
};
std::mutex& OpenMutex() { return Immortal<OpenLock>().mutex; }

// The gate makes "no conflicting marker is held" and "mine are taken" one
// step across processes: every open probes and locks while it holds an
// exclusive flock() on the file. flock() locks are apart from the fcntl()
// markers, belong to the open file description as well and work on
// read-only descriptors. A holder keeps it for a few system calls only, so
// waiting is short; one that never lets go (a stopped process) turns into a
// sharing violation after a bounded time instead of a hang. A file system
// without flock() leaves the two steps apart, as they were.
class Gate {
 public:
  // An inactive gate takes nothing and never times out.
  explicit Gate(int fd, bool active = true) : fd_(fd) {
    if (!active) return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (unsigned attempt = 0;; ++attempt) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (Clock::now() >= deadline) {
        timedOut_ = true;
        return;
      }
      if (attempt < 16) {
        sched_yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
  ~Gate() {
    if (held_) flock(fd_, LOCK_UN);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // Another open kept the gate past the deadline.
  bool TimedOut() const { return timedOut_; }

 private:
  const int fd_;
  bool held_ = false;
  bool timedOut_ = false;
};

struct flock MarkerRange(short type, unsigned first, unsigned count) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + first;
  lock.l_len = count;
  lock.l_pid = 0;  // required by the OFD commands
  return lock;
}

// Calls op(first, count) for every run of set bits in mask.
template <class Op>
bool ForEachRun(unsigned mask, Op op) {
  for (unsigned bit = 0; bit < 8;) {
    if (!(mask & (1u << bit))) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end < 8 && (mask & (1u << end))) ++end;
    if (!op(bit, end - bit)) return false;
    bit = end;
  }
  return true;
}

// True when another open file description holds a lock on a marker in mask.
bool AnyMarkerHeld(int fd, unsigned mask) {
  return !ForEachRun(mask, [fd](unsigned first, unsigned count) {
    struct flock probe = MarkerRange(F_WRLCK, first, count);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
      return true;  // cannot tell: do not block
    return probe.l_type == F_UNLCK;
  });
}

bool TakeMarkers(int fd, unsigned mask) {
  return ForEachRun(mask, [fd](unsigned first, unsigned count) {
    struct flock lock = MarkerRange(F_RDLCK, first, count);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  });
}

bool ParentMissing(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  try {
    return stat(path.substr(0, slash).c_str(), &st) != 0 ||
           !S_ISDIR(st.st_mode);
  } catch (const std::bad_alloc&) {
    return false;  // cannot tell: the plainer "file not found"
  }
}

}  // namespace

DWORD PathError(const std::string& path, int error) {
  if (error == ENOENT && ParentMissing(path)) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(error);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EIO:
      return ERROR_WRITE_FAULT;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    default:
      return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EISDIR, ENXIO, ETXTBSY...
  }
}

namespace {

enum class Attempt { Done, Again };

// One open of OpenWithSharing. Again: the file it opened was deleted before
// its markers were in place, so a new one may be made in its stead.
Attempt OpenOnce(const std::string& path, const OpenSpec& spec, bool lastTry,
                 OpenOutcome& out) {
  out = OpenOutcome{};
  const DWORD d = spec.disposition;
  // O_NONBLOCK: a FIFO or device must not stall the open; it is refused
  // below anyway, and regular files ignore the flag.
  int flags =
      O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (spec.write ? O_RDWR : O_RDONLY);
  const bool mayCreate =
      d == CREATE_NEW || d == CREATE_ALWAYS || d == OPEN_ALWAYS;
  int fd = -1;
  bool writeOnly = false;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    // Create exclusively first, to know whether the file was there; never
    // O_TRUNC here, the sharing check must come before any truncation.
    if (mayCreate) {
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (fd >= 0 || errno != EEXIST || d == CREATE_NEW) break;
    }
    fd = open(path.c_str(), flags);
    if (fd < 0 && errno == EACCES && spec.write && !spec.read) {
      // Writable but not readable: no read locks possible, sharing is then
      // best effort for this handle.
      fd = open(path.c_str(), (flags & ~O_RDWR) | O_WRONLY);
      writeOnly = fd >= 0;
    }
    if (fd >= 0) out.existed = true;
    if (fd >= 0 || errno != ENOENT || !mayCreate)
      break;  // ENOENT: deleted meanwhile, retry
  }
  if (fd < 0) {
    out.error = PathError(path, errno);
    return Attempt::Done;
  }
  auto fail = [&](DWORD error) {
    close(fd);
    out.fd = -1;
    out.error = error;
    return Attempt::Done;
  };
  unsigned conflicts = 0, own = 0;
  if (spec.read) conflicts |= 1u << DenyRead, own |= 1u << HasRead;
  if (spec.write) conflicts |= 1u << DenyWrite, own |= 1u << HasWrite;
  if (!(spec.share & FILE_SHARE_READ))
    conflicts |= 1u << HasRead, own |= 1u << DenyRead;
  if (!(spec.share & FILE_SHARE_WRITE))
    conflicts |= 1u << HasWrite, own |= 1u << DenyWrite;
  if (!(spec.share & FILE_SHARE_DELETE)) own |= 1u << DenyDelete;
  // An open that neither checks nor takes a marker (no access, sharing
  // everything) has nothing to make atomic and skips the gate.
  const bool gated = conflicts != 0 || own != 0;
  DWORD error;
  {
    std::unique_lock lock(OpenMutex(), std::defer_lock);
    if (gated) lock.lock();
    Gate gate(fd, gated);
    error = [&]() -> DWORD {
      struct stat st;
      if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
      if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
      // The read-only attribute is "no write permission bit at all"; root
      // could write such a file, Windows would not let it.
      if (spec.write && (st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
      // Deletes unlink under the gate too: one that did so after our
      // open(2) has left us the file without its name, which must not pass
      // for the file at path.
      if (!spec.mayBeUnlinked && st.st_nlink == 0) return ERROR_FILE_NOT_FOUND;
      if (gate.TimedOut() || AnyMarkerHeld(fd, conflicts))
        return ERROR_SHARING_VIOLATION;
      if (!writeOnly && !TakeMarkers(fd, own)) return ERROR_SHARING_VIOLATION;
      return 0;
    }();
  }
  if (error != 0) {
    fail(error);
    // Where the disposition may make the file, it makes a new one.
    return error == ERROR_FILE_NOT_FOUND && mayCreate && !lastTry
               ? Attempt::Again
               : Attempt::Done;
  }
  if (out.existed && (d == CREATE_ALWAYS || d == TRUNCATE_EXISTING)) {
    // A read-only descriptor cannot truncate; CREATE_ALWAYS empties the
    // file whatever access was asked for.
    int rc = spec.write ? ftruncate(fd, 0) : truncate(path.c_str(), 0);
    if (rc != 0) return fail(ErrorFromErrno(errno));
  }
  out.fd = fd;
  return Attempt::Done;
}

}  // namespace

OpenOutcome OpenWithSharing(const std::string& path, const OpenSpec& spec) {
  OpenOutcome out;
  const DWORD d = spec.disposition;
  if (d < CREATE_NEW || d > TRUNCATE_EXISTING ||
      (d == TRUNCATE_EXISTING && !spec.write)) {
    out.error = ERROR_INVALID_PARAMETER;
    return out;
  }
  for (int attempt = 0;
       OpenOnce(path, spec, attempt == 3, out) == Attempt::Again; ++attempt) {
  }
  return out;
}

DWORD DeleteWithSharing(const std::string& path) {
  // A file replaced at path between our open and the gate is tried anew.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open(path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != EACCES) return PathError(path, errno);
      // Unreadable: nobody's markers can be checked.
      return unlink(path.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
    }
    DWORD result = ERROR_SHARING_VIOLATION;
    bool replaced = false;
    {
      std::lock_guard lock(OpenMutex());
      Gate gate(fd);
      struct stat held, named;
      if (gate.TimedOut() || AnyMarkerHeld(fd, 1u << DenyDelete)) {
        result = ERROR_SHARING_VIOLATION;
      } else if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) {
        result = PathError(path, errno);
      } else if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        replaced = true;
      } else {
        result = unlink(path.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
      }
    }
    close(fd);
    if (!replaced) return result;
  }
  return ERROR_SHARING_VIOLATION;
}

DWORD MoveWithSharing(const std::string& from, const std::string& to,
                      bool replace, bool asReplaced, bool* byTarget) {
  if (byTarget) *byTarget = false;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int source = open(from.c_str(), flags);
  if (source < 0) return PathError(from, errno == ELOOP ? EACCES : errno);
  struct stat held;
  if (fstat(source, &held) != 0 || !S_ISREG(held.st_mode)) {
    close(source);
    return ERROR_ACCESS_DENIED;
  }
  const int target = open(to.c_str(), flags);
  const int targetError = errno;
  DWORD result = 0;
  {
    std::lock_guard lock(OpenMutex());
    Gate sourceGate(source);
    struct stat existing;
    if (target < 0 && (targetError != ENOENT || asReplaced)) {
      result = targetError == EISDIR || targetError == ELOOP
                   ? ERROR_ACCESS_DENIED
                   : PathError(to, targetError);
      if (byTarget) *byTarget = true;
    } else if (sourceGate.TimedOut() ||
               AnyMarkerHeld(source, 1u << DenyDelete)) {
      result = ERROR_SHARING_VIOLATION;
    } else if (target >= 0) {
      Gate targetGate(target);
      if (!replace) {
        result = ERROR_ALREADY_EXISTS;
      } else if (fstat(target, &existing) != 0 || !S_ISREG(existing.st_mode) ||
                 (existing.st_mode & 0222) == 0) {
        result = ERROR_ACCESS_DENIED;
        if (byTarget) *byTarget = true;
      } else if (targetGate.TimedOut() ||
                 AnyMarkerHeld(target, 1u << DenyDelete)) {
        result = ERROR_SHARING_VIOLATION;
        if (byTarget) *byTarget = true;
      } else {
        if (asReplaced) {
          // The replaced file's access and, where this process may give it,
          // its owner: what a Windows file's security descriptor carries.
          fchmod(source, existing.st_mode & 07777);
          const int owned = fchown(source, existing.st_uid, existing.st_gid);
          (void)owned;
        }
        if (rename(from.c_str(), to.c_str()) != 0)
          result = ErrorFromErrno(errno);
      }
    } else if (rename(from.c_str(), to.c_str()) != 0) {
      result = PathError(to, errno);
    }
  }
  if (target >= 0) close(target);
  close(source);
  return result;
}

}  // namespace vekwin32
