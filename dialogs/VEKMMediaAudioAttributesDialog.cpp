/*
 * Fills a selector list from one constant table of formats and turns the line the user picks back
 * into a rate, a bit depth and a channel count. A line's index in the list is its index in the
 * table, so the constructor and the getters depend on the same order. Each getter asks the list
 * again through SelectedRow, so nothing is cached between calls.
 */
#include "VEKMMediaAudioAttributesDialog.h"

#include "VEKDlgSelectorList.h"

namespace {

struct RecordingFormat {
  std::uint32_t rate;
  std::uint16_t bits;
  std::uint16_t channels;
};

constexpr RecordingFormat kRecordingFormats[] = {
    {8000, 8, 1},  {8000, 8, 2},  {8000, 16, 1},  {8000, 16, 2},
    {11025, 8, 1}, {11025, 8, 2}, {11025, 16, 1}, {11025, 16, 2},
    {22050, 8, 1}, {22050, 8, 2}, {22050, 16, 1}, {22050, 16, 2},
    {44100, 8, 1}, {44100, 8, 2}, {44100, 16, 1}, {44100, 16, 2},
    {48000, 8, 1}, {48000, 8, 2}, {48000, 16, 1}, {48000, 16, 2},
};
constexpr int kFormatCount =
    static_cast<int>(sizeof kRecordingFormats / sizeof kRecordingFormats[0]);
// Four rows per rate: 10 / 4 = 2 is the third rate, 22050, and the remainder 2 is 16 bits mono.
// Rows inserted before it would shift the preselection.
constexpr int kDefaultRow = 10;
// Line flag and selection flag handed to the list as the toolkit expects them.
constexpr int kLineFlags = 0x40;
constexpr int kSelectFlags = 0;

}  // namespace

VEKMMediaAudioAttributesDialog::VEKMMediaAudioAttributesDialog(
    VEKDialog* parent, const VEKString& name, VEKStyle style)
    : VEKDlgDialog(parent, name, style), formatList(nullptr) {
  formatList = new VEKDlgSelectorList(this, "attributes", 0);
  if (formatList == nullptr) return;
  formatList->SetVisibleTextHeight(kFormatCount);
  formatList->SetVisibleTextWidth(15);
  for (const RecordingFormat& format : kRecordingFormats) {
    // Lines are added in table order, which lets SelectedRow's result index the table directly.
    formatList->SetLine(
        BuildAttributesText(format.rate, format.bits, format.channels), -1,
        kLineFlags);
  }
  const int preselected[1] = {kDefaultRow};
  formatList->SetSelect(preselected, 1, kSelectFlags);
}

VEKMMediaAudioAttributesDialog::~VEKMMediaAudioAttributesDialog() {
  RemoveAnalyseNotificationCB(this, GetWindCloseNotification(), nullptr);
  // The list is a child window: the framework destroys it with this dialog.
  formatList = nullptr;
}

int VEKMMediaAudioAttributesDialog::SelectedRow() const {
  if (formatList == nullptr) return -1;
  // The list may write nothing (no selection); the preset then stands.
  int rows[1] = {kDefaultRow};
  formatList->GetSelect(rows, 1);
  // The unsigned comparison covers both ends: -1 turns into 4294967295 and is refused just as 20
  // is.
  if (static_cast<unsigned int>(rows[0]) >=
      static_cast<unsigned int>(kFormatCount))
    return -1;
  return rows[0];
}

std::uint32_t VEKMMediaAudioAttributesDialog::GetSelectedSampleRate() const {
  const int row = SelectedRow();
  return row < 0 ? 0 : kRecordingFormats[row].rate;
}

std::uint16_t VEKMMediaAudioAttributesDialog::GetSelectedBitsPerSample() const {
  const int row = SelectedRow();
  return row < 0 ? 0 : kRecordingFormats[row].bits;
}

std::uint16_t VEKMMediaAudioAttributesDialog::GetSelectedNumberOfChannels()
    const {
  const int row = SelectedRow();
  return row < 0 ? 0 : kRecordingFormats[row].channels;
}
