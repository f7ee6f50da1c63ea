#include "VEKMMediaAudioPath.h"

namespace {

// Length of the well-formed UTF-8 sequence starting at `s[i]` (bytes up to
// `n`), storing its code point; 0 when the lead byte does not start one.
int DecodeUtf8(const unsigned char* s, int i, int n, char32_t* cp) {
  const unsigned char b0 = s[i];
  int len;
  char32_t value;
  char32_t min;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char b = s[i + k];
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms and encoded surrogates are not well formed: decoding them
  // would let two byte strings name one wide path.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *cp = value;
  return len;
}

}  // namespace

bool VEKAudioWidenPath(const VEKString& path,
                       WCHAR (&wide)[VEKAudioPathCapacity]) {
  const int n = path.Length();
  const auto* s = reinterpret_cast<const unsigned char*>(path.CastToCharPtr());
  constexpr std::size_t limit = VEKAudioPathCapacity - 1;
  std::size_t out = 0;
  for (int i = 0; i < n;) {
    char32_t cp = 0;
    int len = DecodeUtf8(s, i, n, &cp);
    if (len == 0) {
      cp = 0xDC00 + s[i];
      len = 1;
    } else if (cp == 0) {
      wide[0] = 0;
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    const std::size_t units = cp >= 0x10000 ? 2 : 1;
    if (out + units > limit) {
      wide[0] = 0;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    if (units == 2) {
      const char32_t v = cp - 0x10000;
      wide[out++] = static_cast<WCHAR>(0xD800 + (v >> 10));
      wide[out++] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
    } else {
      wide[out++] = static_cast<WCHAR>(cp);
    }
    i += len;
  }
  wide[out] = 0;
  return true;
}
