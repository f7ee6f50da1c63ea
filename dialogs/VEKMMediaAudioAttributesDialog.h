/// @file
/// The recording-attributes dialog.
#pragma once

#include <cstdint>

#include "VEKDlgDialog.h"
// Its lines are format lines; those who read the chosen format write it so.
#include "VEKMMediaAudioAttributesText.h"
#include "VEKString.h"

class VEKDlgSelectorList;

/// The dialog in which the user picks the format of a new recording.
///
/// It offers a fixed list ("attributes") of twenty formats, one line each:
/// 8000, 11025, 22050, 44100 and 48000 Hz, each in 8 and 16 bits, mono and
/// stereo, in that order. Line index 10 (22050Hz, 16-bit, Mono) is
/// preselected.
/// The player/recorder dialog creates it for Create(), listens to its OK,
/// Cancel and close notifications, and reads the chosen format through the
/// three accessors when the user confirms. A child of its parent, destroyed
/// with it.
///
/// Threads: main thread only.
class VEKMMediaAudioAttributesDialog : public VEKDlgDialog {
 public:
  /// The arguments go unchanged to VEKDlgDialog. Builds the list "attributes"
  /// with its twenty lines and the preselection.
  VEKMMediaAudioAttributesDialog(VEKDialog* parent, const VEKString& name,
                                 VEKStyle style);
  ~VEKMMediaAudioAttributesDialog() override;

  /// @name The chosen format
  ///@{

  /// The rate, bits and channels of the selected line. With nothing
  /// selected, those of line index 10; 0 when the list could not be made or
  /// reports a line outside the table.
  std::uint32_t GetSelectedSampleRate() const;
  std::uint16_t GetSelectedBitsPerSample() const;
  std::uint16_t GetSelectedNumberOfChannels() const;
  ///@}

 private:
  // Index into the format table, or -1 when there is no valid selection.
  int SelectedRow() const;

  // Child control, owned by the window tree; null when its allocation failed.
  VEKDlgSelectorList* formatList;
};
