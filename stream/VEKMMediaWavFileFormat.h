// What the units of VEKMMediaWavFile share about the RIFF/WAVE layout: the
// chunk ids, the PCM format record, and the 32-bit file positions of the
// multimedia file service.
#pragma once

#include <VEKWin32.h>

#include <cstdint>

#include "vekwin32/ByteOrder.h"
#include "vekwin32/PcmFrame.h"

namespace vekaudio_wav {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr std::uint32_t kFormatRecordSize = 16;

using vekwin32::Le16;
using vekwin32::Le32;
using vekwin32::Le64;
using vekwin32::PutLe16;
using vekwin32::PutLe32;

// The 16-byte record of a PCM format.
inline void PutFormatRecord(unsigned char* record, std::uint32_t rate,
                            std::uint16_t bits, std::uint16_t channels) {
  const auto blockAlign =
      static_cast<std::uint16_t>(vekwin32::BlockAlign(channels, bits));
  PutLe16(record + 0, WAVE_FORMAT_PCM);
  PutLe16(record + 2, channels);
  PutLe32(record + 4, rate);
  PutLe32(record + 8, static_cast<std::uint32_t>(blockAlign) * rate);
  PutLe16(record + 12, blockAlign);
  PutLe16(record + 14, bits);
}

// A file position from mmioSeek: its 32 bits are unsigned, -1 is the error.
inline bool PositionOf(LONG result, std::uint32_t& position) {
  if (result == -1) return false;
  position = static_cast<std::uint32_t>(result);
  return true;
}

}  // namespace vekaudio_wav
