#include <algorithm>

#include "ToolkitInternal.h"
#include "VEKDialog.h"
#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"

// ------------------------------------------------------------------ windows

VEKDialog::VEKDialog(VEKDialog* parent, const VEKString& name, VEKStyle style)
    : VEKCommand(parent),
      name_(name),
      style_(style),
      explicitTitle_(false),
      sensitivity_(VEKSensitive),
      visibility_(VEKShown),
      shown_(false) {
  // The object is still a plain VEKDialog here, so a listener that asks for its kind now gets
  // "Window". The control's own constructor reports "constructed" later.
  vektoolkit::WindowCreated(this);
}

// The loop takes children from the back and ends only because a dying child leaves its parent's
// list. The derived part of this window is already gone, so listeners see a plain VEKDialog.
VEKDialog::~VEKDialog() {
  // Children go while this is still a window, so their listeners can still
  // ask it what it is.
  while (!GetChildren().empty()) delete GetChildren().back();
  vektoolkit::WindowDestroyed(this);
}

// The end of the chain that LookupInChain() walks: level 0 gives the base name and any higher
// level null.
const char* VEKDialog::GetResourceFilename(int level) const {
  return level <= 0 ? "VEKDialog" : nullptr;
}

// Null for a root and also when the parent is a command that is not a window, so walks up the
// windows stop there.
VEKDialog* VEKDialog::GetParentWindow() const {
  return dynamic_cast<VEKDialog*>(GetParent());
}

// Looks at direct children only; a window below a command that is not a window is not found.
std::vector<VEKDialog*> VEKDialog::GetChildWindows() const {
  std::vector<VEKDialog*> windows;
  for (VEKCommand* child : GetChildren()) {
    if (auto* window = dynamic_cast<VEKDialog*>(child))
      windows.push_back(window);
  }
  return windows;
}

const VEKString& VEKDialog::GetName() const { return name_; }
VEKStyle VEKDialog::GetStyle() const { return style_; }
const char* VEKDialog::GetWindowKind() const { return "Window"; }

void VEKDialog::SetTitle(const VEKUnicodeString& title) {
  title_ = title;
  // Set for an empty title too, which therefore also ends the lookup in GetTitle().
  explicitTitle_ = true;
  NotifyChanged("title");
}

namespace {

// Looks `key` up in every resource name of `window`'s class chain.
bool LookupInChain(const VEKDialog* window, const std::string& key,
                   std::string& text) {
  const char* previous = nullptr;
  // The bound ends the walk even if an override never returns null.
  for (int level = 0; level < 64; ++level) {
    const char* name = window->GetResourceFilename(level);
    if (name == nullptr || *name == '\0') break;
    // Neighbouring levels may give the same name; skipping the repeat saves reading the same files
    // again. The text is compared, so `previous` must stay valid across the next
    // GetResourceFilename() call.
    if (previous != nullptr && std::string(previous) == name) continue;
    previous = name;
    bool found = false;
    std::string value = VEKDlgModel::LookupResource(name, key.c_str(), &found);
    if (found) {
      text = value;
      return true;
    }
  }
  return false;
}

}  // namespace

// Tries the explicit title, then "Title" in the dialog's own class chain, then "<name>.Title" in
// the chain of each parent from the nearest outward. A button "ok" in a frame in a dialog asks for
// "ok.Title" at the frame and then at the dialog. If nothing is found the title is empty.
VEKUnicodeString VEKDialog::GetTitle() const {
  if (explicitTitle_) return title_;
  std::string text;
  if (dynamic_cast<const VEKDlgDialog*>(this) != nullptr &&
      LookupInChain(this, "Title", text)) {
    return VEKUnicodeString(text);
  }
  const std::string key = name_.str() + ".Title";
  for (const VEKDialog* at = GetParentWindow(); at != nullptr;
       at = at->GetParentWindow()) {
    if (LookupInChain(at, key, text)) return VEKUnicodeString(text);
  }
  return VEKUnicodeString();
}

bool VEKDialog::HasExplicitTitle() const { return explicitTitle_; }

// An unknown value changes and reports nothing. A valid one is reported even if it equals the
// present value.
int VEKDialog::SetSensitivity(int sensitivity) {
  if (sensitivity != VEKSensitive && sensitivity != VEKInsensitive) return -1;
  sensitivity_ = sensitivity;
  NotifyChanged("sensitivity");
  return 0;
}

