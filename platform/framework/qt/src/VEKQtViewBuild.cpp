/*
 * Makes the Qt widgets for the model's windows, removes them again and arranges them in grids.
 * Build() picks a widget by the window's class, enters it in both maps, fills it in through
 * Refresh() and has the parent's grid laid out anew. User input goes from the widget's signal to
 * VEKDlgModel; where an edit or a list selection is refused, Refresh() puts the model's state back
 * on the widget. A parent has to be built before its controls, since they are created inside its
 * host widget.
 */
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"
#include "VEKQtViewImpl.h"
#include "VEKQtWidgets.h"

using vekqt::ToQt;
using vekqt::ViewDialog;
using vekqt::ViewEditor;
using vekqt::ViewSlider;

void VEKQtView::Impl::Build(VEKDialog* window) {
  // A window may be announced after BuildTree() has already reached it; the second call changes
  // nothing.
  if (Find(window) != nullptr) return;
  Entry entry;
  entry.window = window;
  Entry* parent = Find(window->GetParentWindow());
  QWidget* host = parent != nullptr ? parent->host : nullptr;
  if (auto* dialog = dynamic_cast<VEKDlgDialog*>(window)) {
    BuildDialog(entry, dialog, parent != nullptr ? parent->widget : nullptr);
  } else if (host == nullptr) {
    return;  // no window to draw it in
  } else if (auto* button = dynamic_cast<VEKDlgPushButton*>(window)) {
    auto* widget = new QPushButton(host);
    widget->setAutoDefault(false);
    QObject::connect(widget, &QPushButton::clicked, widget,
                     [button] { VEKDlgModel::Press(button); });
    entry.widget = widget;
  } else if (dynamic_cast<VEKDlgLabel*>(window) != nullptr) {
    entry.widget = new QLabel(host);
  } else if (auto* slider = dynamic_cast<VEKDlgSlider*>(window)) {
    entry.widget = new ViewSlider(slider, host);
  } else if (auto* editor = dynamic_cast<VEKDlgEditor*>(window)) {
    auto* widget = new ViewEditor(host);
    QObject::connect(widget, &QLineEdit::textEdited, widget,
                     [this, editor](const QString& text) {
                       // Putting the old text back does not lead here again: QLineEdit emits
                       // textEdited for the user's edits, not for setText().
                       if (!VEKDlgModel::EditText(
                               editor, VEKUnicodeString(text.toStdString())))
                         Refresh(*Find(editor), "text");
                     });
    entry.widget = widget;
  } else if (dynamic_cast<VEKDlgFrame*>(window) != nullptr) {
    auto* widget = new QGroupBox(host);
    entry.widget = widget;
    entry.host = widget;
    entry.grid = new QGridLayout(widget);
  } else if (auto* list = dynamic_cast<VEKDlgSelectorList*>(window)) {
    auto* widget = new QListWidget(host);
    widget->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(widget, &QListWidget::itemSelectionChanged, widget,
                     [this, list, widget] {
                       // RefreshList() changes the selection too, and that must not return to the
                       // model as the user's choice.
                       if (updating) return;
                       const auto selected = widget->selectedItems();
                       const int row =
                           selected.isEmpty() ? -1 : widget->row(selected[0]);
                       // Row -1 tells the model that nothing is selected any more.
                       if (!VEKDlgModel::SelectLine(list, row))
                         Refresh(*Find(list), "selection");
                     });
    entry.widget = widget;
  }
  if (entry.widget == nullptr) return;  // notices and plain windows
  entry.widget->setObjectName(ToQt(window->GetName()));
  // The parent pointer found above stays good: an unordered_map may rehash on insertion, but its
  // elements keep their addresses.
  entries[window] = entry;
  windows[entry.widget] = window;
  // From here on the stored entry is used, not the local copy: focusPending, set while a dialog is
  // shown, has to last beyond this call.
  Entry& stored = entries[window];
  // Visibility comes last, because for a dialog it may open the window, which should have its
  // title and state by then.
  for (const char* property : {"title", "sensitivity", "range", "text", "width",
                               "height", "lines", "selection", "visibility"})
    Refresh(stored, property);
  // A dialog inside another window is a window of its own and takes no cell in the parent's grid.
  if (parent != nullptr && dynamic_cast<VEKDlgDialog*>(window) == nullptr)
    Layout(*parent);
}

