/// @file
/// The file properties dialog.
#pragma once

#include "VEKDlgDialog.h"
#include "VEKString.h"

class VEKCommand;
class VEKNotification;

/// The file properties dialog: name, folder, access, date, type, size, length
/// and format of one audio file, computed once in the constructor.
///
/// Controls: a frame "Frame" holding eight rows, each a label ("Name", "Path",
/// "Access", "Date", "Type", "Size", "Length", "Attributes"; titles from the
/// resources "VEKMMediaAudioPropertiesDialog") beside an editor of the same
/// name with "Info" appended. Labels form column 1 of the frame, editors
/// column 2. With a null path only the "Length" and "Attributes" rows exist
/// and no attachments are set.
///
/// Life: the dialog asks for its own delayed destruction on Cancel, when its
/// window is closed, and at once from the constructor when the path is not a
/// WAV name or the file does not open as a PCM WAV file. A caller that keeps
/// the pointer past the next main-loop round must check
/// IsDestructionRequested() first.
///
/// Threads: main thread only.
class VEKMMediaAudioPropertiesDialog : public VEKDlgDialog {
 public:
  /// Reads the file's information and header once (blocking for that file
  /// I/O) and fills the rows. `path`: the file's narrow path; may be null.
  /// Main thread.
  VEKMMediaAudioPropertiesDialog(VEKDialog* parent, const VEKString& name,
                                 const char* path);
  ~VEKMMediaAudioPropertiesDialog() override;
  VEKMMediaAudioPropertiesDialog(const VEKMMediaAudioPropertiesDialog&) =
      delete;
  VEKMMediaAudioPropertiesDialog& operator=(
      const VEKMMediaAudioPropertiesDialog&) = delete;

  /// The resource files of the titles: level <= 0
  /// "VEKMMediaAudioPropertiesDialog"; higher levels are the base's, one
  /// level down.
  const char* GetResourceFilename(int level) const override;

  /// The user cancelled the dialog or closed its window: asks for its
  /// delayed destruction. Main thread.
  void cb_Close(VEKCommand* sender, VEKNotification* notification, void* data);
};
