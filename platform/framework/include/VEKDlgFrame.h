/// @file
/// A frame: a container window whose children are laid out by attachments.
///
/// SetHorizontalAttachment(row, kind, control, ..., nullptr) records which
/// controls form row `row` (left to right); SetVerticalAttachment(column,
/// kind, control, ..., nullptr) which form column `column` (top to bottom).
/// The list ends at the first null pointer (a control whose allocation failed
/// therefore ends the list early). Setting the same row or column again
/// replaces it. Kinds are stored, not interpreted.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>

#include "VEKDialog.h"

struct VEKDlgAttachment {
  int kind = 0;
  std::vector<VEKDialog*> controls;
};

class VEKDlgFrame : public VEKDialog {
 public:
  VEKDlgFrame(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgFrame() override;

  const char* GetWindowKind() const override;

  template <class... Controls>
  void SetHorizontalAttachment(int row, int kind, Controls... controls) {
    SetAttachment(true, row, kind, {static_cast<VEKDialog*>(controls)...});
  }
  template <class... Controls>
  void SetVerticalAttachment(int column, int kind, Controls... controls) {
    SetAttachment(false, column, kind, {static_cast<VEKDialog*>(controls)...});
  }

  /// Null when the row or column was never set.
  const VEKDlgAttachment* GetHorizontalAttachment(int row) const;
  const VEKDlgAttachment* GetVerticalAttachment(int column) const;
  const std::map<int, VEKDlgAttachment>& GetHorizontalAttachments() const;
  const std::map<int, VEKDlgAttachment>& GetVerticalAttachments() const;

 private:
  void SetAttachment(bool horizontal, int index, int kind, std::initializer_list<VEKDialog*> controls);

  std::map<int, VEKDlgAttachment> horizontal_;
  std::map<int, VEKDlgAttachment> vertical_;
};