void VEKQtView::Impl::BuildDialog(Entry& entry, VEKDlgDialog* dialog,
                                  QWidget* parentWidget) {
  QWidget* owner = parentWidget != nullptr ? parentWidget->window() : nullptr;
  auto* widget = new ViewDialog(dialog, owner);
  widget->setWindowModality(dialog->IsModal() ? Qt::ApplicationModal
                                              : Qt::NonModal);
  auto* layout = new QVBoxLayout(widget);
  // The controls get a widget of their own, so that Layout() can rearrange its grid without
  // touching the button box below it.
  auto* content = new QWidget(widget);
  content->setObjectName("content");
  entry.grid = new QGridLayout(content);
  entry.grid->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  const int buttons = dialog->GetStandardButtons();
  if (buttons != 0) {
    auto* box = new QDialogButtonBox(widget);
    // FocusTargets() finds the box by this name, among the direct children of the dialog's widget.
    box->setObjectName("buttons");
    const struct {
      int bit;
      QDialogButtonBox::StandardButton button;
      bool (*action)(VEKDlgDialog*);
    } kStandard[] = {
        {VEKDlgButtonOK, QDialogButtonBox::Ok, &VEKDlgModel::ConfirmDialog},
        {VEKDlgButtonCancel, QDialogButtonBox::Cancel,
         &VEKDlgModel::CancelDialog},
        {VEKDlgButtonClose, QDialogButtonBox::Close, &VEKDlgModel::CloseDialog},
    };
    for (const auto& standard : kStandard) {
      if ((buttons & standard.bit) == 0) continue;
      // A lone Cancel has nothing to take back: the window offers to
      // close, with the same notification.
      QPushButton* button =
          box->addButton(buttons == VEKDlgButtonCancel ? QDialogButtonBox::Close
                                                       : standard.button);
      button->setAutoDefault(false);
      // Return means OK wherever the focus is (the controls' buttons
      // take Space only), or Close where that is all there is.
      if (standard.bit == VEKDlgButtonOK || buttons == VEKDlgButtonCancel)
        button->setDefault(true);
      // Copied for the lambda to hold by value: the table is gone by the time the button is
      // clicked.
      const auto action = standard.action;
      QObject::connect(button, &QPushButton::clicked, button,
                       [dialog, action] { action(dialog); });
    }
    layout->addWidget(box);
  }
  entry.widget = widget;
  entry.host = content;
}

void VEKQtView::Impl::Drop(VEKDialog* window) {
  auto it = entries.find(window);
  if (it == entries.end()) return;
  QWidget* widget = it->second.widget;
  // Both maps forget the widget at once, though it lives on until the event loop deletes it, so no
  // later lookup can return it.
  windows.erase(widget);
  entries.erase(it);
  // Later: the user's input that led here may still be on the stack of
  // this widget's own signal.
  widget->hide();
  widget->deleteLater();
}

void VEKQtView::Impl::BuildTree(VEKDialog* window) {
  // The window goes first: its children find their host through its entry, and without one a
  // control is not built.
  Build(window);
  for (VEKDialog* child : window->GetChildWindows()) BuildTree(child);
}

void VEKQtView::Impl::Layout(Entry& container) {
  if (container.grid == nullptr) return;
  std::vector<Entry*> children;
  for (VEKDialog* child : container.window->GetChildWindows()) {
    // Inner dialogs are children in the model, but their widget's parent is the owner window and
    // not this host, so the test leaves them out.
    Entry* entry = Find(child);
    if (entry != nullptr && entry->widget->parentWidget() == container.host)
      children.push_back(entry);
  }
  // This takes the widgets out of the grid without deleting them. Each is then added once, so that
  // none keeps an old cell beside its new one.
  for (Entry* child : children) container.grid->removeWidget(child->widget);
  std::map<const VEKDialog*, std::pair<int, int>> cells;
  if (auto* frame = dynamic_cast<VEKDlgFrame*>(container.window)) {
    // Controls of a horizontal attachment share its row and count columns from 0: two controls in
    // row 2 get (2,0) and (2,1). Vertical attachments below do the same down a column. As
    // emplace() keeps the first entry, a control named in both stays where its row put it.
    for (const auto& [row, attachment] : frame->GetHorizontalAttachments()) {
      int column = 0;
      for (VEKDialog* control : attachment.controls)
        cells.emplace(control, std::make_pair(row, column++));
    }
    for (const auto& [column, attachment] : frame->GetVerticalAttachments()) {
      int row = 0;
      for (VEKDialog* control : attachment.controls)
        cells.emplace(control, std::make_pair(row++, column));
    }
  }
  // Finds the first row below everything that has a place. A child at row 1 spanning 2 rows makes
  // next 3; a span of 0 counts as 1. An attachment cell takes precedence over the child's own grid
  // constraints, here and in the loop that adds the widgets.
  int next = 0;
  for (Entry* child : children) {
    const VEKGridConstraints& grid = child->window->GetGridConstraints();
    auto cell = cells.find(child->window);
    if (cell != cells.end()) {
      next = std::max(next, cell->second.first + 1);
    } else if (grid.placed) {
      next = std::max(next, grid.row + std::max(grid.rows, 1));
    }
  }
  for (Entry* child : children) {
    const VEKGridConstraints& grid = child->window->GetGridConstraints();
    auto cell = cells.find(child->window);
    if (cell != cells.end()) {
      container.grid->addWidget(child->widget, cell->second.first,
                                cell->second.second);
    } else if (grid.placed) {
      container.grid->addWidget(child->widget, grid.row, grid.column,
                                std::max(grid.rows, 1),
                                std::max(grid.columns, 1));
    } else {
      // A column span of -1 stretches the widget to the grid's right edge, however many columns
      // the placed children use.
      container.grid->addWidget(child->widget, next++, 0, 1, -1);
    }
  }
}
