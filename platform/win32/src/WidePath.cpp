/*
 * Converts paths between UTF-16 and byte strings, keeping bytes that are not valid UTF-8 by
 * shifting them by 0xDC00 one way and back the other. PathFromWide builds on WideToNative and
 * turns its plain false into a last-error code. NativeToWide has no failure result.
 */
#include "WidePath.h"

#include <climits>

#include "vekwin32/Unicode.h"
#include "vekwin32/WinKernel.h"

namespace vekwin32 {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool WideToNative(LPCWSTR wide, std::string& native) {
  native.clear();
  if (wide == nullptr || wide[0] == 0) return false;
  for (std::size_t i = 0; wide[i] != 0; ++i) {
    char32_t c = wide[i];
    // Reading one unit ahead stays in bounds: wide[i] is not the terminator, and a terminator next
    // fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      native.push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(native, c);
  }
  return true;
}

std::u16string NativeToWide(std::string_view native) {
  std::u16string wide;
  wide.reserve(native.size());
  const auto* s = reinterpret_cast<const unsigned char*>(native.data());
  for (std::size_t i = 0; i < native.size();) {
    char32_t c = 0;
    const std::size_t len = DecodeUtf8(s + i, native.size() - i, c);
    if (len == 0) {
      // Only one byte is escaped before decoding resumes at the next: 0xE9 becomes 0xDCE9.
      wide.push_back(static_cast<char16_t>(0xDC00 + s[i]));
      ++i;
      continue;
    }
    i += len;
    char16_t units[2] = {};
    wide.append(units, EncodeUtf16(c, units));
  }
  return wide;
}

bool PathFromWide(LPCWSTR wide, std::string& native) {
  // Tested first because WideToNative returns false for null and empty alike.
  if (wide != nullptr && wide[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!WideToNative(wide, native)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Counts converted bytes, not UTF-16 units; PATH_MAX includes the terminating null.
  if (native.size() >= PATH_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace vekwin32
