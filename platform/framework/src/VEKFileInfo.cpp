/*
 * Looks up a path's size and time, access, kind or resolved form in the file system, and splits
 * paths by text alone. The functions share no state and can be called in any order. Failure is -1,
 * except in the kind query, which returns a kind and an optional errno value. Lookups follow
 * symbolic links, so a link is described by its target.
 */
#include "VEKFileInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int VEKGetFileInfo(const char* path, VEKFileInformation& info) {
  info = VEKFileInformation{0, 0};
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return -1;
  const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  // Sizes that do not fit 32 bits saturate instead of wrapping: a 5 GiB file reports 0xFFFFFFFF,
  // not 1 GiB.
  info.size =
      size >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  info.modificationTime = static_cast<std::int64_t>(st.st_mtime);
  return 0;
}

int VEKSplitPath(const char* path, VEKString& folder, VEKString& name) {
  folder = "";
  name = "";
  if (path == nullptr) return -1;
  int end = static_cast<int>(std::strlen(path));
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names "b"
  int slash = end - 1;
  while (slash >= 0 && path[slash] != '/') --slash;
  if (slash < 0) {
    name = VEKString(path, end);
    return 0;
  }
  // For "/a//b/", end is 5 and slash is 3, giving name "b" and, once the doubled slash is dropped,
  // folder "/a". For "/", the name is empty and the folder "/".
  name = VEKString(path + slash + 1, end - slash - 1);
  int folderEnd = slash;
  while (folderEnd > 0 && path[folderEnd - 1] == '/') --folderEnd;
  folder = folderEnd == 0 ? VEKString("/") : VEKString(path, folderEnd);
  return 0;
}

int VEKFileAccess(const char* path, int mode) {
  // Only bits 2 (write) and 4 (read) are accepted; mode 0 just tests existence.
  if (path == nullptr || (mode & ~6) != 0) return -1;
  struct stat st {};
  if (stat(path, &st) != 0) return -1;
  // access() lets a privileged user write anything; the read-only attribute
  // this stands in for does not, so a file with no write bit refuses writing.
  if ((mode & 2) != 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return -1;
  int wanted = 0;
  if ((mode & 2) != 0) wanted |= W_OK;
  if ((mode & 4) != 0) wanted |= R_OK;
  if (wanted != 0 && access(path, wanted) != 0) return -1;
  return 0;
}

VEKFileKind VEKGetFileKind(const char* path, int* error) {
  int failure = 0;
  VEKFileKind kind = VEKFileKind::Missing;
  struct stat st {};
  if (path == nullptr) {
    failure = ENOENT;
  } else if (stat(path, &st) != 0) {
    failure = errno;
    // Other errors, such as a directory that may not be searched, do not prove the file absent.
    if (failure != ENOENT && failure != ENOTDIR) kind = VEKFileKind::Unknown;
  } else if (S_ISREG(st.st_mode)) {
    kind = VEKFileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    kind = VEKFileKind::Directory;
  } else {
    kind = VEKFileKind::Other;
  }
  if (error != nullptr) *error = failure;
  return kind;
}

int VEKGetFullPath(const char* path, VEKString& full) {
  full = "";
  if (path == nullptr) return -1;
#if defined(_WIN32)
  char* resolved = _fullpath(nullptr, path, 0);
#else
  // Fails unless the whole path exists; the result is allocated with malloc, hence the free below.
  char* resolved = realpath(path, nullptr);
#endif
  if (resolved == nullptr) return -1;
  full = resolved;
  std::free(resolved);
  return 0;
}
