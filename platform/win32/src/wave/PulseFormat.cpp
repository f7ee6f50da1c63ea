/*
 * Translates a WAVEFORMATEX into the sample format, rate, channel count and speaker positions the
 * PulseAudio client library expects. Carried is the gate: SpecOf and MapOf check nothing
 * themselves, so a format has to pass it first. ServerName only supplies text for failure
 * messages.
 */
#include "PulseFormat.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "WaveBackend.h"

namespace vekwin32::wave::pulse {

pa_sample_format_t PulseFormat(const WAVEFORMATEX& f) {
  // The tag goes first, since 32-bit float and 32-bit integer samples have the same
  // wBitsPerSample.
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return PA_SAMPLE_FLOAT32LE;
  switch (f.wBitsPerSample) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return PA_SAMPLE_S32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

bool Carried(const WAVEFORMATEX& f) {
  if (PulseFormat(f) == PA_SAMPLE_INVALID)
    NoteOpenFailure("the sound server takes no " +
                    std::to_string(f.wBitsPerSample) + "-bit samples");
  else if (f.nChannels < 1 || f.nChannels > PA_CHANNELS_MAX)
    NoteOpenFailure("the sound server takes at most " +
                    std::to_string(PA_CHANNELS_MAX) + " channels");
  else if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > PA_RATE_MAX)
    NoteOpenFailure("the sound server takes at most " +
                    std::to_string(PA_RATE_MAX) + " Hz");
  else
    return true;
  return false;
}

pa_sample_spec SpecOf(const WAVEFORMATEX& f) {
  pa_sample_spec spec{};
  spec.format = PulseFormat(f);
  spec.rate = f.nSamplesPerSec;
  // The cast to 8 bits keeps the value only because Carried limits the count to PA_CHANNELS_MAX.
  spec.channels = static_cast<std::uint8_t>(f.nChannels);
  return spec;
}

void MapOf(unsigned channels, pa_channel_map& map) {
  using P = pa_channel_position_t;
  constexpr P FL = PA_CHANNEL_POSITION_FRONT_LEFT,
              FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
              FC = PA_CHANNEL_POSITION_FRONT_CENTER,
              LFE = PA_CHANNEL_POSITION_LFE, RL = PA_CHANNEL_POSITION_REAR_LEFT,
              RR = PA_CHANNEL_POSITION_REAR_RIGHT,
              RC = PA_CHANNEL_POSITION_REAR_CENTER,
              SL = PA_CHANNEL_POSITION_SIDE_LEFT,
              SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
  // Indexed by channel count, hence the empty row for 0; each row follows the order of the samples
  // in a frame.
  static const std::vector<P> layouts[] = {
      {},
      {PA_CHANNEL_POSITION_MONO},
      {FL, FR},
      {FL, FR, FC},
      {FL, FR, RL, RR},
      {FL, FR, FC, RL, RR},
      {FL, FR, FC, LFE, RL, RR},
      {FL, FR, FC, LFE, RC, SL, SR},
      {FL, FR, FC, LFE, RL, RR, SL, SR},
  };
  map.channels = static_cast<std::uint8_t>(channels);
  // The table has nine rows, so 8 channels still use it, while 10 become AUX0 to AUX9 with no
  // front pair.
  for (unsigned i = 0; i < channels; ++i)
    map.map[i] =
        channels < std::size(layouts)
            ? layouts[channels][i]
            : static_cast<P>(PA_CHANNEL_POSITION_AUX0 + static_cast<int>(i));
}

std::string ServerName() {
  const char* named = std::getenv("PULSE_SERVER");
  // An empty variable counts as unset. The leading space lets callers append the result directly
  // to a phrase.
  return named && *named ? std::string(" at '") + named + "'" : "";
}

}  // namespace vekwin32::wave::pulse
