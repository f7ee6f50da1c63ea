// vekaudio: plays, records and describes WAV files from a terminal through
// the audio library.
//
// A command is one entry of the table below and a function of its own file
// (declared in Commands.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#ifdef VEKAUDIO_DIALOG_COMMANDS
#include "DialogCommands.h"
#endif

namespace vekaudio {
namespace {

// One row of the dispatch table: main matches the first argument against `name`, PrintUsage prints
// `name` beside `summary`, and the value `run` returns becomes the exit code.
struct Command {
  const char* name;
  const char* summary;
  // Null for the dialog entries, which main hands to RunDialogCommand before it would call this.
  int (*run)(const Arguments& args);
};

const Command kCommands[] = {
    {"play", "play WAV files, one after another", RunPlay},
    {"record", "record into a WAV file", RunRecord},
    {"info", "describe WAV files", RunInfo},
    {"devices", "list the devices that --device accepts", RunDevices},
#ifdef VEKAUDIO_DIALOG_COMMANDS
    // Handed over to the dialog program (DialogCommands.h).
    {"player", "open the player dialog on a file in a window", nullptr},
    {"recorder", "open the recorder dialog in a window", nullptr},
    {"properties", "show a file's properties dialog in a window", nullptr},
#endif
};

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, so
// redirected output doesn't mix with error text.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: vekaudio COMMAND [options]\n"
               "       vekaudio COMMAND --help\n"
               "       vekaudio -h | --help\n"
               "       vekaudio -V | --version\n\nCommands:\n");
  // Rows come out in table order, names padded to 12 columns; a longer name would push its summary
  // out of line.
  for (const Command& c : kCommands)
    std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nA TIME (--from, --at, -d) is seconds or a clock time:\n"
               "90, 2.5, 1:30, 0:05.5, 1:00:00.\n"
               "-v on play and record prints the path the sound takes.\n");
}

}  // namespace
}  // namespace vekaudio

int main(int argc, char** argv) {
  using namespace vekaudio;
  // Must come before argv[1] is read into a string below.
  if (argc < 2) {
    std::fprintf(stderr, "vekaudio: a command is needed\n");
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (first == "--version" || first == "-V") {
    std::printf("vekaudio %s\n", VEKAUDIO_VERSION);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (first != c.name) continue;
#ifdef VEKAUDIO_DIALOG_COMMANDS
    // Passes the command name on as element 0: `vekaudio player a.wav` (argc 3) becomes a count of
    // 2 with "player", "a.wav".
    if (IsDialogCommand(c.name)) return RunDialogCommand(argc - 1, argv + 1);
#endif
    // A null `run` that gets here ends as an unknown command instead of a call through a null
    // pointer.
    if (c.run == nullptr) break;
    try {
      // Skips the program and command names; with argc 2 the range is empty.
      return c.run(Arguments(argv + 2, argv + argc));
    } catch (const UsageError& e) {
      std::fprintf(stderr,
                   "vekaudio %s: %s\nTry 'vekaudio %s --help' for more.\n",
                   c.name, e.what(), c.name);
      return kExitUsage;
    } catch (const std::exception& e) {
      // Failures other than usage errors get their own exit code and no hint about --help.
      std::fprintf(stderr, "vekaudio %s: %s\n", c.name, e.what());
      return kExitFailure;
    }
  }
  std::fprintf(stderr, "vekaudio: unknown command '%s'\n", first.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
