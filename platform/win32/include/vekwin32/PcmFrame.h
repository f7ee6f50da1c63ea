/// @file
/// The size of one PCM frame, the block alignment of a waveform format.
/// Standard C++ only, so a Windows build uses it as well.
#pragma once

#include <cstdint>

namespace vekwin32 {

/// Bytes of one frame: the whole bytes of a sample (bits / 8, rounded down)
/// for each channel. In 32 bits: a frame of many wide channels outgrows the
/// 16-bit field of a format, and a caller that stores it there says so.
constexpr std::uint32_t BlockAlign(std::uint32_t channels,
                                   std::uint32_t bitsPerSample) {
  return bitsPerSample / 8 * channels;
}

}  // namespace vekwin32
