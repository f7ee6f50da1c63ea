// Scratch directory and byte helpers shared by the file and mmio tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "VEKWin32.h"
#include "WidePath.h"
#include "testsupport/ScratchDir.h"

// Sets up and checks test files through standard streams and lstat rather than the Win32 calls, so
// results are judged independently of them.
class ScratchDir : public testsupport::ScratchDir {
 public:
  ScratchDir() : testsupport::ScratchDir("vekwin32") {}
};

inline std::basic_string<WCHAR> Wide(const std::string& native) {
  return vekwin32::NativeToWide(native);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // Replaces any old contents; the destructor flushes and closes the file before the caller goes
  // on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as empty, just like a zero-length one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
