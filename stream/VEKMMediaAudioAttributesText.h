/// @file
/// The format line: the one text by which the library writes a format.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKUnicodeString.h"

/// The format line ("44100Hz, 16-bit, Stereo"): the rate, "Hz, ", the bits,
/// "-bit", " float" for IEEE float samples (`formatTag` 3), then ", Mono"
/// for one channel, ", Stereo" for two, ", N channels" for more (nothing
/// for 0). Empty when `rate` is 0. Any thread.
VEKMMEDIAAUDIO_API VEKUnicodeString
BuildAttributesText(std::uint32_t rate, std::uint16_t bits,
                    std::uint16_t channels, std::uint16_t formatTag = 1);
