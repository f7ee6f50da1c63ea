/// @file
/// A notice window that blocks its caller until the user dismisses it.
#pragma once

#include "VEKDialog.h"

/// A notice window that blocks its caller until the user dismisses it.
///
/// Headless: DisplayBlocked records the notice in VEKDlgModel::GetNotices()
/// (title, text, parent, name), then hands it to the handler installed with
/// VEKDlgModel::SetNoticeHandler and returns what it returns (a GUI handler
/// may run a nested loop until the user presses OK). Without a handler it
/// returns 0 at once, as if dismissed immediately.
/// Threads: main thread only.
class VEKDlgNotify : public VEKDialog {
 public:
  /// A notice window, not yet displayed.
  VEKDlgNotify(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgNotify() override;

  const char* GetWindowKind() const override;

  /// Shows `text` under `title` and returns when it is dismissed; returns
  /// the handler's answer (0 by default).
  int DisplayBlocked(const VEKUnicodeString& text,
                     const VEKUnicodeString& title);
  /// How many times this window was displayed.
  int GetDisplayCount() const;

 private:
  int displayCount_;
};
