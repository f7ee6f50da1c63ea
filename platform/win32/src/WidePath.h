// Wide (UTF-16) paths <-> Linux byte paths.
//
// Valid UTF-16 becomes UTF-8. A lone surrogate U+DC80..U+DCFF stands for the
// raw byte 0x80..0xFF, so every byte string a Linux name can hold has a wide
// form; NativeToWide produces that form for bytes that are not valid UTF-8.
// Any other unpaired surrogate cannot be converted.
#pragma once

#include <string>
#include <string_view>

#include "vekwin32/WinTypes.h"

namespace vekwin32 {

// False for an unconvertible or empty path; the caller reports it.
bool WideToNative(LPCWSTR wide, std::string& native);
std::u16string NativeToWide(std::string_view native);

// Converts, setting the last error on failure (ERROR_INVALID_PARAMETER for a
// null or unconvertible path, ERROR_PATH_NOT_FOUND for an empty one,
// ERROR_FILENAME_EXCED_RANGE for one longer than Linux takes).
bool PathFromWide(LPCWSTR wide, std::string& native);

}  // namespace vekwin32
