// A dialog window: a top-level (or nested) VEKDialog with the four standard
// notifications that the user's confirm / cancel / close actions send.
//
// Each dialog owns one instance of each notification; the user's action
// (VEKDlgModel::ConfirmDialog and friends, or a desktop view) sends it with
// the dialog as sender and as receiver, so subscriptions on the dialog
// itself and on its ancestors see it. The style bits are stored, not
// interpreted: every dialog can be confirmed, cancelled and closed.
//
// Threads: main thread only.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

class VEKDlgDialog : public VEKDialog {
 public:
  VEKDlgDialog(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgDialog() override;

  const char* GetWindowKind() const override;

  VEKNotification* GetDiaOKNotification();
  VEKNotification* GetDiaCANCELNotification();
  VEKNotification* GetDiaCLOSENotification();
  VEKNotification* GetWindCloseNotification();

 private:
  VEKDiaOKNotification ok_;
  VEKDiaCANCELNotification cancel_;
  VEKDiaCLOSENotification close_;
  VEKWindCloseNotification windClose_;
};
