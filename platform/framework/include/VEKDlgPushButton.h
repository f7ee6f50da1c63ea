/// @file
/// A push button.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

/// A push button. Pressing it (VEKDlgModel::Press, or a view) sends its
/// activate notification with the button as sender and receiver, so it
/// travels up to the subscriptions of the dialog. Title: see VEKDialog.
class VEKDlgPushButton : public VEKDialog {
 public:
  /// A button; its label is its title (SetTitle or the resources).
  VEKDlgPushButton(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgPushButton() override;

  const char* GetWindowKind() const override;
  /// Sent when the user presses the button (VEKDlgModel::Press), with the
  /// button as sender and receiver; owned by the button.
  VEKNotification* GetPushBActivateNotification();

 private:
  VEKPushBActivateNotification activate_;
};
