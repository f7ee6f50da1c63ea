// The dialog commands of vekaudio: "player FILE", "recorder FILE" and
// "properties FILE" open the library's dialogs in desktop windows.
//
// They live in the sibling program vekaudio-dialogs, installed beside
// vekaudio, so that vekaudio itself never loads the window toolkit: its
// other commands keep their small footprint. vekaudio hands a dialog command
// over to the sibling by replacing its own process with it (same process id,
// same exit status). Both programs compile this file.
#pragma once

#include <cstdio>

namespace vekaudio {

// Whether `name` is one of the dialog commands.
bool IsDialogCommand(const char* name);

// Whether the command's arguments `argv[0..argc)` ask for its usage
// (--help or -h).
bool WantsDialogUsage(int argc, char** argv);
// The usage of dialog command `command`.
void PrintDialogUsage(std::FILE* out, const char* command);

// Runs `vekaudio-dialogs argv[0..argc)` in place of this process, argv[0]
// being the command name; `COMMAND --help` is answered here, sibling or not.
// Returns only when it does not hand over: 0 after the usage, or 2 after
// one line on standard error saying where it looked for the sibling and how
// to install it.
int RunDialogCommand(int argc, char** argv);

}  // namespace vekaudio
