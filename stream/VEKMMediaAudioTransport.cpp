// Transport and position (placeholder: every operation fails until
// implemented).
#include "VEKMMediaAudioStreamImpl.h"

VEKAudioResult VEKMMediaAudioStreamImpl::Pause() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::Resume() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::Stop() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::SetFrameOffset(std::uint32_t) { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::SetTimeOffset(double) { return 1; }
std::uint32_t VEKMMediaAudioStreamImpl::GetFrameOffset() const { return 0; }
void VEKMMediaAudioStreamImpl::ReportPosition() {}
void VEKMMediaAudioStreamImpl::CursorTimerProc(UINT, UINT, DWORD_PTR, DWORD_PTR,
                                               DWORD_PTR) {}
VEKAudioResult VEKMMediaAudioStreamImpl::NotifyEndOfPlayback(
    VEKEndOfPlaybackCallback, void*) {
  return 1;
}
VEKAudioResult VEKMMediaAudioStreamImpl::NotifyCursorPosition(
    unsigned int, VEKCursorPositionCallback, void*) {
  return 1;
}
VEKAudioResult VEKMMediaAudioStreamImpl::RemoveEndOfPlaybackNotification() { return 1; }
VEKAudioResult VEKMMediaAudioStreamImpl::RemoveCursorPositionNotification() { return 1; }
void VEKMMediaAudioStreamImpl::ReleaseFinishedWorker() {}
