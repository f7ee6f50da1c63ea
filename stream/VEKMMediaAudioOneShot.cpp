// One-shot playback: a heap stream that plays a file once and releases
// itself on its playback thread when the playback ends.
#include <new>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMMediaAudioStreamImpl.h"

void VEKMMediaAudioOneShotEndOfPlayback(void* data) {
  auto* stream = static_cast<VEKMMediaAudioStream*>(data);
  if (!stream) return;
  stream->Close();
  delete stream;
}

VEKAudioResult VEKMMediaAudioStream::Play(const VEKString& path) {
  auto* stream = new (std::nothrow) VEKMMediaAudioStream();
  if (!stream) return VEKAudioGeneralFailure;
  // The worker releases a one-shot stream also when its playback fails,
  // which sends no end notification.
  if (stream->impl) stream->impl->oneShotShell = stream;
  VEKAudioResult result = stream->Open(path);
  if (result == VEKAudioOK)
    result = stream->NotifyEndOfPlayback(&VEKMMediaAudioOneShotEndOfPlayback,
                                         stream);
  if (result == VEKAudioOK) result = stream->Play();
  if (result != VEKAudioOK) {
    delete stream;
    return result;
  }
  // From here on the stream belongs to its playback.
  return VEKAudioOK;
}
