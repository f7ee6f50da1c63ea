// POSIX calls that the cross-platform tests use, in their Windows form.
// Included ahead of every source of a Windows test program.
#pragma once

#if defined(_WIN32) && defined(__cplusplus)
#include <direct.h>
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Replaces the trailing XXXXXX and creates the directory.
inline char* mkdtemp(char* pattern) {
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    memcpy(pattern + length - 6, "XXXXXX", 6);
    if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable.
inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Windows has no symbolic links that the tests make.
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }

// Windows takes a mode but no permission bits beyond the read-only one.
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif
