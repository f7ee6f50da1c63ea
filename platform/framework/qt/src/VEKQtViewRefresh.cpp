/*
 * Brings one property of a model window to its widget, named by the string the model reports.
 * Refresh() first handles the properties that do not depend on the kind of control, then turns to
 * the slider, editor or list at hand; a name that fits none of them sets nothing by itself. Titles
 * of dialogs also carry a file name, taken from the nearest dialog outwards that has a document
 * path, so a changed document renews the titles of all dialogs below it. List changes run under
 * the updating flag, which keeps their signals from reaching the model.
 */
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgSelectorList.h"
#include "VEKQtViewImpl.h"
#include "VEKQtWidgets.h"

using vekqt::CharacterWidth;
using vekqt::Is;
using vekqt::ToQt;
using vekqt::ViewSlider;

void VEKQtView::Impl::Refresh(Entry& entry, const char* property) {
  VEKDialog* window = entry.window;
  QWidget* widget = entry.widget;
  if (Is(property, "title")) {
    const QString title = ToQt(window->GetTitle());
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      button->setText(title);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(title);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      box->setTitle(title);
    } else if (auto* dialog = dynamic_cast<VEKDlgDialog*>(window)) {
      widget->setWindowTitle(WindowTitle(dialog));
    }
  } else if (Is(property, "document")) {
    RefreshWindowTitles(window);
  } else if (Is(property, "sensitivity")) {
    widget->setEnabled(window->GetSensitivity() == VEKSensitive);
    // Qt counts a widget as disabled while an ancestor is, so a sensitive control in an
    // insensitive frame does not claim the focus yet.
    if (widget->isEnabled()) FocusWhenSensitive(window);
  } else if (Is(property, "visibility")) {
    if (dynamic_cast<VEKDlgDialog*>(window) != nullptr) {
      if (window->IsShown()) {
        // Resource titles follow the most derived class, which was not
        // built yet when the window was.
        RefreshTitles(window);
        // Focus and size are settled before show(). FitTitle() measures the window title, so it
        // has to follow RefreshTitles().
        OrderFocus(entry);
        FitTitle(widget);
        widget->show();
        widget->raise();
        widget->activateWindow();
      } else {
        widget->hide();
      }
    } else {
      widget->setVisible(window->GetVisibility() == VEKShown);
    }
  } else if (Is(property, "grid")) {
    // A control's grid constraints matter to its parent's grid, whereas attachments belong to the
    // frame itself.
    if (Entry* parent = Find(window->GetParentWindow())) Layout(*parent);
  } else if (Is(property, "attachment")) {
    Layout(entry);
  } else if (auto* slider = dynamic_cast<ViewSlider*>(widget)) {
    if (Is(property, "range") || Is(property, "decimals")) {
      slider->ShowRange();
    } else if (Is(property, "value")) {
      slider->ShowValue();
    }
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    auto* editor = static_cast<VEKDlgEditor*>(window);
    if (Is(property, "text")) {
      // A user's edit comes back as a text change: the box already shows
      // it, and its cursor must stay where the user types.
      const QString text = ToQt(editor->GetText());
      if (edit->text() != text) {
        edit->setText(text);
        // setText() leaves the cursor at the end, which would scroll a long text away from its
        // beginning.
        edit->setCursorPosition(0);
      }
    } else if (Is(property, "width")) {
      const int characters = editor->GetVisibleTextWidth();
      // Two characters are added as a margin: 20 visible characters at 7 pixels each ask for 22 *
      // 7 = 154.
      if (characters > 0)
        edit->setMinimumWidth(CharacterWidth(edit, characters + 2));
    }
    // No property name is tested here: any editor property that gets this far, the first ones from
    // Build() included, also brings the read-only state up to date. The size hint depends on that
    // state, hence updateGeometry().
    if (edit->isReadOnly() != editor->IsReadOnly()) {
      edit->setReadOnly(editor->IsReadOnly());
      edit->updateGeometry();
    }
  } else if (auto* view = qobject_cast<QListWidget*>(widget)) {
    RefreshList(static_cast<VEKDlgSelectorList*>(window), view, property);
  }
}

