/// @file
/// A list of text lines with a selection.
#pragma once

#include <vector>

#include "VEKDialog.h"
#include "VEKNotification.h"

/// A list of text lines with a selection.
///
/// SetLine(text, position, flags): position -1 (or the line count) appends,
/// 0..count-1 replaces that line; anything else is refused (-1). Returns the
/// index of the line written.
/// SetSelect(rows, count, flags): the selection becomes the valid rows of the
/// array (out-of-range rows are skipped, duplicates kept once, order kept).
/// GetSelect(rows, max): writes at most `max` selected rows into `rows` and
/// returns how many it wrote; a null array or max <= 0 writes nothing.
/// A user selection (VEKDlgModel::SelectLine) replaces the selection and sends
/// the select notification (sender and receiver the list).
/// Line flags and the SetSelect flags are stored, not interpreted.
class VEKDlgSelectorList : public VEKDialog {
 public:
  /// An empty list with nothing selected.
  VEKDlgSelectorList(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgSelectorList() override;

  const char* GetWindowKind() const override;

  /// @name Visible size
  ///@{

  /// How many lines and characters a view shows (0: the toolkit's default);
  /// stored for the view.
  void SetVisibleTextHeight(int lines);
  int GetVisibleTextHeight() const;
  void SetVisibleTextWidth(int characters);
  int GetVisibleTextWidth() const;
  ///@}

  /// Appends (position -1 or the line count) or replaces a line; returns its
  /// index, or -1 for any other position. Flags are stored.
  int SetLine(const VEKUnicodeString& text, int position, int flags);
  /// The number of lines.
  int GetLineCount() const;
  /// Empty text for an invalid index.
  VEKUnicodeString GetLine(int index) const;
  /// The flags given with the line; 0 for an invalid index.
  int GetLineFlags(int index) const;

  /// The selection becomes the valid rows of `rows` (see above); notifies
  /// nobody. Flags are stored.
  int SetSelect(const int* rows, int count, int flags);
  /// Writes at most `max` selected rows and returns how many it wrote.
  int GetSelect(int* rows, int max) const;
  /// The flags of the last SetSelect.
  int GetSelectFlags() const;

  /// Sent when the user selects a line (VEKDlgModel::SelectLine); owned by
  /// the list.
  VEKNotification* GetSelectorSelectNotification();

 private:
  friend class VEKDlgModel;
  struct Line {
    VEKUnicodeString text;
    int flags;
  };
  std::vector<Line> lines_;
  std::vector<int> selection_;
  int selectFlags_;
  int visibleHeight_;
  int visibleWidth_;
  /// Test hook (VEKDlgModel::ForceReportedSelection): rows GetSelect reports
  /// instead of the real selection, to imitate a faulty list.
  bool forced_;
  std::vector<int> forcedRows_;
  VEKSelectorSelectNotification select_;
};
