// alsa-lib, loaded the first time an ALSA device or the PCM list is used:
// programs that play through the sound server never map it.
#pragma once

#include <alsa/asoundlib.h>

namespace vekwin32::wave {

// Every alsa-lib entry point the devices call.
#define VEK_ALSA_FUNCTIONS(X)               \
  X(snd_lib_error_set_handler)              \
  X(snd_device_name_hint)                   \
  X(snd_device_name_get_hint)               \
  X(snd_device_name_free_hint)              \
  X(snd_pcm_open)                           \
  X(snd_pcm_close)                          \
  X(snd_pcm_state)                          \
  X(snd_pcm_prepare)                        \
  X(snd_pcm_start)                          \
  X(snd_pcm_drop)                           \
  X(snd_pcm_pause)                          \
  X(snd_pcm_resume)                         \
  X(snd_pcm_avail)                          \
  X(snd_pcm_delay)                          \
  X(snd_pcm_readi)                          \
  X(snd_pcm_writei)                         \
  X(snd_pcm_poll_descriptors)               \
  X(snd_pcm_poll_descriptors_count)         \
  X(snd_pcm_poll_descriptors_revents)       \
  X(snd_pcm_hw_params_sizeof)               \
  X(snd_pcm_hw_params_any)                  \
  X(snd_pcm_hw_params_set_access)           \
  X(snd_pcm_hw_params_set_format)           \
  X(snd_pcm_hw_params_set_channels)         \
  X(snd_pcm_hw_params_set_rate)             \
  X(snd_pcm_hw_params_set_buffer_time_near) \
  X(snd_pcm_hw_params_set_period_time_near) \
  X(snd_pcm_hw_params_set_buffer_size_near) \
  X(snd_pcm_hw_params_set_period_size_near) \
  X(snd_pcm_hw_params)                      \
  X(snd_pcm_hw_params_get_buffer_size)      \
  X(snd_pcm_hw_params_get_period_size)      \
  X(snd_pcm_sw_params_sizeof)               \
  X(snd_pcm_sw_params_current)              \
  X(snd_pcm_sw_params_set_avail_min)        \
  X(snd_pcm_sw_params_set_start_threshold)  \
  X(snd_pcm_sw_params)

struct AlsaApi {
#define VEK_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
  VEK_ALSA_FUNCTIONS(VEK_ALSA_MEMBER)
#undef VEK_ALSA_MEMBER
};

// The library's entry points, with its stderr diagnostics silenced; loaded
// once, thread-safe. Null when the library or one of its entry points is
// missing (callers then have no ALSA device). The library stays loaded.
const AlsaApi* LoadAlsa();

// For code reached only after LoadAlsa() succeeded (an open PCM's stream).
inline const AlsaApi& Alsa() { return *LoadAlsa(); }

}  // namespace vekwin32::wave