int VEKDialog::GetSensitivity() const { return sensitivity_; }

int VEKDialog::SetVisibility(int visibility) {
  if (visibility != VEKShown && visibility != VEKHidden) return -1;
  visibility_ = visibility;
  // Differs from visibility_ until the first call: a new window has VEKShown as its visibility,
  // yet IsShown() is false until it is shown explicitly.
  shown_ = visibility == VEKShown;
  NotifyChanged("visibility");
  return 0;
}

int VEKDialog::GetVisibility() const { return visibility_; }
bool VEKDialog::IsShown() const { return shown_; }

// One insensitive or hidden ancestor makes everything below it unreachable, although the windows
// below keep their own settings. shown_ plays no part, so a window that was never shown explicitly
// can be reachable.
bool VEKDialog::IsReachable() const {
  for (const VEKDialog* at = this; at != nullptr; at = at->GetParentWindow()) {
    if (at->sensitivity_ != VEKSensitive || at->visibility_ != VEKShown)
      return false;
  }
  return true;
}

void VEKDialog::SetGridConstraints(int row, int column, int columns, int rows,
                                   int justification) {
  grid_ = VEKGridConstraints{true, row, column, columns, rows, justification};
  NotifyChanged("grid");
}

const VEKGridConstraints& VEKDialog::GetGridConstraints() const {
  return grid_;
}

void VEKDialog::NotifyChanged(const char* property) {
  vektoolkit::WindowChanged(this, property);
}
// Called at the end of a control's constructor, when its members are set and virtual calls reach
// its class: a listener now gets "PushButton" where "created" gave "Window". In a class derived
// further, it still comes before that class's own constructor body.
void VEKDialog::NotifyConstructed() { NotifyChanged("constructed"); }

// ------------------------------------------------------------------ dialogs

VEKDlgDialog::VEKDlgDialog(VEKDialog* parent, const VEKString& name,
                           VEKStyle style)
    : VEKDialog(parent, name, style) {
  NotifyConstructed();
}
VEKDlgDialog::~VEKDlgDialog() = default;
const char* VEKDlgDialog::GetWindowKind() const { return "Dialog"; }

// Translates each style bit separately, so buttons combine freely; OK and Cancel styles together
// give VEKDlgButtonOK | VEKDlgButtonCancel, and none gives 0.
int VEKDlgDialog::GetStandardButtons() const {
  const VEKStyle style = GetStyle();
  return ((style & VEKDlgStyleOKButton) != 0 ? VEKDlgButtonOK : 0) |
         ((style & VEKDlgStyleCancelButton) != 0 ? VEKDlgButtonCancel : 0) |
         ((style & VEKDlgStyleCloseButton) != 0 ? VEKDlgButtonClose : 0);
}

bool VEKDlgDialog::IsModal() const {
  return (GetStyle() & VEKDlgStyleModeless) == 0;
}
void VEKDlgDialog::SetDocumentPath(const VEKString& path) {
  document_ = path;
  NotifyChanged("document");
}
const VEKString& VEKDlgDialog::GetDocumentPath() const { return document_; }
VEKNotification* VEKDlgDialog::GetDiaOKNotification() { return &ok_; }
VEKNotification* VEKDlgDialog::GetDiaCANCELNotification() { return &cancel_; }
VEKNotification* VEKDlgDialog::GetDiaCLOSENotification() { return &close_; }
VEKNotification* VEKDlgDialog::GetWindCloseNotification() {
  return &windClose_;
}

// ----------------------------------------------------------------- controls

VEKDlgPushButton::VEKDlgPushButton(VEKDialog* parent, const VEKString& name,
                                   VEKStyle style)
    : VEKDialog(parent, name, style) {
  NotifyConstructed();
}
VEKDlgPushButton::~VEKDlgPushButton() = default;
const char* VEKDlgPushButton::GetWindowKind() const { return "PushButton"; }
VEKNotification* VEKDlgPushButton::GetPushBActivateNotification() {
  return &activate_;
}

VEKDlgLabel::VEKDlgLabel(VEKDialog* parent, const VEKString& name,
                         VEKStyle style)
    : VEKDialog(parent, name, style) {
  NotifyConstructed();
}
VEKDlgLabel::~VEKDlgLabel() = default;
const char* VEKDlgLabel::GetWindowKind() const { return "Label"; }

