/// @file
/// A frame.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>

#include "VEKDialog.h"

/// One row or column of a frame: its kind and its controls in order.
struct VEKDlgAttachment {
  int kind = 0;                      ///< stored, not interpreted
  std::vector<VEKDialog*> controls;  ///< left to right, or top to bottom
};

/// A frame: a container window whose children are laid out by attachments.
///
/// SetHorizontalAttachment(row, kind, control, ..., nullptr) records which
/// controls form row `row` (left to right); SetVerticalAttachment(column,
/// kind, control, ..., nullptr) which form column `column` (top to bottom).
/// The list ends at the first null pointer (a control whose allocation failed
/// therefore ends the list early). Setting the same row or column again
/// replaces it. Kinds are stored, not interpreted.
class VEKDlgFrame : public VEKDialog {
 public:
  /// An empty frame.
  VEKDlgFrame(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgFrame() override;

  const char* GetWindowKind() const override;

  template <class... Controls>
  /// Row `row`: the controls up to the first null, left to right.
  void SetHorizontalAttachment(int row, int kind, Controls... controls) {
    SetAttachment(true, row, kind, {static_cast<VEKDialog*>(controls)...});
  }
  template <class... Controls>
  /// Column `column`: the controls up to the first null, top to bottom.
  void SetVerticalAttachment(int column, int kind, Controls... controls) {
    SetAttachment(false, column, kind, {static_cast<VEKDialog*>(controls)...});
  }

  /// @name One row or column
  ///@{

  /// The row or column as set last; null when it was never set.
  const VEKDlgAttachment* GetHorizontalAttachment(int row) const;
  const VEKDlgAttachment* GetVerticalAttachment(int column) const;
  ///@}
  /// @name All rows or columns
  ///@{

  /// Every row or column set, by index.
  const std::map<int, VEKDlgAttachment>& GetHorizontalAttachments() const;
  const std::map<int, VEKDlgAttachment>& GetVerticalAttachments() const;
  ///@}

 private:
  void SetAttachment(bool horizontal, int index, int kind,
                     std::initializer_list<VEKDialog*> controls);

  std::map<int, VEKDlgAttachment> horizontal_;
  std::map<int, VEKDlgAttachment> vertical_;
};
