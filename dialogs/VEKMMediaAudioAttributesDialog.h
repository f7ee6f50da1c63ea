// The dialog in which the user picks the format of a new recording, and the
// one text by which the library writes a format ("44100Hz, 16-bit, Stereo").
//
// The dialog offers a fixed list of twenty formats, one line each, in the
// order of the recording format table (rates ascending; within a rate 8 bits
// before 16, mono before stereo). Line 10 (22050Hz, 16-bit, Mono) is
// preselected. The player/recorder dialog creates it, subscribes to its OK,
// Cancel, close and window-close notifications, and reads the chosen format
// through the three accessors when the user confirms.
//
// Threads: main thread only (it is a toolkit window).
#pragma once

#include <cstdint>

#include "VEKDlgDialog.h"
#include "VEKString.h"
#include "VEKUnicodeString.h"

class VEKDlgSelectorList;

// The format line: the rate, "Hz, ", the bits, "-bit", then ", Mono" for one
// channel or ", Stereo" for two (nothing for any other count). Empty when
// `rate` is 0. Used by every dialog that shows a format.
VEKUnicodeString BuildAttributesText(std::uint32_t rate, std::uint16_t bits,
                                     std::uint16_t channels);

class VEKMMediaAudioAttributesDialog : public VEKDlgDialog {
 public:
  // The arguments go unchanged to VEKDlgDialog. Builds the list "attributes"
  // with its twenty lines and the preselection.
  VEKMMediaAudioAttributesDialog(VEKDialog* parent, const VEKString& name,
                                 VEKStyle style);
  ~VEKMMediaAudioAttributesDialog() override;

  // The fields of the selected row. With nothing selected the row is 10; a
  // row the list reports outside 0..19, or a list that could not be made,
  // gives 0 from all three.
  std::uint32_t GetSelectedSampleRate() const;
  std::uint16_t GetSelectedBitsPerSample() const;
  std::uint16_t GetSelectedNumberOfChannels() const;

 private:
  // Index into the format table, or -1 when there is no valid selection.
  int SelectedRow() const;

  // Child control, owned by the window tree; null when its allocation failed.
  VEKDlgSelectorList* formatList;
};
