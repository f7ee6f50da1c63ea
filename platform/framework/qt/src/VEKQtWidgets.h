// The widgets that draw the toolkit's windows where a plain Qt widget does
// not do: a dialog's window, the position slider and the value box. Their
// input goes to the model's drive functions. Main thread only.
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "VEKDlgDialog.h"
#include "VEKDlgModel.h"
#include "VEKDlgSlider.h"

namespace vekqt {

// A dialog's window: the user's close goes to the model, which decides.
class ViewDialog : public QDialog {
 public:
  ViewDialog(VEKDlgDialog* model, QWidget* parent)
      : QDialog(parent), model_(model) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (VEKDlgModel::IsLiveWindow(model_))
      VEKDlgModel::CloseWindowByUser(model_);
  }
  // Escape: the dialog's own way out, when it has one.
  void reject() override {
    if (!VEKDlgModel::IsLiveWindow(model_)) return;
    const int buttons = model_->GetStandardButtons();
    if ((buttons & VEKDlgButtonCancel) != 0) {
      VEKDlgModel::CancelDialog(model_);
    } else if ((buttons & VEKDlgButtonClose) != 0) {
      VEKDlgModel::CloseDialog(model_);
    }
  }

 private:
  VEKDlgDialog* model_;
};

class PositionKnob;

// A slider over frames: one step per frame, the value shown in seconds
// (VEKQtSlider.cpp).
class ViewSlider : public QWidget {
 public:
  ViewSlider(VEKDlgSlider* model, QWidget* parent);

  void ShowRange();
  void ShowValue();

 private:
  float ValueAt(int position) const;
  int PositionOf(float value) const;

  VEKDlgSlider* model_;
  PositionKnob* slider_;
  QLabel* value_;
  int top_ = 0;
};

// A value box. A read-only one asks for the width of its text, up to about
// a hundred characters, so that its window opens wide enough for it; a
// longer text is drawn elided in the middle, whole in the tooltip, and
// scrolls as usual while the box has the focus. Its text stays whole
// (VEKQtEditor.cpp).
class ViewEditor : public QLineEdit {
 public:
  explicit ViewEditor(QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  static constexpr int kWidest = 110;  // average characters

  QRect TextRect() const;
  bool Elided() const;
  void Fit();
};

}  // namespace vekqt
