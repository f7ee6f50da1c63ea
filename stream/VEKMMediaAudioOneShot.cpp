// One-shot playback (placeholder: fails until implemented).
#include "VEKMMediaAudioStream.h"

VEKAudioResult VEKMMediaAudioStream::Play(const VEKString&) { return 1; }
