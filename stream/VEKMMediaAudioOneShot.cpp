// One-shot playback: a heap stream that plays a file once and releases
// itself on its playback thread when the playback ends.
#include <new>

#include "VEKMMediaAudioEngine.h"
#include "VEKMMediaAudioStream.h"

void VEKMMediaAudioOneShotEndOfPlayback(void* data) {
  auto* stream = static_cast<VEKMMediaAudioStream*>(data);
  if (!stream) return;
  stream->Close();
  delete stream;
}

VEKAudioResult VEKMMediaAudioStream::Play(const VEKString& path) {
  auto* stream = new (std::nothrow) VEKMMediaAudioStream();
  if (!stream) return VEKAudioGeneralFailure;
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
