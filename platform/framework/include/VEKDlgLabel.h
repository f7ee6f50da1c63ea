/// @file
/// A static text; its text is its title (SetTitle, or the resources).
#pragma once

#include "VEKDialog.h"

class VEKDlgLabel : public VEKDialog {
 public:
  VEKDlgLabel(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgLabel() override;

  const char* GetWindowKind() const override;
};
