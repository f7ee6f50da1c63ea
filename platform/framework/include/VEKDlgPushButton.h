/// @file
/// A push button. Pressing it (VEKDlgModel::Press, or a view) sends its
/// activate notification with the button as sender and receiver, so it
/// travels up to the subscriptions of the dialog. Title: see VEKDialog.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

class VEKDlgPushButton : public VEKDialog {
 public:
  VEKDlgPushButton(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgPushButton() override;

  const char* GetWindowKind() const override;
  VEKNotification* GetPushBActivateNotification();

 private:
  VEKPushBActivateNotification activate_;
};
