#include "DialogCommandsHost.h"

#include <cstring>

#include "VEKAudio.h"
#include "VEKDlgDialog.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKFileInfo.h"
#include "VEKMMediaAudioDialog.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMainLoop.h"
#include "VEKNotification.h"

namespace {

// The recorder is the full layout: every part but the player-only one.
constexpr VEKStyle kRecorderStyle =
    VEKAudioDlgPosition | VEKAudioDlgLength | VEKAudioDlgAttributes;
// As the facade makes the player: every part.
constexpr VEKStyle kPlayerStyle = kRecorderStyle | VEKAudioDlgPlayerOnly;
// The dialog's own notice style, for the notices the host shows itself.
constexpr VEKStyle kNoticeStyle = 0x8040200;
constexpr VEKStyle kQuestionStyle =
    VEKDlgStyleOKButton | VEKDlgStyleCancelButton;

const char* const kCloseNotifications[] = {
    "VEKDiaOKNotification", "VEKDiaCANCELNotification",
    "VEKDiaCLOSENotification", "VEKWindCloseNotification"};

// A notice's text on one line, for the terminal.
std::string OneLine(std::string text) {
  for (std::size_t at; (at = text.find("\n\n")) != std::string::npos;)
    text.replace(at, 2, ": ");
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

vekaudio::DialogHost::DialogHost(std::function<void()> closed)
    : VEKDialog(nullptr, "vekaudio", 0),
      dialog_(nullptr),
      question_(nullptr),
      listener_(0),
      noticesShown_(0),
      lastStreamError_(VEKAudioOK),
      closed_(std::move(closed)) {
  for (const char* name : kCloseNotifications) {
    AddAnalyseNotificationCB(
        nullptr, name, VEKCommandMethodCast(&DialogHost::cb_Close), nullptr);
  }
  listener_ = VEKDlgModel::AddChangeListener(
      [this](VEKDialog* window, const char* property) {
        if (std::strcmp(property, "notice") == 0) {
          ++noticesShown_;
          return;
        }
        if (window != dialog_ || dialog_ == nullptr ||
            std::strcmp(property, "destroyed") != 0)
          return;
        dialog_ = nullptr;
        if (window == question_) question_ = nullptr;
        if (closed_) closed_();
      });
}

vekaudio::DialogHost::~DialogHost() {
  // The listener captures this, so it must go before the members it uses do; a dialog destroyed
  // later with its parent therefore does not run the callback.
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
    dialog = OpenPlayer(path, error);
  } else if (command == "recorder") {
    // Only a file holds something to lose; anything else there makes the
    // recorder's own Create fail with its notice.
    const bool exists = VEKGetFileKind(path.c_str()) == VEKFileKind::Regular;
    dialog = exists ? AskToReplace(path) : OpenRecorder(path);
    if (dialog == nullptr) error = "out of memory";
  } else if (command == "properties") {
    dialog = OpenProperties(path, error);
  } else {
    error = "unknown dialog command: " + command;
  }
  if (dialog == nullptr) return nullptr;
  dialog_ = dialog;
  dialog->SetDocumentPath(VEKString(path.c_str()));  // named in its window
  dialog->SetVisibility(VEKShown);
  return dialog;
}

VEKDlgDialog* vekaudio::DialogHost::OpenPlayer(const std::string& path,
                                               std::string& error) {
  // Built as the facade builds it, keeping Open's answer: a player without
  // its file has nothing to offer.
  auto* player = new VEKMMediaAudioDialog(this, "Player", kPlayerStyle);
  if (player == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (player->Open(VEKString(path.c_str())) == 0) return player;
  // The stream's report is on its way to the dialog's notice: deliver it
  // now, before the player goes.
  const int before = noticesShown_;
  VEKMainLoop::ProcessPending();
  if (noticesShown_ == before) {
    // Nothing was reported (a lack of memory is only returned).
    error = Notify(VEKAudioOK, path);
  } else {
    const auto& notices = VEKDlgModel::GetNotices();
    error = notices.empty() ? std::string() : OneLine(notices.back().text);
  }
  if (VEKDlgModel::IsLiveWindow(player)) delete player;
  return nullptr;
}

VEKDlgDialog* vekaudio::DialogHost::OpenRecorder(const std::string& path) {
  auto* recorder = new VEKMMediaAudioDialog(this, "Recorder", kRecorderStyle);
  if (recorder != nullptr) {
    // Shown first, so that the attributes dialog opens over it.
    recorder->SetDocumentPath(VEKString(path.c_str()));
    recorder->SetVisibility(VEKShown);
    recorder->Create(VEKString(path.c_str()));
  }
  return recorder;
}

VEKDlgDialog* vekaudio::DialogHost::AskToReplace(const std::string& path) {
  auto* question = new VEKDlgDialog(this, "replace", kQuestionStyle);
  if (question == nullptr) return nullptr;
  // The window names the file beside this title.
  question->SetTitle(VEKUnicodeString("Replace the file?"));
  auto* text = new VEKDlgLabel(question, "text", 0);
  if (text != nullptr) {
    text->SetTitle(VEKUnicodeString(
        path +
        " already exists.\nA recording replaces what it holds. "
        "Replace it?"));
  }
  question_ = question;
  recorderPath_ = path;
  return question;
}

VEKDlgDialog* vekaudio::DialogHost::OpenProperties(const std::string& path,
                                                   std::string& error) {
  // No player is there to take the stream's report of a file it cannot
  // read: the host takes it for as long as the dialog is being built.
  lastStreamError_ = VEKAudioOK;
  VEKMMediaAudioStream::SetErrorHandler(&DialogHost::cb_StreamError, this);
  VEKDlgDialog* dialog =
      VEKAudio::GetFilePropertiesDialog(this, VEKUnicodeString(path));
  VEKMMediaAudioStream::ClearErrorHandlerIf(&DialogHost::cb_StreamError, this);
  if (dialog == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (!dialog->IsDestructionRequested()) return dialog;
  delete dialog;
  error = Notify(lastStreamError_, path);
  return nullptr;
}

std::string vekaudio::DialogHost::Notify(VEKAudioResult result,
                                         const std::string& path) {
  VEKUnicodeString title;
  VEKUnicodeString text;
  BuildAudioErrorNotice(result, VEKString(path.c_str()), title, text);
  auto* notice = new VEKDlgNotify(this, "error", kNoticeStyle);
  if (notice != nullptr) {
    notice->DisplayBlocked(text, title);
    if (VEKDlgModel::IsLiveWindow(notice)) delete notice;
  }
  return OneLine(text.str());
}

void vekaudio::DialogHost::cb_StreamError(VEKAudioResult result, void* data) {
  // Called on the main thread, inside the stream's Open.
  static_cast<DialogHost*>(data)->lastStreamError_ = result;
}

VEKDlgDialog* vekaudio::DialogHost::GetDialog() const { return dialog_; }

int vekaudio::DialogHost::GetNoticesShown() const { return noticesShown_; }

void vekaudio::DialogHost::cb_Close(VEKCommand* sender,
                                    VEKNotification* notification, void*) {
  if (dialog_ == nullptr || sender != dialog_) return;
  if (sender == question_ && notification != nullptr &&
      std::strcmp(notification->GetClassName(), "VEKDiaOKNotification") == 0) {
    // Replace: the recorder takes the question's place before it goes.
    VEKDlgDialog* question = question_;
    question_ = nullptr;
    dialog_ = OpenRecorder(recorderPath_);
    question->RequestDelayedDestruction();
    if (dialog_ == nullptr) {
      if (closed_) closed_();
      return;
    }
    return;
  }
  dialog_->RequestDelayedDestruction();
}
