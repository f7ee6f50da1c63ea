/*
 * Recognises the dialog commands, prints their usage, and starts the program that shows the
 * dialogs. RunDialogCommand answers a help request first, so usage needs neither the sibling nor a
 * display. Otherwise it finds the running program's directory, builds the sibling's path and
 * argument list from it, and calls execv. Code after that call runs only when the start failed.
 */
#include "DialogCommands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A name added here also needs its own text in PrintDialogUsage, which describes any name but
// player and recorder as properties, and a branch in DialogHost::Open.
constexpr const char* kCommands[] = {"player", "recorder", "properties"};
constexpr char kSibling[] = "vekaudio-dialogs";

// The directory of the running program, from the kernel, not from argv[0]
// (which a caller may set to anything).
std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating null, so the string below is built from the returned length.
  const ssize_t n =
      readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool vekaudio::IsDialogCommand(const char* name) {
  if (name == nullptr) return false;
  for (const char* command : kCommands) {
    if (std::strcmp(name, command) == 0) return true;
  }
  return false;
}

bool vekaudio::WantsDialogUsage(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    // Arguments after FILE count too: "player a.wav -h" prints the usage and opens nothing.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return true;
  }
  return false;
}

void vekaudio::PrintDialogUsage(std::FILE* out, const char* command) {
  const std::string name = command;
  const char* what =
      name == "player"
          ? "Opens the player dialog on FILE in a window: Play, Pause, Stop\n"
            "and the position slider; OK or Cancel closes it."
      : name == "recorder"
          ? "Opens the recorder dialog for a new recording into FILE: first\n"
            "the recording format, then Record, Pause and Stop. An existing\n"
            "FILE is replaced only after you confirm it."
          : "Shows the properties dialog of FILE in a window: name, folder,\n"
            "access, date, type, size, length and format.";
  std::fprintf(out,
               "Usage: vekaudio %s FILE.wav [Qt options]\n\n%s\n\n"
               "Qt options after FILE go to the window toolkit, for instance\n"
               "-reverse, -style NAME or -platform NAME.\n\n"
               "Exit status: 0 when the window was closed; 1 after an error\n"
               "notice, or when there was nothing to show; 2 for a usage\n"
               "error or without a display.\n",
               command, what);
}

int vekaudio::RunDialogCommand(int argc, char** argv) {
  if (WantsDialogUsage(argc - 1, argv + 1)) {
    PrintDialogUsage(stdout, argv[0]);
    return 0;
  }
  const std::string directory = ProgramDirectory();
  if (directory.empty()) {
    std::fprintf(stderr, "vekaudio: cannot find its own program directory\n");
    return 2;
  }
  const std::string sibling = directory + "/" + kSibling;
  std::vector<char*> args;
  args.push_back(const_cast<char*>(sibling.c_str()));
  // For "player a.wav" the list becomes the sibling's path, "player", "a.wav", null, so the
  // sibling finds the command at argv[1].
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(sibling.c_str(), args.data());
  // Nothing may come between execv and this report that could change errno, which holds the
  // reason.
  std::fprintf(stderr,
               "vekaudio: %s needs the program %s beside vekaudio; looked for "
               "%s: %s. Install it beside vekaudio: cmake --install BUILD-DIR "
               "installs both, or copy BUILD-DIR/bin/%s into %s\n",
               argv[0], kSibling, sibling.c_str(), std::strerror(errno),
               kSibling, directory.c_str());
  return 2;
}
