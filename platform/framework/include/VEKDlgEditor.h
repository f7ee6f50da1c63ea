/// @file
/// A one-line text editor.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

/// Style bit of an editor that shows its text but takes no user edit.
enum : VEKStyle { VEKDlgEditorReadOnly = 0x4000000 };

/// A one-line text editor. SetText by the program notifies nobody; a user
/// edit (VEKDlgModel::EditText) sets the text and sends the modify
/// notification (sender and receiver the editor). An editor with the style
/// bit VEKDlgEditorReadOnly shows its text but takes no user edit.
class VEKDlgEditor : public VEKDialog {
 public:
  /// An empty editor; VEKDlgEditorReadOnly in `style` refuses user edits.
  VEKDlgEditor(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgEditor() override;

  const char* GetWindowKind() const override;

  /// Sets the text; notifies nobody.
  void SetText(const VEKUnicodeString& text);
  /// The text, as set by the program or the user.
  VEKUnicodeString GetText() const;
  /// Width in characters the editor shows (0: the toolkit's default).
  void SetVisibleTextWidth(int characters);
  /// The width set last (0: the toolkit's default).
  int GetVisibleTextWidth() const;
  /// True when the style has VEKDlgEditorReadOnly.
  bool IsReadOnly() const;

  /// Sent when the user edits the text; owned by the editor.
  VEKNotification* GetEditorModifyNotification();

 private:
  VEKUnicodeString text_;
  int visibleWidth_;
  VEKEditorModifyNotification modify_;
};
