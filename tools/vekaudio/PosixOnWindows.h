// The few POSIX file calls of vekaudio on the Windows C runtime, which
// lacks realpath. Included before every source of the Windows build only
// (tools/vekaudio/CMakeLists.txt).
#pragma once

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

// A file the program opens is not inherited by children, as O_CLOEXEC has
// it, and passes bytes unchanged: the runtime would translate line ends.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif

// The absolute form of `path`, allocated with malloc as POSIX's is when
// `resolved` is null (the only way vekaudio calls it).
inline char* realpath(const char* path, char* resolved) {
  return _fullpath(resolved, path, resolved == nullptr ? 0 : _MAX_PATH);
}
