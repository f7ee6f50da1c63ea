/*
 * Walks the path one sequence at a time, appending UTF-16 units only after checking that they fit.
 */
#include "VEKMMediaAudioPath.h"

#include "vekwin32/Unicode.h"

bool VEKAudioWidenPath(const VEKString& path,
                       WCHAR (&wide)[VEKAudioPathCapacity]) {
  const auto n = static_cast<std::size_t>(path.Length());
  const auto* s = reinterpret_cast<const unsigned char*>(path.CastToCharPtr());
  constexpr std::size_t limit = VEKAudioPathCapacity - 1;
  std::size_t out = 0;
  for (std::size_t i = 0; i < n;) {
    char32_t cp = 0;
    std::size_t len = vekwin32::DecodeUtf8(s + i, n - i, cp);
    if (len == 0) {
      // Only this byte is consumed, so decoding resumes at the very next one; 0xFF gives 0xDCFF.
      cp = 0xDC00 + s[i];
      len = 1;
    } else if (cp == 0) {
      wide[0] = 0;
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    char16_t units[2] = {};
    const std::size_t count = vekwin32::EncodeUtf16(cp, units);
    // Tested for the whole code point, so a surrogate pair is never split; out stays within limit,
    // leaving room for the terminator.
    if (out + count > limit) {
      wide[0] = 0;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    for (std::size_t k = 0; k < count; ++k)
      wide[out++] = static_cast<WCHAR>(units[k]);
    i += len;
  }
  wide[out] = 0;
  return true;
}
