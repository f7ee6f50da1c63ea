/// @file
/// File information: size and modification time, splitting a path into folder
/// and name, and access tests. Paths are narrow (UTF-8) texts. All functions
/// are thread-safe and keep no state.
#pragma once

#include <cstdint>

#include "VEKString.h"

/// What VEKGetFileInfo reports about a file.
struct VEKFileInformation {
  /// Size in bytes; a file of 4 GiB or more reports 0xFFFFFFFF.
  std::uint32_t size;
  /// Last modification, in seconds since the epoch (UTC).
  std::int64_t modificationTime;
};

/// Fills `info` for the file at `path` (symbolic links followed). Returns 0 on
/// success, -1 on failure (null path, missing file, no permission to look);
/// `info` is then zeroed.
int VEKGetFileInfo(const char* path, VEKFileInformation& info);

/// Splits `path` at its last '/': `folder` is what precedes it without
/// trailing '/' (the root stays "/"), `name` the last component. Trailing
/// '/' of the path itself are ignored ("a/b/" is folder "a", name "b"). A path
/// without '/' gives an empty folder. Purely textual: the file need not exist.
/// Returns 0, or -1 for a null path (both outputs then empty).
int VEKSplitPath(const char* path, VEKString& folder, VEKString& name);

/// Access test. `mode` 0: the file exists; 4: it can be read; 2: it can be
/// written; 6: both. Returns 0 when the test passes, -1 otherwise (also for a
/// null path or another mode). Writing follows the platform's read-only
/// attribute: a file without any write permission bit is not writable even for
/// a privileged user, and neither is one the caller is denied or a missing one.
int VEKFileAccess(const char* path, int mode);

/// What a path names, as VEKGetFileKind tells it.
enum class VEKFileKind {
  Missing,    ///< nothing there, or a part of the path is no folder
  Unknown,    ///< cannot be looked at: no permission, name too long, ...
  Regular,    ///< a file that holds bytes
  Directory,  ///< a folder
  Other,      ///< a device, FIFO, socket or the like
};

/// The kind of what `path` names (symbolic links followed). When that is
/// Missing or Unknown, `error` (if not null) receives the C library's error
/// number (errno) of the look that failed, else 0. A null path is Missing
/// with ENOENT.
VEKFileKind VEKGetFileKind(const char* path, int* error = nullptr);

/// The absolute form of `path` (a relative one is taken from the current
/// folder), with "." and ".." resolved and, where the platform has them,
/// symbolic links followed. Returns 0, or -1 (`full` then empty) for a
/// null path or one that cannot be resolved (missing, no permission; on
/// Windows, which resolves the text alone, only a path too long).
int VEKGetFullPath(const char* path, VEKString& full);
