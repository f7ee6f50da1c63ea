/*
 * Works out the tab order of a dialog from its grids and decides which widget starts with the
 * focus. OrderFocus() chains the controls and the standard buttons, then calls PlaceFocus() unless
 * a usable widget already has the focus. If PlaceFocus() meets only insensitive controls, it
 * leaves focusPending set, and FocusWhenSensitive() tries again when a control is enabled.
 */
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <algorithm>
#include <utility>

#include "VEKDlgDialog.h"
#include "VEKQtViewImpl.h"

void VEKQtView::Impl::FocusOrder(QWidget* host, std::vector<QWidget*>& order) {
  auto* grid = qobject_cast<QGridLayout*>(host->layout());
  if (grid == nullptr) return;
  std::vector<std::pair<std::pair<int, int>, QWidget*>> cells;
  for (int i = 0; i < grid->count(); ++i) {
    QWidget* widget = grid->itemAt(i)->widget();
    if (widget == nullptr) continue;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(i, &row, &column, &rows, &columns);
    cells.push_back({{row, column}, widget});
  }
  // The grid lists its items in the order they were added, so they are sorted by row, then column:
  // (1,0), (0,1), (0,0) become (0,0), (0,1), (1,0).
  std::stable_sort(
      cells.begin(), cells.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& cell : cells) {
    QWidget* widget = cell.second;
    if (qobject_cast<QGroupBox*>(widget) != nullptr) {
      FocusOrder(widget, order);
    } else if (QWidget* proxy = widget->focusProxy()) {
      // A composite such as ViewSlider hands its focus to an inner widget, and that one belongs in
      // the chain.
      order.push_back(proxy);
    } else if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
      order.push_back(widget);
    }
  }
}

void VEKQtView::Impl::OrderFocus(Entry& dialog) {
  if (dialog.host == nullptr) return;
  std::vector<QWidget*> controls, buttons;
  FocusTargets(dialog, controls, buttons);
  std::vector<QWidget*> order = controls;
  order.insert(order.end(), buttons.begin(), buttons.end());
  for (std::size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1], order[i]);
  QWidget* focused = dialog.widget->focusWidget();
  // The dialog may not be on screen yet, so visibility is asked relative to it; isVisible() would
  // be false for all its controls.
  if (focused != nullptr && focused->isEnabled() &&
      focused->isVisibleTo(dialog.widget))
    return;
  PlaceFocus(dialog);
}

void VEKQtView::Impl::FocusTargets(Entry& dialog,
                                   std::vector<QWidget*>& controls,
                                   std::vector<QWidget*>& buttons) {
  FocusOrder(dialog.host, controls);
  if (auto* box = dialog.widget->findChild<QDialogButtonBox*>(
          "buttons", Qt::FindDirectChildrenOnly)) {
    for (QAbstractButton* button : box->buttons()) buttons.push_back(button);
  }
}

void VEKQtView::Impl::PlaceFocus(Entry& dialog) {
  std::vector<QWidget*> controls, buttons;
  FocusTargets(dialog, controls, buttons);
  dialog.focusPending = false;
  for (QWidget* widget : controls) {
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // Hidden controls and read-only boxes are passed over before the enabled test, so they never
    // make the dialog wait.
    if (!widget->isVisibleTo(dialog.widget) ||
        (edit != nullptr && edit->isReadOnly()))
      continue;
    if (widget->isEnabled()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
    dialog.focusPending = true;
  }
  // The buttons are a last resort, for a dialog without any control to wait for.
  if (dialog.focusPending) return;
  for (QWidget* widget : buttons) {
    if (widget->isEnabled() && widget->isVisibleTo(dialog.widget)) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void VEKQtView::Impl::FocusWhenSensitive(VEKDialog* control) {
  for (VEKDialog* at = control->GetParentWindow(); at != nullptr;
       at = at->GetParentWindow()) {
    // Only the nearest enclosing dialog is asked; frames on the way up are skipped.
    if (dynamic_cast<VEKDlgDialog*>(at) == nullptr) continue;
    Entry* dialog = Find(at);
    if (dialog != nullptr && dialog->focusPending) PlaceFocus(*dialog);
    return;
  }
}
