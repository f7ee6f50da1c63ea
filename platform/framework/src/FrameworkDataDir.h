// Where the framework's shipped data lives: message catalogs and dialog
// resources. Internal to the framework library.
//
// The build tree mirrors the install tree (lib/ beside share/), so both are
// found relative to the framework library itself and need no setting. A host
// or a test may point elsewhere with an environment variable:
//   "catalogs"  -> VEK_CATALOG_PATH
//   "resources" -> VEK_RESOURCE_PATH
// Each variable may hold several directories separated by ':'.
//
// Thread-safe as long as nobody calls setenv() concurrently.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The directory of data kind `kind` ("catalogs" or "resources"): the first
// entry of the kind's environment variable when it is set and not empty,
// else <directory of the framework library>/<relative data
// dir>/VEKFramework/<kind>. Empty for an unknown or null kind, or when the
// library cannot be located.
std::string VEKFrameworkDataDir(const char* kind);

// Every directory to search for `kind`, in order: the entries of the kind's
// environment variable (empty entries skipped), then the installed directory
// next to the library. Empty for an unknown or null kind.
std::vector<std::string> VEKFrameworkDataSearchPath(const char* kind);

// The installed directory of `kind` next to the library, ignoring the
// environment. Empty for an unknown or null kind.
std::string VEKFrameworkInstalledDataDir(const char* kind);

// The whole content of data file `path` into `contents`. False, with
// `contents` unchanged, when the file cannot be opened or read or holds more
// than `limit` bytes. Read with the C library's streams, so that programs
// carrying the C++ runtime do not take in its locale machinery for it.
bool VEKFrameworkReadDataFile(const std::string& path, std::size_t limit,
                              std::string& contents);

// Calls `line` with each line of `text`, without its '\n', in order; a last
// line without one counts too.
void VEKFrameworkForEachLine(
    const std::string& text,
    const std::function<void(const std::string&)>& line);
