// The view's state and its work, shared by the files that do each part:
// VEKQtView.cpp (the view's life, the model's changes, notices),
// VEKQtViewBuild.cpp (widgets made, dropped and placed in their grids),
// VEKQtViewRefresh.cpp (a window's properties shown on its widget) and
// VEKQtViewFocus.cpp (tab order and where the focus starts). Main thread
// only.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QWidget>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "VEKDialog.h"
#include "VEKDlgModel.h"
#include "VEKQtView.h"
#include "VEKUnicodeString.h"

class QGridLayout;
class QListWidget;
class VEKDlgDialog;
class VEKDlgSelectorList;

namespace vekqt {

inline QString ToQt(const VEKUnicodeString& text) {
  return QString::fromStdString(text.str());
}

inline bool Is(const char* property, const char* name) {
  return std::strcmp(property, name) == 0;
}

struct Entry {
  VEKDialog* window = nullptr;
  QWidget* widget = nullptr;
  // Where the children's widgets go (dialogs and frames); null for a leaf.
  QWidget* host = nullptr;
  QGridLayout* grid = nullptr;
  // A dialog whose controls were all insensitive when it opened.
  bool focusPending = false;
};

inline int CharacterWidth(const QWidget* widget, int characters) {
  return widget->fontMetrics().averageCharWidth() * characters;
}

}  // namespace vekqt

struct VEKQtView::Impl {
  using Entry = vekqt::Entry;

  std::unordered_map<const VEKDialog*, Entry> entries;
  std::unordered_map<const QWidget*, VEKDialog*> windows;
  int listener = 0;
  // Set while the view itself changes a list, whose signals then are not
  // the user's.
  bool updating = false;

  Entry* Find(const VEKDialog* window);

  // The model's changes and notices (VEKQtView.cpp).
  void OnChange(VEKDialog* window, const char* property);
  int ShowNotice(const VEKNoticeRecord& record);

  // Widgets made, dropped and placed (VEKQtViewBuild.cpp).
  void Build(VEKDialog* window);
  void BuildDialog(Entry& entry, VEKDlgDialog* dialog, QWidget* parentWidget);
  void Drop(VEKDialog* window);
  void BuildTree(VEKDialog* window);
  // Places the children of a dialog by their grid constraints and those of a
  // frame by its attachment rows; unplaced children follow in rows of their
  // own, in creation order.
  void Layout(Entry& container);

  // A window's properties shown on its widget (VEKQtViewRefresh.cpp).
  void Refresh(Entry& entry, const char* property);
  void RefreshTitles(VEKDialog* window);
  // The dialog's title with the name of the file it is about in front, so
  // that windows of different files can be told apart.
  static QString WindowTitle(VEKDlgDialog* dialog);
  // The window titles of `window` and of the dialogs inside it, which name
  // its file unless they have their own.
  void RefreshWindowTitles(VEKDialog* window);
  // A new window opens wide enough for a window manager to show its whole
  // title, file name included, beside its buttons (some 160 pixels of them
  // and the frame's margins); a title that grows later, the file named once
  // the window is open, widens it as much.
  static void FitTitle(QWidget* window, bool opening = true);
  void RefreshList(VEKDlgSelectorList* list, QListWidget* view,
                   const char* property);

  // Tab order and where the focus starts (VEKQtViewFocus.cpp).
  // The widgets that take the focus inside `host`, in the order of its
  // grid: row by row, left to right, into frames.
  static void FocusOrder(QWidget* host, std::vector<QWidget*>& order);
  // Tab goes through a dialog as it is laid out, its controls and then its
  // own buttons; a new window has the focus on its first control the user
  // can reach (a player on Play, the format list on its preset line).
  void OrderFocus(Entry& dialog);
  static void FocusTargets(Entry& dialog, std::vector<QWidget*>& controls,
                           std::vector<QWidget*>& buttons);
  // The focus goes to the first control to act on. While every one waits
  // for something (a recorder before its format is chosen), it goes to the
  // first that becomes sensitive. A window of boxes the user can only read
  // starts on its own buttons.
  void PlaceFocus(Entry& dialog);
  // A control became sensitive in a window still waiting to place its
  // focus.
  void FocusWhenSensitive(VEKDialog* control);
};
