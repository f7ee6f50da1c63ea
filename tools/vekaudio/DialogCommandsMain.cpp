// vekaudio-dialogs COMMAND FILE [Qt options]: the dialog commands of
// vekaudio (see DialogCommands.h), in a program of their own because they
// need the window toolkit. Exit status: 0 when the user closed the dialog,
// 1 after an error notice or when there was no dialog to show, 2 for a
// usage error or no display.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DialogCommands.h"
#include "DialogCommandsHost.h"
#include "VEKQtView.h"

namespace {

const char* g_display = "";
// What Qt says while it starts, shown once it has started: a display it
// cannot reach ends in one line of ours instead.
std::vector<std::string> g_startMessages;

// Qt gives up on a display it cannot reach with a fatal message and an
// abort; the user gets one line and an exit status instead. Its other
// messages (an unknown -style, say) wait until Qt has started.
void QuietUntilStarted(QtMsgType type, const QMessageLogContext&,
                       const QString& message) {
  if (type != QtFatalMsg) {
    g_startMessages.push_back(message.toStdString());
    return;
  }
  std::fprintf(stderr, "vekaudio: cannot open a window on display \"%s\"\n",
               g_display);
  std::fflush(stderr);
  std::_Exit(2);
}

bool HasDisplay(const std::vector<char*>& qtArgs) {
  for (std::size_t i = 0; i + 1 < qtArgs.size(); ++i) {
    if (std::strcmp(qtArgs[i], "-platform") == 0) {
      g_display = qtArgs[i + 1];
      return true;
    }
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      g_display = value;
      return true;
    }
  }
  return false;
}

int UsageError(const char* command, const char* what, const char* argument) {
  std::fprintf(stderr,
               "vekaudio %s: %s%s\nTry 'vekaudio %s --help' for more.\n",
               command, what, argument, command);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !vekaudio::IsDialogCommand(argv[1])) {
    if (argc >= 2)
      std::fprintf(stderr, "vekaudio: unknown dialog command: %s\n", argv[1]);
    std::fprintf(stderr,
                 "usage: vekaudio player|recorder|properties FILE [Qt "
                 "options]\n");
    return 2;
  }
  const char* command = argv[1];
  if (vekaudio::WantsDialogUsage(argc - 2, argv + 2)) {
    vekaudio::PrintDialogUsage(stdout, command);
    return 0;
  }
  if (argc < 3) return UsageError(command, "a FILE is needed", "");
  if (argv[2][0] == '-')
    return UsageError(command, "unknown option before FILE: ", argv[2]);
  const std::string path = argv[2];
  // The command's own arguments end with FILE; what follows is Qt's.
  std::vector<char*> qtArgs{argv[0]};
  for (int i = 3; i < argc; ++i) qtArgs.push_back(argv[i]);
  if (!HasDisplay(qtArgs)) {
    std::fprintf(stderr,
                 "vekaudio: %s needs a desktop display, and DISPLAY is not "
                 "set\n",
                 command);
    return 2;
  }
  qtArgs.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArgs.size()) - 1;
  const QtMessageHandler previous = qInstallMessageHandler(&QuietUntilStarted);
  VEKQtView::PrepareApplication();
  QApplication app(qtArgc, qtArgs.data());
  qInstallMessageHandler(previous);
  for (const std::string& message : g_startMessages)
    std::fprintf(stderr, "%s\n", message.c_str());
  // Qt takes out what it knows; anything left is no one's.
  if (qtArgc > 1)
    return UsageError(command, "unknown option after FILE: ", qtArgs[1]);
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
    // The user saw an error: the command did not do what was asked.
    if (host.GetNoticesShown() > 0) status = 1;
  }
  return status;
}
