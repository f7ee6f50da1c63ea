// Opening files with Windows access, share and disposition rules.
//
// Linux has no mandatory sharing, so every handle announces itself with
// open-file-description locks (F_OFD_SETLK) on marker bytes far beyond any
// real data: one byte each for "has read access", "has write access",
// "denies read", "denies write" and "denies delete". A new open first probes
// (F_OFD_GETLK) the markers it would conflict with, then takes shared locks
// on its own, both under an exclusive flock() of the file, so that racing
// opens in several processes see each other; a delete checks and unlinks
// under the same flock(). The locks belong to the open file description, so
// they work between handles of one process as well as across processes, and
// they vanish when the descriptor is closed, even if the process dies.
#pragma once

#include <string>

#include "vekwin32/WinTypes.h"

namespace vekwin32 {

struct OpenSpec {
  bool read = false;
  bool write = false;
  DWORD share = 0;        // FILE_SHARE_* bits
  DWORD disposition = 0;  // CREATE_NEW ... TRUNCATE_EXISTING
  // Reopening a handle's own file reaches it after its last name is gone;
  // an open by name never does (a delete got there first).
  bool mayBeUnlinked = false;
};

struct OpenOutcome {
  int fd = -1;      // >= 0 on success
  DWORD error = 0;  // Windows error code on failure
  bool existed =
      false;  // the file was there before (OPEN_ALWAYS, CREATE_ALWAYS)
};

// One open, one fstat, the lock calls; non-regular files (directories,
// FIFOs, devices, sockets) are refused without ever blocking.
OpenOutcome OpenWithSharing(const std::string& path, const OpenSpec& spec);

// Removes the regular file at path unless an open handle forbids it: 0, or
// the Windows error. Check and removal are one step under the gate the
// opens take, so an open either comes first and blocks the delete, or comes
// after it and finds no file.
DWORD DeleteWithSharing(const std::string& path);

// Renames the regular file `from` to `to` unless a handle of either denies
// deletion; an existing `to` is replaced only with `replace`, and never a
// read-only one or a directory: 0, or the Windows error. Checks and rename
// are one step under the gates of both files. `asReplaced`: `to` must
// exist, and `from` takes its permissions and, where allowed, its owner.
// `byTarget` tells whether a refusal came from `to`.
DWORD MoveWithSharing(const std::string& from, const std::string& to,
                      bool replace, bool asReplaced = false,
                      bool* byTarget = nullptr);

// Windows error for an errno.
DWORD ErrorFromErrno(int error);
// The same for a failed operation on path: a missing directory on the way
// is ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
DWORD PathError(const std::string& path, int error);

}  // namespace vekwin32
