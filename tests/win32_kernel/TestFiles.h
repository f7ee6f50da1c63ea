// Scratch directory and byte helpers shared by the file and mmio tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "VEKWin32.h"
#include "WidePath.h"

// Gives a test a private temporary directory that the destructor removes with its contents. The
// constructor reports no failure itself, so Ok() has to be checked before Path() builds names. The
// free functions below take such native paths and use standard streams and lstat, independent of
// the Win32 calls being tested.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vekwin32-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real name; on failure dir_
    // stays empty.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ScratchDir() {
    if (dir_.empty()) return;
    // Read-only files inside must not make the clean-up fail.
    std::error_code ignored;
    for (auto& entry :
         std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      // A directory is opened up here before the iterator descends into it.
      chmod(entry.path().string().c_str(), 0700);
    }
    std::filesystem::remove_all(dir_, ignored);
  }
  bool Ok() const { return !dir_.empty(); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline std::basic_string<WCHAR> Wide(const std::string& native) {
  return vekwin32::NativeToWide(native);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symlink still counts as existing.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