void VEKQtView::Impl::RefreshTitles(VEKDialog* window) {
  if (Entry* entry = Find(window)) Refresh(*entry, "title");
  for (VEKDialog* child : window->GetChildWindows()) {
    // Inner dialogs are left out, as each renews its own titles when it is shown.
    if (dynamic_cast<VEKDlgDialog*>(child) == nullptr) RefreshTitles(child);
  }
}

QString VEKQtView::Impl::WindowTitle(VEKDlgDialog* dialog) {
  QString title = ToQt(dialog->GetTitle());
  // The search starts at the dialog itself, so its own path wins over an outer one. A path ending
  // in take.wav and the title Export give "take.wav – Export".
  for (VEKDialog* at = dialog; at != nullptr; at = at->GetParentWindow()) {
    auto* about = dynamic_cast<VEKDlgDialog*>(at);
    if (about == nullptr || about->GetDocumentPath().Length() == 0) continue;
    const QString name =
        QFileInfo(QString::fromStdString(about->GetDocumentPath().str()))
            .fileName();
    // A path that ends in a slash has no file name; the plain title is used then, and outer
    // dialogs are not asked.
    if (name.isEmpty()) break;
    return title.isEmpty() ? name
                           : name + QString::fromUtf8(" \u2013 ") + title;
  }
  return title;
}

void VEKQtView::Impl::RefreshWindowTitles(VEKDialog* window) {
  if (dynamic_cast<VEKDlgDialog*>(window) != nullptr) {
    if (Entry* entry = Find(window)) {
      Refresh(*entry, "title");
      // A hidden dialog needs no fitting now; it is fitted when it opens.
      if (window->IsShown()) FitTitle(entry->widget, false);
    }
  }
  for (VEKDialog* child : window->GetChildWindows()) RefreshWindowTitles(child);
}

void VEKQtView::Impl::FitTitle(QWidget* window, bool opening) {
  if (opening) {
    if (window->testAttribute(Qt::WA_Resized)) return;  // sized already
    window->adjustSize();
  }
  QFont bold = window->font();
  bold.setBold(true);
  // A title 300 pixels wide in bold asks for 460: a window of 400 is widened to that, one of 500
  // stays as it is. The window is never made narrower here.
  const int wanted =
      QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 160;
  if (window->width() < wanted) window->resize(wanted, window->height());
}

void VEKQtView::Impl::RefreshList(VEKDlgSelectorList* list, QListWidget* view,
                                  const char* property) {
  // The former value is restored at the end instead of false, so that a call made during another
  // one does not lift the outer guard early.
  const bool wasUpdating = updating;
  updating = true;
  if (Is(property, "lines")) {
    view->clear();
    for (int i = 0; i < list->GetLineCount(); ++i)
      view->addItem(ToQt(list->GetLine(i)));
    // clear() took the selection away with the old items, so it is set again on the new ones.
    property = "selection";
  }
  if (Is(property, "selection")) {
    std::vector<int> rows(static_cast<std::size_t>(list->GetLineCount()));
    // The buffer has room for every line, and only the first n entries are read afterwards.
    const int n = list->GetSelect(rows.data(), static_cast<int>(rows.size()));
    view->clearSelection();
    for (int i = 0; i < n; ++i) {
      // item() returns null for a row the view does not have, and such a row is skipped.
      if (QListWidgetItem* item =
              view->item(rows[static_cast<std::size_t>(i)])) {
        item->setSelected(true);
        // Only the first selected line becomes the current one and is scrolled to. NoUpdate moves
        // the current index without altering the selection just made.
        if (i != 0) continue;
        // The keys move on from the selected line.
        view->selectionModel()->setCurrentIndex(view->indexFromItem(item),
                                                QItemSelectionModel::NoUpdate);
        view->scrollToItem(item);
      }
    }
  } else if (Is(property, "width") || Is(property, "height")) {
    // Either property sets both minimums. With 20 characters of 7 pixels, 5 lines, a font 15 high
    // and a frame of 1, the width is 154 + 2 plus the scroll bar and the height 5 * 17 + 2 = 87.
    const int characters = std::max(list->GetVisibleTextWidth(), 8);
    const int lines = std::max(list->GetVisibleTextHeight(), 1);
    const int frame = 2 * view->frameWidth();
    view->setMinimumWidth(
        CharacterWidth(view, characters + 2) + frame +
        view->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    view->setMinimumHeight(lines * (view->fontMetrics().height() + 2) + frame);
  }
  updating = wasUpdating;
}
