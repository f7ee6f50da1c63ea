/// @file
/// The toolkit's base window.
#pragma once

#include <cstdint>
#include <vector>

#include "VEKCommand.h"
#include "VEKString.h"
#include "VEKUnicodeString.h"

/// Style bits of a window; each toolkit class says which it interprets.
typedef std::uint64_t VEKStyle;

/// Sensitivity and visibility values.
enum {
  VEKSensitive = 8,
  VEKInsensitive = 16,
  VEKShown = 2,
  VEKHidden = 4,
};

/// Where a window sits in its parent's grid (SetGridConstraints).
struct VEKGridConstraints {
  bool placed = false;    ///< set by SetGridConstraints
  int row = 0;            ///< first row
  int column = 0;         ///< first column
  int columns = 0;        ///< columns spanned
  int rows = 0;           ///< rows spanned
  int justification = 0;  ///< stored, not interpreted
};

/// The toolkit's base window: every dialog and control is a VEKDialog.
///
/// This is a complete headless model: each window keeps all of its state
/// (name, style, title, sensitivity, visibility, grid place, children) and
/// reports every change to the listeners of VEKDlgModel, so that a desktop
/// view can mirror it and drive it through the same calls (VEKDlgModel.h).
///
/// Windows form the command tree (VEKCommand): a window is a child of its
/// parent from construction and is destroyed with it; owners never delete
/// controls themselves.
///
/// Titles: a title set with SetTitle wins. Otherwise GetTitle() looks in the
/// resources: a dialog reads the key "Title", a control the key
/// "<ControlName>.Title". The files are "<name>.res" for the names that
/// GetResourceFilename(level) gives, level 0 first, then 1, 2, ... until it
/// answers null; a control asks its parent first, then the parent's parent,
/// and so on. (Search directories: VEKDlgModel::AddResourceDirectory, then
/// VEK_RESOURCE_PATH, then the framework's installed resources.)
///
/// Threads: main thread only.
class VEKDialog : public VEKCommand {
 public:
  /// A window named `name`, a child of `parent` (null: a top-level window),
  /// visible but not yet shown, sensitive, untitled.
  VEKDialog(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDialog() override;

  /// Level <= 0: this class's resource name; higher levels walk up the class
  /// chain (an override answers VEKBase::GetResourceFilename(level - 1)).
  /// The base answers "VEKDialog" for level <= 0 and null above: the chain
  /// ends there.
  virtual const char* GetResourceFilename(int level) const;

  /// The parent window; null for a top-level window.
  VEKDialog* GetParentWindow() const;
  /// Child windows in creation order.
  std::vector<VEKDialog*> GetChildWindows() const;
  /// The name given at construction.
  const VEKString& GetName() const;
  /// The style given at construction.
  VEKStyle GetStyle() const;
  /// Short class tag for views and diagnostics ("Dialog", "PushButton", ...).
  virtual const char* GetWindowKind() const;

  /// Sets the explicit title, which wins over the resources.
  void SetTitle(const VEKUnicodeString& title);
  /// The explicit title, else the resource title, else empty.
  VEKUnicodeString GetTitle() const;
  /// True once SetTitle was called.
  bool HasExplicitTitle() const;

  /// 8 sensitive, 16 insensitive; other values are ignored (returns -1).
  int SetSensitivity(int sensitivity);
  /// 8 sensitive (the start value) or 16 insensitive.
  int GetSensitivity() const;
  /// 2 shown, 4 hidden; other values are ignored (returns -1).
  int SetVisibility(int visibility);
  /// 2 shown (the start value) or 4 hidden.
  int GetVisibility() const;
  /// A window starts with visibility 2 but has not been put on screen: only
  /// SetVisibility(2) shows it, SetVisibility(4) takes it off again. A view
  /// maps a top-level dialog when it is shown; controls appear with their
  /// dialog unless hidden.
  bool IsShown() const;
  /// True when this window and every ancestor are sensitive and shown: only
  /// then can a user reach it.
  bool IsReachable() const;

  /// Places the window in its parent's grid: first row and column, the
  /// columns and rows it spans, and a justification (stored only).
  void SetGridConstraints(int row, int column, int columns, int rows,
                          int justification);
  /// The place set last; `placed` false when none was set.
  const VEKGridConstraints& GetGridConstraints() const;

 protected:
  /// Tell the model's listeners that a property of this window changed.
  void NotifyChanged(const char* property);
  /// Each toolkit class calls this last in its constructor: "constructed"
  /// tells the listeners that the window's kind is now known ("created",
  /// sent by this base, still reports "Window").
  void NotifyConstructed();

 private:
  VEKString name_;
  VEKStyle style_;
  VEKUnicodeString title_;
  bool explicitTitle_;
  int sensitivity_;
  int visibility_;
  bool shown_;
  VEKGridConstraints grid_;
};
