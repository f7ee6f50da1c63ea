/// @file
/// UTF-8 decoding and UTF-16 encoding, the one rule for every layer that
/// turns narrow text into wide (the library's paths, the stand-in's file
/// names). Standard C++ only, so a Windows build uses it as well.
#pragma once

#include <cstddef>

namespace vekwin32 {

/// Length of the well-formed UTF-8 sequence at the start of `s` (`n` bytes
/// available, at least one), storing its code point in `cp`; 0 when none
/// starts there: a byte that starts no sequence, a sequence cut short or
/// with a byte that does not continue it, an overlong form, an encoded
/// surrogate, or a value above U+10FFFF. Decoding any of these would let two
/// byte strings stand for one text.
constexpr std::size_t DecodeUtf8(const unsigned char* s, std::size_t n,
                                 char32_t& cp) {
  const unsigned char lead = s[0];
  std::size_t len = 1;
  char32_t value = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[k] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  cp = value;
  return len;
}

/// Writes the UTF-16 form of the code point `cp` (at most U+10FFFF) into
/// `out`: one unit, or a surrogate pair above U+FFFF. Returns the count.
constexpr std::size_t EncodeUtf16(char32_t cp, char16_t (&out)[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  const char32_t v = cp - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

}  // namespace vekwin32
