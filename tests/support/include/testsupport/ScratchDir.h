// A private directory under the system's temporary folder (TMPDIR), removed
// with everything in it afterwards (ScratchDirTest.h: as a fixture base).
// The Windows test programs take mkdtemp from tests/windows/PosixShim.h.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class ScratchDir {
 public:
  // `prefix` names the directory, so a leftover tells which tests made it.
  explicit ScratchDir(const std::string& prefix = "vektest") {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ScratchDir() { Remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool Ok() const { return !dir_.empty(); }
  // The directory itself.
  const std::string& Dir() const { return dir_; }
  // A name inside it (not created).
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `contents` to `name` (its folders created); returns the path.
  std::string Write(const std::string& name, std::string_view contents) const {
    const std::string file = Path(name);
    std::error_code ignored;
    std::filesystem::create_directories(
        std::filesystem::path(file).parent_path(), ignored);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file;
  }

  // Removes the directory now. Entries a test made read-only (or a folder
  // it made unreadable) get their owner's rights back first; links are not
  // followed, so nothing outside the directory is touched.
  void Remove() {
    if (dir_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(dir_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                        ignored);
    }
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }

 private:
  std::string dir_;
};

}  // namespace testsupport
