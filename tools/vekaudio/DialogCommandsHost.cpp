#include "DialogCommandsHost.h"

#include <cstring>

#include "VEKAudio.h"
#include "VEKDlgDialog.h"
#include "VEKDlgModel.h"
#include "VEKMMediaAudioDialog.h"
#include "VEKNotification.h"

namespace {

// The recorder is the full layout: every part but the player-only one.
constexpr VEKStyle kRecorderStyle =
    VEKAudioDlgPosition | VEKAudioDlgLength | VEKAudioDlgAttributes;

const char* const kCloseNotifications[] = {
    "VEKDiaOKNotification", "VEKDiaCANCELNotification",
    "VEKDiaCLOSENotification", "VEKWindCloseNotification"};

}  // namespace

vekaudio::DialogHost::DialogHost(std::function<void()> closed)
    : VEKDialog(nullptr, "vekaudio", 0),
      dialog_(nullptr),
      listener_(0),
      closed_(std::move(closed)) {
  for (const char* name : kCloseNotifications) {
    AddAnalyseNotificationCB(
        nullptr, name, VEKCommandMethodCast(&DialogHost::cb_Close), nullptr);
  }
  listener_ = VEKDlgModel::AddChangeListener(
      [this](VEKDialog* window, const char* property) {
        if (window != dialog_ || dialog_ == nullptr ||
            std::strcmp(property, "destroyed") != 0)
          return;
        dialog_ = nullptr;
        if (closed_) closed_();
      });
}

vekaudio::DialogHost::~DialogHost() {
  VEKDlgModel::RemoveChangeListener(listener_);
  for (const char* name : kCloseNotifications)
    RemoveAnalyseNotificationCB(nullptr, name, nullptr);
  // The dialog, if still open, goes with its parent.
}

VEKDlgDialog* vekaudio::DialogHost::Open(const std::string& command,
                                         const std::string& path,
                                         std::string& error) {
  const VEKUnicodeString file(path);
  if (VEKAudio::IsValidFile(file) != VEKAudioTypeWav) {
    error = "not a WAV file name (it must end in .wav): " + path;
    return nullptr;
  }
  VEKDlgDialog* dialog = nullptr;
  if (command == "player") {
    dialog = VEKAudio::GetAudioPlayerDialog(this, file);
  } else if (command == "recorder") {
    auto* recorder = new VEKMMediaAudioDialog(this, "Recorder", kRecorderStyle);
    if (recorder != nullptr) {
      // Shown first, so that the attributes dialog opens over it.
      recorder->SetVisibility(VEKShown);
      recorder->Create(VEKString(path.c_str()));
    }
    dialog = recorder;
  } else if (command == "properties") {
    dialog = VEKAudio::GetFilePropertiesDialog(this, file);
    if (dialog != nullptr && dialog->IsDestructionRequested()) {
      delete dialog;
      error = "cannot read the file as PCM WAV: " + path;
      return nullptr;
    }
  } else {
    error = "unknown dialog command: " + command;
    return nullptr;
  }
  if (dialog == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  dialog_ = dialog;
  dialog->SetDocumentPath(VEKString(path.c_str()));  // named in its window
  dialog->SetVisibility(VEKShown);
  return dialog;
}

VEKDlgDialog* vekaudio::DialogHost::GetDialog() const { return dialog_; }

void vekaudio::DialogHost::cb_Close(VEKCommand* sender, VEKNotification*,
                                    void*) {
  if (dialog_ != nullptr && sender == dialog_)
    dialog_->RequestDelayedDestruction();
}
