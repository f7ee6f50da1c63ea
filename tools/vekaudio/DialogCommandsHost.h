// What an application does around one of the library's dialogs: it gives
// the dialog a parent window, shows it, tells the user of a file it cannot
// show, and destroys the dialog when the user closes it. Shared by
// vekaudio-dialogs and its tests.
//
// The host is a plain, never-drawn window; the dialog is its child, so the
// dialog's notifications that the dialog does not handle itself (OK,
// Cancel, Close, the window manager's close) reach the host, which asks for
// the dialog's delayed destruction. Destroying the dialog ends its audio and
// completes the header of a recording.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>

#include "VEKDialog.h"
#include "VEKMMediaAudioResult.h"

class VEKDlgDialog;
class VEKNotification;

namespace vekaudio {

class DialogHost : public VEKDialog {
 public:
  // `closed` runs once the dialog has been destroyed.
  explicit DialogHost(std::function<void()> closed);
  ~DialogHost() override;

  // Opens "player", "recorder" or "properties" on `path` and shows it.
  // Null with a one-line reason in `error` when there is no dialog to show:
  // an unknown command, not a WAV file name, or a file that the player
  // cannot open or the properties cannot read. The user has then been told
  // in an error notice naming the file (it blocks until dismissed), and no
  // empty window stays behind. For an existing file the recorder first asks
  // in a dialog named "replace" whether to replace it; Cancel there closes
  // everything and leaves the file as it was.
  VEKDlgDialog* Open(const std::string& command, const std::string& path,
                     std::string& error);
  // The open dialog (the question before a recorder); null once it is gone.
  VEKDlgDialog* GetDialog() const;
  // How many error notices the user has been shown since construction, the
  // dialog's own included.
  int GetNoticesShown() const;

  void cb_Close(VEKCommand* sender, VEKNotification* notification, void* data);

 private:
  VEKDlgDialog* OpenPlayer(const std::string& path, std::string& error);
  VEKDlgDialog* OpenRecorder(const std::string& path);
  VEKDlgDialog* AskToReplace(const std::string& path);
  VEKDlgDialog* OpenProperties(const std::string& path, std::string& error);
  // Shows the notice of `result` about `path` (blocking until dismissed)
  // and gives its text on one line.
  std::string Notify(VEKAudioResult result, const std::string& path);
  static void cb_StreamError(VEKAudioResult result, void* data);

  VEKDlgDialog* dialog_;
  VEKDlgDialog* question_;
  std::string recorderPath_;
  int listener_;
  int noticesShown_;
  VEKAudioResult lastStreamError_;
  std::function<void()> closed_;
};

}  // namespace vekaudio
