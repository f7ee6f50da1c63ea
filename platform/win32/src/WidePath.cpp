/*
 * Converts paths by decoding one code point at a time and re-encoding it, with PathFromWide adding
 * last-error codes and a length limit. A non-empty byte path without NULs survives NativeToWide
 * and then WideToNative unchanged, because each byte the strict decoder rejects is escaped on its
 * own. The reverse need not hold: escapes U+DCC3 U+DCA9 become bytes C3 A9, which read back as
 * U+00E9.
 */
#include "WidePath.h"

#include <climits>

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

// Length of the well-formed UTF-8 sequence at s[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0; stores its code point.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
  const auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[i + k]);
  };
  const unsigned char lead = b(0);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(k) & 0x3F);
  }
  // Catches what the lead byte cannot: E0 80 80 decodes to 0, below min 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool WideToNative(LPCWSTR wide, std::string& native) {
  native.clear();
  if (wide == nullptr || wide[0] == 0) return false;
  for (std::size_t i = 0; wide[i] != 0; ++i) {
    char32_t c = wide[i];
    // Reading wide[i + 1] stays in bounds: wide[i] is not the terminator. Pairs are tested before
    // escapes, so D83D DE00 gives U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      native.push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Output converted so far stays in native.
      return false;
    }
    AppendUtf8(native, c);
  }
  return true;
}

std::u16string NativeToWide(std::string_view native) {
  std::u16string wide;
  wide.reserve(native.size());
  for (std::size_t i = 0; i < native.size();) {
    char32_t c;
    std::size_t len = DecodeUtf8(native, i, c);
    if (len == 0) {
      // Only bytes from 0x80 up fail to decode, so the unit lies in U+DC80..U+DCFF.
      wide.push_back(static_cast<char16_t>(
          0xDC00 + static_cast<unsigned char>(native[i])));
      ++i;
      continue;
    }
    i += len;
    if (c >= 0x10000) {
      c -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(c));
    }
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
  // PATH_MAX counts the terminating NUL, so a path of exactly that size is already too long.
  if (native.size() >= PATH_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace vekwin32
