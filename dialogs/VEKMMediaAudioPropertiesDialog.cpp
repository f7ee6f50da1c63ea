#include "VEKMMediaAudioPropertiesDialog.h"

#include <algorithm>
#include <array>

#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKMMediaAudioFileFacts.h"
#include "VEKUnicodeString.h"

namespace {

constexpr VEKStyle kDialogStyle = 0x40a00;
constexpr VEKStyle kFrameStyle = 0xc0000;
constexpr VEKStyle kEditorStyle = 0x4000000;
constexpr int kWideEditor = 15;
constexpr int kAttachmentKind = 1;

// Both pointers start null, so a row that is never built can still be handed to the layout code as
// an empty one.
struct Row {
  VEKDlgLabel* label = nullptr;
  VEKDlgEditor* editor = nullptr;
};

// A null `text` leaves the editor without a text set here, and a `width` of 0 keeps the editor's
// own width.
Row MakeRow(VEKDlgFrame* frame, const char* labelName, const char* editorName,
            const VEKUnicodeString* text, int width) {
  Row row;
  row.label = new VEKDlgLabel(frame, labelName, 0);
  row.editor = new VEKDlgEditor(frame, editorName, kEditorStyle);
  if (row.editor != nullptr) {
    if (text != nullptr) row.editor->SetText(*text);
    if (width > 0) row.editor->SetVisibleTextWidth(width);
  }
  return row;
}

}  // namespace

VEKMMediaAudioPropertiesDialog::VEKMMediaAudioPropertiesDialog(
    VEKDialog* parent, const VEKString& name, const char* path)
    : VEKDlgDialog(parent, name, kDialogStyle) {
  const VEKMMediaAudioFileFacts facts =
      VEKMMediaAudioGetFileFacts(path, VEKMMediaAudioHeaderRead::WavNamesOnly);
  // A name the library does not handle, or a file that does not open: the
  // dialog is built all the same, and goes at once.
  if (path != nullptr && !facts.Opened()) RequestDelayedDestruction();
  const VEKUnicodeString nameText(facts.name);
  const VEKUnicodeString folderText(facts.folder);
  const VEKUnicodeString typeText("WAV");
  const VEKUnicodeString lengthWithUnit = facts.lengthText + " s";

  VEKDlgFrame* frame = new VEKDlgFrame(this, "Frame", kFrameStyle);
  if (frame != nullptr) {
    Row rows[8];
    if (path != nullptr) {
      rows[0] = MakeRow(frame, "Name", "NameInfo", &nameText, 0);
      rows[1] = MakeRow(frame, "Path", "PathInfo", &folderText, kWideEditor);
      rows[2] = MakeRow(frame, "Access", "AccessInfo", &facts.access, 0);
      rows[3] = MakeRow(frame, "Date", "DateInfo", &facts.date, 0);
      rows[4] = MakeRow(frame, "Type", "TypeInfo",
                        facts.wavName ? &typeText : nullptr, 0);
      rows[5] =
          MakeRow(frame, "Size", "SizeInfo", &facts.sizeText, kWideEditor);
    }
    rows[6] = MakeRow(frame, "Length", "LengthInfo", &lengthWithUnit, 0);
    rows[7] = MakeRow(frame, "Attributes", "AttributesInfo", &facts.format,
                      kWideEditor);
    if (path != nullptr) {
      // The frame's lists end at the first null: a control whose allocation
      // failed is left out, so only its own row stays empty.
      auto compact = [](std::array<VEKDialog*, 8> controls) {
        std::stable_partition(controls.begin(), controls.end(),
                              [](VEKDialog* c) { return c != nullptr; });
        return controls;
      };
      for (int i = 0; i < 8; ++i) {
        const auto row = compact({rows[i].label, rows[i].editor});
        frame->SetHorizontalAttachment(i + 1, kAttachmentKind, row[0], row[1],
                                       nullptr);
      }
      const auto labels =
          compact({rows[0].label, rows[1].label, rows[2].label, rows[3].label,
                   rows[4].label, rows[5].label, rows[6].label, rows[7].label});
      const auto editors = compact(
          {rows[0].editor, rows[1].editor, rows[2].editor, rows[3].editor,
           rows[4].editor, rows[5].editor, rows[6].editor, rows[7].editor});
      frame->SetVerticalAttachment(1, kAttachmentKind, labels[0], labels[1],
                                   labels[2], labels[3], labels[4], labels[5],
                                   labels[6], labels[7], nullptr);
      frame->SetVerticalAttachment(2, kAttachmentKind, editors[0], editors[1],
                                   editors[2], editors[3], editors[4],
                                   editors[5], editors[6], editors[7], nullptr);
    }
  }

  AddAnalyseNotificationCB(
      this, GetDiaCANCELNotification(),
      VEKCommandMethodCast(&VEKMMediaAudioPropertiesDialog::cb_Close), nullptr);
  AddAnalyseNotificationCB(
      this, GetWindCloseNotification(),
      VEKCommandMethodCast(&VEKMMediaAudioPropertiesDialog::cb_Close), nullptr);
}

VEKMMediaAudioPropertiesDialog::~VEKMMediaAudioPropertiesDialog() = default;

const char* VEKMMediaAudioPropertiesDialog::GetResourceFilename(
    int level) const {
  // Level 0 names this class's own resources; level 1 becomes the base's level 0, and so on
  // upwards.
  if (level <= 0) return "VEKMMediaAudioPropertiesDialog";
  return VEKDialog::GetResourceFilename(level - 1);
}

void VEKMMediaAudioPropertiesDialog::cb_Close(VEKCommand*, VEKNotification*,
                                              void*) {
  // Destruction is delayed because this runs inside one of the dialog's own notifications, where
  // the object is still in use.
  RequestDelayedDestruction();
}
