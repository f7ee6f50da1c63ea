// Recording engine (placeholder: every operation fails until implemented).
#include "VEKMMediaAudioStreamImpl.h"

VEKAudioResult VEKMMediaAudioStreamImpl::Record() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::StartRecording() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::StopRecordThread() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::CloseRecordDevice() { return 1; }
DWORD VEKMMediaAudioStreamImpl::RecordThreadProc(LPVOID) { return 1; }
void VEKMMediaAudioStreamImpl::WaveInDataCallback(void*, UINT, DWORD_PTR,
                                                  DWORD_PTR, DWORD_PTR) {}
