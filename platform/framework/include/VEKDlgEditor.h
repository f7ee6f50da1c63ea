/// @file
/// A one-line text editor. SetText by the program notifies nobody; a user
/// edit (VEKDlgModel::EditText) sets the text and sends the modify
/// notification (sender and receiver the editor). An editor with the style
/// bit VEKDlgEditorReadOnly shows its text but takes no user edit.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

enum : VEKStyle { VEKDlgEditorReadOnly = 0x4000000 };

class VEKDlgEditor : public VEKDialog {
 public:
  VEKDlgEditor(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgEditor() override;

  const char* GetWindowKind() const override;

  void SetText(const VEKUnicodeString& text);
  VEKUnicodeString GetText() const;
  /// Width in characters the editor shows (0: the toolkit's default).
  void SetVisibleTextWidth(int characters);
  int GetVisibleTextWidth() const;
  bool IsReadOnly() const;

  VEKNotification* GetEditorModifyNotification();

 private:
  VEKUnicodeString text_;
  int visibleWidth_;
  VEKEditorModifyNotification modify_;
};
