/// @file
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
#pragma once

#include <vector>

#include "VEKDialog.h"
#include "VEKNotification.h"

class VEKDlgSelectorList : public VEKDialog {
 public:
  VEKDlgSelectorList(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgSelectorList() override;

  const char* GetWindowKind() const override;

  void SetVisibleTextHeight(int lines);
  int GetVisibleTextHeight() const;
  void SetVisibleTextWidth(int characters);
  int GetVisibleTextWidth() const;

  int SetLine(const VEKUnicodeString& text, int position, int flags);
  int GetLineCount() const;
  /// Empty text for an invalid index.
  VEKUnicodeString GetLine(int index) const;
  int GetLineFlags(int index) const;

  int SetSelect(const int* rows, int count, int flags);
  int GetSelect(int* rows, int max) const;
  int GetSelectFlags() const;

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
