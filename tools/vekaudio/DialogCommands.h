// The dialog commands of vekaudio: "player FILE", "recorder FILE" and
// "properties FILE" open the library's dialogs in desktop windows.
//
// They live in the sibling program vekaudio-dialogs, installed beside
// vekaudio, so that vekaudio itself never loads the window toolkit: its
// other commands keep their small footprint. vekaudio hands a dialog command
// over to the sibling by replacing its own process with it (same process id,
// same exit status).
#pragma once

namespace vekaudio {

// Whether `name` is one of the dialog commands.
bool IsDialogCommand(const char* name);

// Runs `vekaudio-dialogs argv[0..argc)` in place of this process, argv[0]
// being the command name. Returns only on failure: an exit status (2) after
// one line on standard error saying why.
int RunDialogCommand(int argc, char** argv);

}  // namespace vekaudio
