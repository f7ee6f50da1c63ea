/// @file
/// VEKAudio: the entry points through which an application tests audio file
/// names and files and obtains the library's file dialogs.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKUnicodeString.h"

class VEKDialog;
class VEKDlgDialog;

/// What IsValidFile makes of a name.
enum VEKAudioType : std::int32_t {
  VEKAudioTypeNone = 0,  ///< not a name the library handles
  VEKAudioTypeWav = 1,   ///< the name ends in ".wav" (lower case)
};

/// What IsPlayableFile makes of a file.
enum VEKAudioPlayType : std::int32_t {
  VEKAudioNotPlayable = 0,  ///< not a WAV name, or does not open as PCM WAV
  VEKAudioPlayable = 1,     ///< opens as a PCM WAV file
};

/// Static entry points; the class holds no data, and an object of it does
/// nothing.
///
/// Dialogs: the getters build a dialog and return it without showing it
/// (set its visibility to VEKShown to put it on screen). The caller does not
/// delete it: the dialog releases itself - a player dialog when the user
/// confirms or cancels it, a properties dialog when the user cancels it or
/// closes its window, or at once when its file does not open - and any
/// dialog goes with its parent window. To end one from code, call its
/// RequestDelayedDestruction() on the main thread. A released dialog is
/// deleted at the next VEKMainLoop::ProcessPending; do not use the pointer
/// after that (check IsDestructionRequested() when in doubt). A player
/// dialog without a parent that the user only closes through its window
/// frame stays alive until its RequestDelayedDestruction() is called.
///
/// Threads: IsValidFile and IsPlayableFile on any thread; the dialog
/// getters on the main thread only.
class VEKMMEDIAAUDIO_API VEKAudio {
 public:
  /// Does nothing.
  VEKAudio();
  /// Does nothing.
  ~VEKAudio();
  /// Does nothing; returns this object.
  VEKAudio& operator=(const VEKAudio& other);

  /// #VEKAudioTypeWav for a name of at least five bytes that ends in ".wav"
  /// (lower case only), else #VEKAudioTypeNone. Looks at the name only: the
  /// file need not exist. Does not block.
  static VEKAudioType IsValidFile(const VEKUnicodeString& path);
  /// #VEKAudioPlayable when `path` is a WAV name (IsValidFile) and the file
  /// opens as a PCM WAV file, else #VEKAudioNotPlayable. Opens the file with
  /// a stream of its own, reads its header and closes it (blocking for that
  /// file I/O); asks no device, so a format the device refuses still counts
  /// as playable. Leaves the file unchanged. A file that another stream
  /// holds open is opened for reading beside it, and is playable. A
  /// failing open reaches the
  /// process-wide error handler on the calling thread, as every stream Open.
  static VEKAudioPlayType IsPlayableFile(const VEKUnicodeString& path);
  /// A new player dialog (VEKMMediaAudioDialog in the player layout, name
  /// "Player") with the file opened, ready for Play; null for a name that is
  /// not a WAV name or when memory is exhausted. A file that does not open
  /// still gives a dialog, one with no file to play; the user sees the
  /// failure in an error notice. `parent` may be null. The dialog becomes
  /// the process-wide error handler. Main thread; blocks while the file's
  /// header is read. See the class comment for who releases it.
  static VEKDlgDialog* GetAudioPlayerDialog(VEKDialog* parent,
                                            const VEKUnicodeString& path);
  /// A new properties dialog (VEKMMediaAudioPropertiesDialog, name
  /// "Properties") for the file; null when `parent` is null, the name is not
  /// a WAV name, or memory is exhausted. For a file that does not open the
  /// dialog has already asked for its own destruction and goes at the next
  /// main-loop round. Main thread; blocks while the file is examined.
  static VEKDlgDialog* GetFilePropertiesDialog(VEKDialog* parent,
                                               const VEKUnicodeString& path);
};
