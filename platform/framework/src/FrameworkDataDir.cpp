/*
 * Finds the directories of the framework's data and reads the files in them. A kind is first
 * mapped to its environment variable, and a kind without one yields an empty result everywhere.
 * The search path is that variable's entries followed by a directory computed from where the
 * loader placed this library, so the environment takes precedence. No step checks that a directory
 * exists, so callers find out when they open a file.
 */
#include "FrameworkDataDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>

// Set by the build from the relative position of the data directory to the
// library directory; the build tree and the install tree agree on it.
#ifndef VEK_FRAMEWORK_LIB_TO_DATA
#define VEK_FRAMEWORK_LIB_TO_DATA "../share"
#endif

namespace {

// Doubles as the check for a known kind: null here makes the public functions return empty before
// they use kind in a path.
const char* EnvironmentVariableOf(const char* kind) {
  if (kind == nullptr) return nullptr;
  if (std::strcmp(kind, "catalogs") == 0) return "VEK_CATALOG_PATH";
  if (std::strcmp(kind, "resources") == 0) return "VEK_RESOURCE_PATH";
  return nullptr;
}

// The system's list separator: a Windows path holds ':' after its drive.
#if defined(_WIN32)
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// Empty entries are dropped, so with ':' as separator "/a::/b:" gives "/a" and "/b". A null list,
// which getenv returns for an unset variable, gives no entries.
std::vector<std::string> SplitSearchList(const char* list) {
  std::vector<std::string> dirs;
  if (list == nullptr) return dirs;
  std::string entry;
  for (const char* p = list;; ++p) {
    // The terminator is handled like a separator so that the last entry is stored too.
    if (*p == kListSeparator || *p == '\0') {
      if (!entry.empty()) dirs.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry.push_back(*p);
    }
  }
  return dirs;
}

// Any function of this library will do: the loader maps it to the module
// that holds it, wherever that was loaded from.
std::string LibraryDirectory() {
#if defined(_WIN32)
  // The reference count stays unchanged, so there is no handle to release on any return path.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&LibraryDirectory),
                          &module)) {
    return {};
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, name.data(),
                                            static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the name was cut off, so the buffer doubles and the
    // call is repeated.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path().string();
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return {};
  }
  // Resolving symbolic links first matters because the data directory is relative to the real
  // library, not to a link to it. If that fails, the absolute path is the fallback, and its call
  // resets error.
  std::error_code error;
  std::filesystem::path library =
      std::filesystem::weakly_canonical(info.dli_fname, error);
  if (error) library = std::filesystem::absolute(info.dli_fname, error);
  if (error) return {};
  return library.parent_path().string();
#endif
}

}  // namespace

std::string VEKFrameworkInstalledDataDir(const char* kind) {
  if (EnvironmentVariableOf(kind) == nullptr) return {};
  const std::string libraryDir = LibraryDirectory();
  if (libraryDir.empty()) return {};
  std::filesystem::path dir = std::filesystem::path(libraryDir) /
                              VEK_FRAMEWORK_LIB_TO_DATA / "VEKFramework" / kind;
  // Folds the ".." of the relative part without touching the disk: /opt/lib with ../share becomes
  // /opt/share/VEKFramework/catalogs.
  return dir.lexically_normal().string();
}

std::vector<std::string> VEKFrameworkDataSearchPath(const char* kind) {
  const char* variable = EnvironmentVariableOf(kind);
  if (variable == nullptr) return {};
  std::vector<std::string> dirs = SplitSearchList(std::getenv(variable));
  std::string installed = VEKFrameworkInstalledDataDir(kind);
  if (!installed.empty()) dirs.push_back(std::move(installed));
  return dirs;
}

std::string VEKFrameworkDataDir(const char* kind) {
  std::vector<std::string> dirs = VEKFrameworkDataSearchPath(kind);
  return dirs.empty() ? std::string() : dirs.front();
}

bool VEKFrameworkReadDataFile(const std::string& path, std::size_t limit,
                              std::string& contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string data;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // data.size() never exceeds limit, so the subtraction cannot wrap. With limit 5000 and a
    // 6000-byte file, the first read leaves room for 904 bytes and the second brings 1904, so the
    // read is refused.
    if (n > limit - data.size()) {
      ok = false;
      break;
    }
    data.append(buffer, n);
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly 4096 bytes takes a second read that returns 0.
    if (n < sizeof buffer) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  if (ok) contents = std::move(data);
  return ok;
}

void VEKFrameworkForEachLine(
    const std::string& text,
    const std::function<void(const std::string&)>& line) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line(text.substr(start, end - start));
    // Steps past the newline, so "a\n" yields one line and not an extra empty one, while "a\n\nb"
    // yields "a", "" and "b". Without a final newline, start ends up past the size and the loop
    // stops.
    start = end + 1;
  }
}
