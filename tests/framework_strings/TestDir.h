// A scratch directory removed with everything in it at the end of a test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class TestDir {
 public:
  TestDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string. If it fails, path_
    // stays empty, which a test can check.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vekstrings-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TestDir() {
    std::error_code ignored;
    // The error argument keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would remove the directory while the original still uses it.
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  std::string Write(const std::string& name,
                    const std::string& contents) const {
    const std::string file = File(name);
    std::filesystem::create_directories(
        std::filesystem::path(file).parent_path());
    // The stream is a temporary, so the file is flushed and closed before its path is returned.
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  std::string path_;
};
