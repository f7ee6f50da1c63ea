// What an application does around one of the library's dialogs: it gives
// the dialog a parent window, shows it, and destroys it when the user
// closes it. Shared by vekaudio-dialogs and its tests.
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
  // an unknown command, not a WAV file name, or a file the properties dialog
  // cannot read. (A player whose file does not open is shown: it tells the
  // user in its error notice.)
  VEKDlgDialog* Open(const std::string& command, const std::string& path,
                     std::string& error);
  // The open dialog; null once it is gone.
  VEKDlgDialog* GetDialog() const;

  void cb_Close(VEKCommand* sender, VEKNotification* notification, void* data);

 private:
  VEKDlgDialog* dialog_;
  int listener_;
  std::function<void()> closed_;
};

}  // namespace vekaudio
