// VEKAudio: the static entry points through which the rest of the
// application tests audio file names and files and obtains the library's
// file dialogs. The class holds no data.
//
// Dialogs returned belong to the caller (allocated with the framework's
// allocator; delete them or let their parent window do it); the facade keeps
// no reference and does not show them.
//
// Threads: IsValidFile and IsPlayableFile on any thread (IsPlayableFile
// works on a stream of its own, but a failing open reaches the process-wide
// error handler on the calling thread). The dialog getters on the main
// thread only.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKUnicodeString.h"

class VEKDialog;
class VEKDlgDialog;

enum VEKAudioType : std::int32_t {
  VEKAudioTypeNone = 0,  // not a name the library handles
  VEKAudioTypeWav = 1,   // the name ends in ".wav" (lower case)
};

enum VEKAudioPlayType : std::int32_t {
  VEKAudioNotPlayable = 0,  // not a WAV name, or does not open as PCM WAV
  VEKAudioPlayable = 1,     // opens as a PCM WAV file
};

class VEKMMEDIAAUDIO_API VEKAudio {
 public:
  VEKAudio();
  ~VEKAudio();
  VEKAudio& operator=(const VEKAudio& other);

  // By name only: at least five bytes ending in ".wav", case-sensitive. The
  // file need not exist.
  static VEKAudioType IsValidFile(const VEKUnicodeString& path);
  // A WAV name whose file the stream opens (RIFF "WAVE", "fmt ", "data", PCM).
  // Asks no device. Leaves the file unchanged. A file that another stream
  // holds open for writing is not playable.
  static VEKAudioPlayType IsPlayableFile(const VEKUnicodeString& path);
  // A new player dialog (layout 15, name "Player") with the file opened, or
  // null for a name that is not a WAV name or when allocation fails. A file
  // that does not open still gives a dialog; the failure reaches the user as
  // an error notice. `parent` may be null.
  static VEKDlgDialog* GetAudioPlayerDialog(VEKDialog* parent,
                                            const VEKUnicodeString& path);
  // A new properties dialog named "Properties", or null when `parent` is
  // null, the name is not a WAV name, or allocation fails. For a file that
  // does not open the dialog has already asked for its own destruction.
  static VEKDlgDialog* GetFilePropertiesDialog(VEKDialog* parent,
                                               const VEKUnicodeString& path);
};
