// Playback engine (placeholder: every operation fails until implemented).
#include "VEKMMediaAudioStreamImpl.h"

VEKAudioResult VEKMMediaAudioStreamImpl::Play() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::PlayLooped() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::StartPlayback() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::StopPlaybackThread() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::ClosePlaybackDevice() { return 1; }
DWORD VEKMMediaAudioStreamImpl::PlaybackThreadProc(LPVOID) { return 1; }
void VEKMMediaAudioStreamImpl::WaveOutDoneCallback(void*, UINT, DWORD_PTR,
                                                   DWORD_PTR, DWORD_PTR) {}
