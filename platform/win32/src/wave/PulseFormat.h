// What the sound server is told about a WAV format: its sample spec and
// channel map, and whether its protocol can carry the format at all.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#include "vekwin32/WinWave.h"

namespace vekwin32::wave::pulse {

// The server's sample format for a WAV format; PA_SAMPLE_INVALID for one it
// has none for.
pa_sample_format_t PulseFormat(const WAVEFORMATEX& f);

// Whether the protocol can carry the format at all (else its reason is
// noted). The client library asserts on a sample spec beyond its limits, so
// nothing reaches it before this holds.
bool Carried(const WAVEFORMATEX& f);

pa_sample_spec SpecOf(const WAVEFORMATEX& f);

// The speakers of a WAV file's channels when its format names none: the
// usual layout for that count, auxiliary channels beyond eight.
void MapOf(unsigned channels, pa_channel_map& map);

// The server the environment names, for a reason given to the user
// (" at 'unix:...'", or "" for the default).
std::string ServerName();

}  // namespace vekwin32::wave::pulse
