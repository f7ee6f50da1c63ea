/// @file
/// A static text.
#pragma once

#include "VEKDialog.h"

/// A static text; its text is its title (SetTitle, or the resources).
class VEKDlgLabel : public VEKDialog {
 public:
  /// A label; its text is its title (SetTitle or the resources).
  VEKDlgLabel(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgLabel() override;

  const char* GetWindowKind() const override;
};
