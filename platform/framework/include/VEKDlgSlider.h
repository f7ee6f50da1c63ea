/// @file
/// A slider over a range of single-precision values.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

/// A slider over a range of single-precision values.
///
/// Program calls store what they are given: SetCurrentValue does not clamp
/// (the caller owns the meaning of its values, e.g. a position report that
/// arrives before the range has grown). User moves (VEKDlgModel::DragSlider,
/// SetSliderByUser) are clamped to the range [min, max].
///
/// Notifications, sender and receiver the slider itself:
///   - modify: the user released the slider at a new value, or the program
///     called SetCurrentValue with notify != 0;
///   - drag: the user is dragging (each intermediate value).
/// SetCurrentValue(value, 0) notifies nobody.
class VEKDlgSlider : public VEKDialog {
 public:
  /// A slider over [0, 0] at 0.
  VEKDlgSlider(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgSlider() override;

  const char* GetWindowKind() const override;

  /// `steps` is the number of steps between minimum and maximum (0: none).
  void SetRange(float minimum, float maximum, unsigned int steps);
  /// @name The range
  ///@{

  /// The range and steps set last.
  float GetMinimum() const;
  float GetMaximum() const;
  unsigned int GetSteps() const;
  ///@}
  /// Digits shown after the decimal point.
  void SetDecimalPoint(int digits);
  /// The digits set last.
  int GetDecimalPoint() const;

  /// Stores `value` unclamped; with `notify` non-zero sends the modify
  /// notification.
  void SetCurrentValue(float value, int notify);
  /// The value, set by the program or the user.
  float GetCurrentValue() const;

  /// Sent when the user releases the slider (or the program sets a value
  /// with notify); owned by the slider.
  VEKNotification* GetSliderModifyNotification();
  /// Sent for each value while the user drags; owned by the slider.
  VEKNotification* GetSliderDragNotification();

 private:
  float minimum_;
  float maximum_;
  unsigned int steps_;
  int decimals_;
  float value_;
  VEKSliderModifyNotification modify_;
  VEKSliderDragNotification drag_;
};