VEKDlgSlider::VEKDlgSlider(VEKDialog* parent, const VEKString& name,
                           VEKStyle style)
    : VEKDialog(parent, name, style),
      minimum_(0),
      maximum_(0),
      steps_(0),
      decimals_(0),
      value_(0) {
  // The range is still 0 to 0 here, so until SetRange() is called the model clamps every value set
  // by the user to 0.
  NotifyConstructed();
}
VEKDlgSlider::~VEKDlgSlider() = default;
const char* VEKDlgSlider::GetWindowKind() const { return "Slider"; }

// Takes the bounds in either order and does not adjust the current value, which may lie outside
// the new range.
void VEKDlgSlider::SetRange(float minimum, float maximum, unsigned int steps) {
  minimum_ = minimum;
  maximum_ = maximum;
  steps_ = steps;
  NotifyChanged("range");
}

float VEKDlgSlider::GetMinimum() const { return minimum_; }
float VEKDlgSlider::GetMaximum() const { return maximum_; }
unsigned int VEKDlgSlider::GetSteps() const { return steps_; }

void VEKDlgSlider::SetDecimalPoint(int digits) {
  decimals_ = digits;
  NotifyChanged("decimals");
}

int VEKDlgSlider::GetDecimalPoint() const { return decimals_; }

void VEKDlgSlider::SetCurrentValue(float value, int notify) {
  // Stored without clamping; the model clamps user input before it calls this.
  value_ = value;
  NotifyChanged("value");
  // Receivers are notified last, when the value is stored and the change listeners have run.
  if (notify != 0) SendNotification(this, &modify_);
}

float VEKDlgSlider::GetCurrentValue() const { return value_; }
VEKNotification* VEKDlgSlider::GetSliderModifyNotification() {
  return &modify_;
}
VEKNotification* VEKDlgSlider::GetSliderDragNotification() { return &drag_; }

VEKDlgEditor::VEKDlgEditor(VEKDialog* parent, const VEKString& name,
                           VEKStyle style)
    : VEKDialog(parent, name, style), visibleWidth_(0) {
  NotifyConstructed();
}
VEKDlgEditor::~VEKDlgEditor() = default;
const char* VEKDlgEditor::GetWindowKind() const { return "Editor"; }

// Works on a read-only editor as well and sends no modify notification; EditText() in the model
// adds both the check and the notification.
void VEKDlgEditor::SetText(const VEKUnicodeString& text) {
  text_ = text;
  NotifyChanged("text");
}

VEKUnicodeString VEKDlgEditor::GetText() const { return text_; }

void VEKDlgEditor::SetVisibleTextWidth(int characters) {
  visibleWidth_ = characters;
  NotifyChanged("width");
}

int VEKDlgEditor::GetVisibleTextWidth() const { return visibleWidth_; }
bool VEKDlgEditor::IsReadOnly() const {
  return (GetStyle() & VEKDlgEditorReadOnly) != 0;
}
VEKNotification* VEKDlgEditor::GetEditorModifyNotification() {
  return &modify_;
}

VEKDlgFrame::VEKDlgFrame(VEKDialog* parent, const VEKString& name,
                         VEKStyle style)
    : VEKDialog(parent, name, style) {
  NotifyConstructed();
}
VEKDlgFrame::~VEKDlgFrame() = default;
const char* VEKDlgFrame::GetWindowKind() const { return "Frame"; }

void VEKDlgFrame::SetAttachment(bool horizontal, int index, int kind,
                                std::initializer_list<VEKDialog*> controls) {
  // Built in full first and then stored under its index, replacing any attachment already there.
  // Rows and columns are kept apart, so both may use the same index.
  VEKDlgAttachment attachment;
  attachment.kind = kind;
  for (VEKDialog* control : controls) {
    // A null ends the list rather than being skipped: {a, null, b} keeps only a.
    if (control == nullptr) break;
    attachment.controls.push_back(control);
  }
  (horizontal ? horizontal_ : vertical_)[index] = std::move(attachment);
  NotifyChanged("attachment");
}

// Null means no attachment at that row; the lookup does not create one. The pointer leads into the
// map, so adding other rows leaves it valid, and setting the same row again changes what it points
// to.
const VEKDlgAttachment* VEKDlgFrame::GetHorizontalAttachment(int row) const {
  auto it = horizontal_.find(row);
  return it == horizontal_.end() ? nullptr : &it->second;
}

