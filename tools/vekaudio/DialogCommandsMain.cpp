// vekaudio-dialogs COMMAND FILE: the dialog commands of vekaudio (see
// DialogCommands.h), in a program of their own because they need the
// window toolkit. Exit status: 0 when the user closed the dialog, 1 when
// there was no dialog to show, 2 for a usage error or no display.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DialogCommandsHost.h"
#include "VEKQtView.h"

namespace {

const char* g_display = "";

// Qt gives up on a display it cannot reach with a fatal message and an
// abort; the user gets one line and an exit status instead.
void QuietUntilStarted(QtMsgType type, const QMessageLogContext&,
                       const QString&) {
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "vekaudio: cannot open a window on display \"%s\"\n",
               g_display);
  std::fflush(stderr);
  std::_Exit(2);
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      g_display = value;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vekaudio player|recorder|properties FILE\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (command != "player" && command != "recorder" && command != "properties") {
    std::fprintf(stderr, "vekaudio: unknown dialog command: %s\n", argv[1]);
    return 2;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "vekaudio: %s needs a desktop display, and DISPLAY is not "
                 "set\n",
                 command.c_str());
    return 2;
  }
  const QtMessageHandler previous = qInstallMessageHandler(&QuietUntilStarted);
  VEKQtView::PrepareApplication();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName("vekaudio");

  int status = 0;
  {
    VEKQtView view;
    vekaudio::DialogHost host([] { QCoreApplication::quit(); });
    std::string error;
    if (host.Open(command, path, error) == nullptr) {
      std::fprintf(stderr, "vekaudio: %s\n", error.c_str());
      status = 1;
    } else {
      QApplication::exec();
    }
  }
  return status;
}
