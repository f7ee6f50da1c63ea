/// @file
/// Little-endian fields, as RIFF files hold them, read from and written to
/// bytes whatever the machine's own order. Standard C++ only, so a Windows
/// build uses it as well.
#pragma once

#include <cstdint>

namespace vekwin32 {

/// The 16-bit field at `p`.
constexpr std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

/// The 32-bit field at `p`.
constexpr std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

/// The 64-bit field at `p` (RF64 sizes).
constexpr std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

/// Writes `v` as the 16-bit field at `p`.
constexpr void PutLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

/// Writes `v` as the 32-bit field at `p`.
constexpr void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace vekwin32
