#include "VEKAudio.h"

#include "VEKMMediaAudioDialog.h"
#include "VEKMMediaAudioFileFacts.h"
#include "VEKMMediaAudioPropertiesDialog.h"
#include "VEKMMediaAudioStream.h"
#include "VEKString.h"

VEKAudio::VEKAudio() = default;
VEKAudio::~VEKAudio() = default;
VEKAudio& VEKAudio::operator=(const VEKAudio&) { return *this; }

VEKAudioType VEKAudio::IsValidFile(const VEKUnicodeString& path) {
  // The stream's own test, which the properties dialog makes too.
  return VEKMMediaAudioIsWavName(path.CastToCharPtr()) ? VEKAudioTypeWav
                                                       : VEKAudioTypeNone;
}

VEKAudioPlayType VEKAudio::IsPlayableFile(const VEKUnicodeString& path) {
  if (IsValidFile(path) == VEKAudioTypeNone) return VEKAudioNotPlayable;
  // The header is enough: no stream buffers for a yes or no.
  const bool opened =
      VEKMMediaAudioStream::ProbeFile(VEKString(path.CastToCharPtr())).result ==
      VEKAudioOK;
  return opened ? VEKAudioPlayable : VEKAudioNotPlayable;
}

VEKDlgDialog* VEKAudio::GetAudioPlayerDialog(VEKDialog* parent,
                                             const VEKUnicodeString& path) {
  if (IsValidFile(path) == VEKAudioTypeNone) return nullptr;
  constexpr VEKStyle kPlayerStyle = VEKAudioDlgPosition | VEKAudioDlgLength |
                                    VEKAudioDlgAttributes |
                                    VEKAudioDlgPlayerOnly;
  VEKMMediaAudioDialog* dialog =
      new VEKMMediaAudioDialog(parent, VEKString("Player"), kPlayerStyle);
  // The framework's operator new is noexcept and yields null on exhaustion, so this test must
  // precede the Open call.
  if (dialog == nullptr) return nullptr;
  // A file that does not open still gives the dialog: the user hears of the
  // failure through the error handler the dialog installed.
  dialog->Open(VEKString(path.CastToCharPtr()));
  return dialog;
}

VEKDlgDialog* VEKAudio::GetFilePropertiesDialog(VEKDialog* parent,
                                                const VEKUnicodeString& path) {
  if (parent == nullptr || IsValidFile(path) == VEKAudioTypeNone)
    return nullptr;
  // A failed allocation needs no test here, since the null goes straight to the caller.
  return new VEKMMediaAudioPropertiesDialog(parent, VEKString("Properties"),
                                            path.CastToCharPtr());
}
