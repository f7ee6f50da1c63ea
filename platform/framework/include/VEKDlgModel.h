/// @file
/// Access to the headless dialog model for tests and hosts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VEKDialog.h"
#include "VEKUnicodeString.h"

class VEKDlgDialog;
class VEKDlgPushButton;
class VEKDlgSlider;
class VEKDlgSelectorList;
class VEKDlgEditor;
class VEKDlgNotify;

/// One notice shown with VEKDlgNotify::DisplayBlocked.
struct VEKNoticeRecord {
  std::string title;       ///< the notice's title
  std::string text;        ///< the notice's text
  std::string name;        ///< the notice window's name
  VEKDialog* parent;       ///< its parent window (may be gone by now)
  std::string parentName;  ///< the parent's name at display time
};

/// What changed: `property` is "created" (from the base constructor, before
/// the window's kind is known), "constructed" (its toolkit class is built),
/// "destroyed", "title",
/// "sensitivity", "visibility", "grid", "value", "range", "decimals",
/// "text", "lines", "selection", "attachment", "width", "height", "document"
/// or "notice".
typedef std::function<void(VEKDialog* window, const char* property)>
    VEKDlgChangeListener;
/// Answers a notice in place of a user (SetNoticeHandler): what it returns
/// is what VEKDlgNotify::DisplayBlocked returns.
typedef std::function<int(VEKDlgNotify* notice, const VEKNoticeRecord& record)>
    VEKDlgNoticeHandler;

/// Access to the headless dialog model for tests and hosts: find windows,
/// drive them as a user would, observe every change, configure resources and
/// notices.
///
/// User actions honour what a user can reach: a window that is insensitive or
/// hidden, or has an insensitive or hidden ancestor, cannot be driven; the
/// call then changes nothing and returns false. A successful action sends the
/// control's notification exactly as a real click would.
///
/// A desktop view registers a change listener, renders the windows from their
/// getters, and calls the same drive functions for the user's input.
///
/// Threads: main thread only, except where noted.
class VEKDlgModel {
 public:
  /// Finding windows. `name` is compared by text; the search is depth-first
  /// below `root` (root excluded), in creation order.
  static VEKDialog* FindWindow(VEKDialog* root, const char* name);
  template <class T>
  /// FindWindow, as the window class T; null when the window found is not a
  /// T or there is none.
  static T* Find(VEKDialog* root, const char* name) {
    return dynamic_cast<T*>(FindWindow(root, name));
  }
  /// Every live window without a parent, in creation order.
  static std::vector<VEKDialog*> GetTopLevelWindows();
  /// Whether `window` is a live window (not yet destroyed).
  static bool IsLiveWindow(const VEKDialog* window);

  /// User actions.
  static bool Press(VEKDlgPushButton* button);
  /// Drag to `value` (clamped to the range): drag notification.
  static bool DragSlider(VEKDlgSlider* slider, float value);
  /// Release at `value` (clamped): modify notification.
  static bool SetSliderByUser(VEKDlgSlider* slider, float value);
  /// Select one line: select notification. Invalid rows fail.
  static bool SelectLine(VEKDlgSelectorList* list, int row);
  /// Fails on a read-only editor.
  static bool EditText(VEKDlgEditor* editor, const VEKUnicodeString& text);
  static bool ConfirmDialog(VEKDlgDialog* dialog);  ///< OK
  static bool CancelDialog(VEKDlgDialog* dialog);   ///< Cancel
  static bool CloseDialog(VEKDlgDialog* dialog);    ///< Close button
  static bool CloseWindowByUser(
      VEKDlgDialog* dialog);  ///< window manager close

  /// Test hook: make `list`'s GetSelect report `rows` (any values, valid or
  /// not) until cleared with an empty vector.
  static void ForceReportedSelection(VEKDlgSelectorList* list,
                                     const std::vector<int>& rows);

  /// Notices.
  static const std::vector<VEKNoticeRecord>& GetNotices();
  /// Forgets the recorded notices.
  static void ClearNotices();
  /// Null handler: record and return 0 (the default).
  static void SetNoticeHandler(VEKDlgNoticeHandler handler);

  /// Change listeners; returns an id for RemoveChangeListener.
  static int AddChangeListener(VEKDlgChangeListener listener);
  /// Removes the listener AddChangeListener gave `id`; unknown ids are
  /// ignored.
  static void RemoveChangeListener(int id);

  /// Resources. Directories added here are searched first, in order added.
  /// Thread-safe.
  static void AddResourceDirectory(const std::string& directory);
  /// Forgets the directories added with AddResourceDirectory. Thread-safe.
  static void ClearResourceDirectories();
  /// The resource text of `key` ("Title", "Play.Title") in file
  /// "<resourceName>.res"; empty when missing. Thread-safe.
  static std::string LookupResource(const char* resourceName, const char* key,
                                    bool* found = nullptr);
};
