/*
 * Lets code operate the toolkit's windows as a user would and observe the result. A registry of
 * live windows, kept current by the windows' constructors and destructors, is checked before a
 * control is driven; the drive functions then update the control's value, if it has one, and send
 * its notification. Window changes fan out through Tell() to the registered listeners, and notices
 * are recorded and answered by an optional handler. Texts are looked up on demand in resource
 * files. The model state has no lock and belongs to the main thread, while the directory list has
 * its own mutex.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "FrameworkDataDir.h"
#include "ToolkitInternal.h"
#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"

namespace {

// Main-thread state of the model.
struct ModelState {
  std::vector<VEKDialog*> windows;  // live, creation order
  // Keyed by rising id, so listeners are called in the order they were added.
  std::map<int, VEKDlgChangeListener> listeners;
  // Starts at 1 because AddChangeListener() returns 0 for a refused listener.
  int nextListener = 1;
  std::vector<VEKNoticeRecord> notices;
  VEKDlgNoticeHandler noticeHandler;
};

// Made on first use and never torn down, so a window that outlives static
// destruction (a leaked dialog deleted by an exit handler) still finds it.
ModelState& Model() {
  static ModelState* state = new ModelState;
  return *state;
}

struct ResourceDirs {
  std::mutex mutex;
  std::vector<std::string> dirs;
};

ResourceDirs& Dirs() {
  static ResourceDirs* dirs = new ResourceDirs;
  return *dirs;
}

void Tell(VEKDialog* window, const char* property) {
  ModelState& model = Model();
  if (model.listeners.empty()) return;
  // A listener may add or remove listeners.
  std::vector<VEKDlgChangeListener> listeners;
  // The round runs on this copy: a listener removed meanwhile is still called once more, and one
  // added meanwhile waits for the next change.
  for (auto& entry : model.listeners) listeners.push_back(entry.second);
  for (auto& listener : listeners) listener(window, property);
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(blanks);
  // For " ab " first is 1 and last is 2, which gives a length of 2.
  return text.substr(first, last - first + 1);
}

// The escapes of the catalogs: \n, \t and \\; any other backslash stays.
std::string Unescape(const std::string& text) {
  static const char kEscapes[][2] = {{'n', '\n'}, {'t', '\t'}, {'\\', '\\'}};
  std::string out;
  std::size_t from = 0;
  // A backslash at the very end has no partner, so the loop stops and the final append copies it
  // as it is.
  for (std::size_t at = text.find('\\');
       at != std::string::npos && at + 1 < text.size();
       at = text.find('\\', from)) {
    out.append(text, from, at - from);
    from = at + 1;
    for (const auto& escape : kEscapes) {
      if (text[at + 1] == escape[0]) {
        out.push_back(escape[1]);
        // Both characters are skipped, so the second half of a double backslash cannot start
        // another escape: two backslashes and an n give one backslash and an n.
        from = at + 2;
        break;
      }
    }
    // `from` has not moved past at + 1, so no escape matched; the backslash is written here and
    // the character after it is copied later as plain text.
    if (from == at + 1) out.push_back('\\');
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Reads "<dir>/<name>.res" and answers `key`. Files are small and read per
// lookup, so edits are seen at once.
bool LookupInFile(const std::string& path, const std::string& key,
                  std::string& value) {
  std::string contents;
  if (!VEKFrameworkReadDataFile(path, std::numeric_limits<std::size_t>::max(),
                                contents))
    return false;
  bool found = false;
  VEKFrameworkForEachLine(contents, [&](const std::string& line) {
    const std::string trimmed = Trim(line);
    // Only a # at the start of a line makes a comment; after a value it belongs to the value.
    if (trimmed.empty() || trimmed[0] == '#') return;
    // The first = splits the line, so "k = a=b" gives key "k" and value "a=b".
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) return;
    // The value is trimmed before it is unescaped, so a \n or \t written at its end survives.
    if (Trim(trimmed.substr(0, equals)) != key) return;
    // The last definition of a key wins, as in the catalogs.
    value = Unescape(Trim(trimmed.substr(equals + 1)));
    found = true;
  });
  return found;
}

// The name becomes part of a path, so it must be a single component: "a/b", "." and ".." are
// refused, as are null and empty names.
bool ResourceNameIsSafe(const char* name) {
  return name != nullptr && *name != '\0' &&
         std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// The order matters: liveness is settled by address alone, and only a registered window is then
// dereferenced.
bool Drivable(VEKDialog* window) {
  return window != nullptr && VEKDlgModel::IsLiveWindow(window) &&
         window->IsReachable();
}

}  // namespace

void vektoolkit::WindowCreated(VEKDialog* window) {
  // Registered before listeners are told, so they already find the window in the model.
  Model().windows.push_back(window);
  Tell(window, "created");
}

void vektoolkit::WindowDestroyed(VEKDialog* window) {
  // The reverse of creation: listeners hear of the end while IsLiveWindow() is still true.
  Tell(window, "destroyed");
  auto& windows = Model().windows;
  windows.erase(std::remove(windows.begin(), windows.end(), window),
                windows.end());
}

void vektoolkit::WindowChanged(VEKDialog* window, const char* property) {
  Tell(window, property);
}

// -------------------------------------------------------------- the model

VEKDialog* VEKDlgModel::FindWindow(VEKDialog* root, const char* name) {
  if (root == nullptr || name == nullptr) return nullptr;
  for (VEKDialog* child : root->GetChildWindows()) {
    if (child->GetName() == name) return child;
    if (VEKDialog* below = FindWindow(child, name)) return below;
  }
  return nullptr;
}

std::vector<VEKDialog*> VEKDlgModel::GetTopLevelWindows() {
  std::vector<VEKDialog*> top;
  for (VEKDialog* window : Model().windows) {
    if (window->GetParent() == nullptr) top.push_back(window);
  }
  return top;
}

// Compares addresses without following them, so it can be asked about a window that has been
// deleted.
bool VEKDlgModel::IsLiveWindow(const VEKDialog* window) {
  const auto& windows = Model().windows;
  return window != nullptr &&
         std::find(windows.begin(), windows.end(), window) != windows.end();
}

// True means that the notification was sent, not that anything received it.
bool VEKDlgModel::Press(VEKDlgPushButton* button) {
  if (!Drivable(button)) return false;
  button->SendNotification(button, button->GetPushBActivateNotification());
  return true;
}

namespace {

float Clamp(const VEKDlgSlider* slider, float value) {
  // SetRange() stores its bounds as given, and std::clamp needs low <= high, so they are sorted
  // first. With a range of 10 to 0 the value 12 becomes 10.
  const float low = std::min(slider->GetMinimum(), slider->GetMaximum());
  const float high = std::max(slider->GetMinimum(), slider->GetMaximum());
  return std::clamp(value, low, high);
}

bool SendDialogNotification(VEKDlgDialog* dialog,
                            VEKNotification* (VEKDlgDialog::*which)()) {
  if (!Drivable(dialog)) return false;
  dialog->SendNotification(dialog, (dialog->*which)());
  return true;
}

}  // namespace

bool VEKDlgModel::DragSlider(VEKDlgSlider* slider, float value) {
  if (!Drivable(slider)) return false;
  // Passing 0 suppresses the modify notification, so a drag sends the drag one alone.
  slider->SetCurrentValue(Clamp(slider, value), 0);
  slider->SendNotification(slider, slider->GetSliderDragNotification());
  return true;
}

bool VEKDlgModel::SetSliderByUser(VEKDlgSlider* slider, float value) {
  if (!Drivable(slider)) return false;
  // Passing 1 lets SetCurrentValue() send the modify notification itself.
  slider->SetCurrentValue(Clamp(slider, value), 1);
  return true;
}

bool VEKDlgModel::SelectLine(VEKDlgSelectorList* list, int row) {
  if (!Drivable(list) || row < 0 || row >= list->GetLineCount()) return false;
  // Replaces the whole selection by one row. SetSelect() overwrites the stored flags, so the
  // present ones are passed back in.
  list->SetSelect(&row, 1, list->GetSelectFlags());
  list->SendNotification(list, list->GetSelectorSelectNotification());
  return true;
}

bool VEKDlgModel::EditText(VEKDlgEditor* editor, const VEKUnicodeString& text) {
  // The read-only style is enforced here; SetText() does not look at it.
  if (!Drivable(editor) || editor->IsReadOnly()) return false;
  editor->SetText(text);
  editor->SendNotification(editor, editor->GetEditorModifyNotification());
  return true;
}

bool VEKDlgModel::ConfirmDialog(VEKDlgDialog* dialog) {
  return SendDialogNotification(dialog, &VEKDlgDialog::GetDiaOKNotification);
}
bool VEKDlgModel::CancelDialog(VEKDlgDialog* dialog) {
  return SendDialogNotification(dialog,
                                &VEKDlgDialog::GetDiaCANCELNotification);
}
bool VEKDlgModel::CloseDialog(VEKDlgDialog* dialog) {
  return SendDialogNotification(dialog, &VEKDlgDialog::GetDiaCLOSENotification);
}
bool VEKDlgModel::CloseWindowByUser(VEKDlgDialog* dialog) {
  // The window manager's close reaches a dialog that is insensitive too;
  // only a hidden window cannot be closed by the user.
  if (dialog == nullptr || !IsLiveWindow(dialog) ||
      dialog->GetVisibility() != VEKShown)
    return false;
  dialog->SendNotification(dialog, dialog->GetWindCloseNotification());
  return true;
}

void VEKDlgModel::ForceReportedSelection(VEKDlgSelectorList* list,
                                         const std::vector<int>& rows) {
  if (list == nullptr) return;
  // An empty list of rows turns the override off. Rows are not checked against the lines, so
  // GetSelect() can be made to report ones that do not exist.
  list->forced_ = !rows.empty();
  list->forcedRows_ = rows;
}

// Refers to the live list, which later notices and ClearNotices() change; copy it to keep a
// snapshot.
const std::vector<VEKNoticeRecord>& VEKDlgModel::GetNotices() {
  return Model().notices;
}
void VEKDlgModel::ClearNotices() { Model().notices.clear(); }
void VEKDlgModel::SetNoticeHandler(VEKDlgNoticeHandler handler) {
  Model().noticeHandler = std::move(handler);
}

int VEKDlgModel::AddChangeListener(VEKDlgChangeListener listener) {
  if (!listener) return 0;
  ModelState& model = Model();
  const int id = model.nextListener++;
  model.listeners[id] = std::move(listener);
  return id;
}

void VEKDlgModel::RemoveChangeListener(int id) { Model().listeners.erase(id); }

void VEKDlgModel::AddResourceDirectory(const std::string& directory) {
  // An empty directory would turn the path into "/name.res" and search the root.
  if (directory.empty()) return;
  ResourceDirs& dirs = Dirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  dirs.dirs.push_back(directory);
}

void VEKDlgModel::ClearResourceDirectories() {
  ResourceDirs& dirs = Dirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  dirs.dirs.clear();
}

std::string VEKDlgModel::LookupResource(const char* resourceName,
                                        const char* key, bool* found) {
  if (found != nullptr) *found = false;
  if (!ResourceNameIsSafe(resourceName) || key == nullptr) return std::string();
  std::vector<std::string> search;
  {
    ResourceDirs& dirs = Dirs();
    std::lock_guard<std::mutex> lock(dirs.mutex);
    // Copied so that no file is read under the lock. Added directories come before the standard
    // search path and therefore override it.
    search = dirs.dirs;
  }
  for (std::string& dir : VEKFrameworkDataSearchPath("resources"))
    search.push_back(std::move(dir));
  const std::string file = std::string(resourceName) + ".res";
  for (const std::string& dir : search) {
    std::string value;
    // The search goes key by key: a file that lacks the key does not end it. `found` tells an
    // empty value from a missing one.
    if (LookupInFile(dir + "/" + file, key, value)) {
      if (found != nullptr) *found = true;
      return value;
    }
  }
  return std::string();
}

// ------------------------------------------------------------------ notice

VEKDlgNotify::VEKDlgNotify(VEKDialog* parent, const VEKString& name,
                           VEKStyle style)
    : VEKDialog(parent, name, style), displayCount_(0) {
  NotifyConstructed();
}
VEKDlgNotify::~VEKDlgNotify() = default;
const char* VEKDlgNotify::GetWindowKind() const { return "Notice"; }
int VEKDlgNotify::GetDisplayCount() const { return displayCount_; }

int VEKDlgNotify::DisplayBlocked(const VEKUnicodeString& text,
                                 const VEKUnicodeString& title) {
  ++displayCount_;
  VEKDialog* parent = GetParentWindow();
  // Names are copied as text, so the record stays readable after the windows are gone.
  VEKNoticeRecord record{
      title.str(), text.str(), GetName().str(), parent,
      parent != nullptr ? parent->GetName().str() : std::string()};
  // Listeners run before the record is stored, so GetNotices() does not show them this notice yet,
  // though the display count already includes it.
  NotifyChanged("notice");
  Model().notices.push_back(record);
  // Copy: the handler may replace itself.
  VEKDlgNoticeHandler handler = Model().noticeHandler;
  // The handler gets the local record, which stays intact even if it clears the notices. Its
  // result is the answer; without a handler that is 0.
  return handler ? handler(this, record) : 0;
}