const VEKDlgAttachment* VEKDlgFrame::GetVerticalAttachment(int column) const {
  auto it = vertical_.find(column);
  return it == vertical_.end() ? nullptr : &it->second;
}

const std::map<int, VEKDlgAttachment>& VEKDlgFrame::GetHorizontalAttachments()
    const {
  return horizontal_;
}
const std::map<int, VEKDlgAttachment>& VEKDlgFrame::GetVerticalAttachments()
    const {
  return vertical_;
}

VEKDlgSelectorList::VEKDlgSelectorList(VEKDialog* parent, const VEKString& name,
                                       VEKStyle style)
    : VEKDialog(parent, name, style),
      selectFlags_(0),
      visibleHeight_(0),
      visibleWidth_(0),
      forced_(false) {
  NotifyConstructed();
}
VEKDlgSelectorList::~VEKDlgSelectorList() = default;
const char* VEKDlgSelectorList::GetWindowKind() const { return "SelectorList"; }

void VEKDlgSelectorList::SetVisibleTextHeight(int lines) {
  visibleHeight_ = lines;
  NotifyChanged("height");
}

int VEKDlgSelectorList::GetVisibleTextHeight() const { return visibleHeight_; }

void VEKDlgSelectorList::SetVisibleTextWidth(int characters) {
  visibleWidth_ = characters;
  NotifyChanged("width");
}

int VEKDlgSelectorList::GetVisibleTextWidth() const { return visibleWidth_; }

// Appends or replaces but never inserts, so existing lines keep their index. With 3 lines,
// positions -1 and 3 append and return 3, position 1 replaces and returns 1, and position 4
// changes nothing and returns -1.
int VEKDlgSelectorList::SetLine(const VEKUnicodeString& text, int position,
                                int flags) {
  const int count = GetLineCount();
  int index;
  if (position == -1 || position == count) {
    lines_.push_back(Line{text, flags});
    index = count;
  } else if (position >= 0 && position < count) {
    lines_[position] = Line{text, flags};
    index = position;
  } else {
    return -1;
  }
  NotifyChanged("lines");
  return index;
}

int VEKDlgSelectorList::GetLineCount() const {
  return static_cast<int>(lines_.size());
}

VEKUnicodeString VEKDlgSelectorList::GetLine(int index) const {
  // Out-of-range indexes are tolerated and read as an empty text, or as flags of 0 in
  // GetLineFlags().
  if (index < 0 || index >= GetLineCount()) return VEKUnicodeString();
  return lines_[index].text;
}

int VEKDlgSelectorList::GetLineFlags(int index) const {
  if (index < 0 || index >= GetLineCount()) return 0;
  return lines_[index].flags;
}

// Replaces the selection and returns how many rows were accepted. With 3 lines, {2, 5, 2, 0}
// becomes {2, 0} and returns 2: row 5 does not exist and the second 2 is a duplicate. Null rows or
// a count of 0 clear it.
int VEKDlgSelectorList::SetSelect(const int* rows, int count, int flags) {
  std::vector<int> selection;
  for (int i = 0; rows != nullptr && i < count; ++i) {
    const int row = rows[i];
    if (row < 0 || row >= GetLineCount()) continue;
    if (std::find(selection.begin(), selection.end(), row) == selection.end())
      selection.push_back(row);
  }
  selection_ = std::move(selection);
  selectFlags_ = flags;
  NotifyChanged("selection");
  return static_cast<int>(selection_.size());
}

int VEKDlgSelectorList::GetSelect(int* rows, int max) const {
  if (rows == nullptr || max <= 0) return 0;
  // Rows forced through the model hide the real selection, which is kept and reported again once
  // the override is lifted.
  const std::vector<int>& reported = forced_ ? forcedRows_ : selection_;
  // The result is the number of rows written, not the size of the selection: with 3 selected and
  // room for 2 it is 2, so a full buffer may mean there are more.
  const int n = std::min(max, static_cast<int>(reported.size()));
  for (int i = 0; i < n; ++i) rows[i] = reported[i];
  return n;
}

int VEKDlgSelectorList::GetSelectFlags() const { return selectFlags_; }
// SetSelect() does not send this; the model's SelectLine() does, after it has changed the
// selection.
VEKNotification* VEKDlgSelectorList::GetSelectorSelectNotification() {
  return &select_;
}
