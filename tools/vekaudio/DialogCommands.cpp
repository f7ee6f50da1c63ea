/*
 * Recognises the dialog commands and hands them to a sibling program in the same directory.
 * RunDialogCommand finds that directory, builds the argument list and replaces the process, so it
 * comes back only when something failed.
 */
#include "DialogCommands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kCommands[] = {"player", "recorder", "properties"};
constexpr const char kSibling[] = "vekaudio-dialogs";

// The directory of the running program, from the kernel, not from argv[0]
// (which a caller may set to anything).
std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the string is built from the returned length.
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

int vekaudio::RunDialogCommand(int argc, char** argv) {
  const std::string directory = ProgramDirectory();
  if (directory.empty()) {
    std::fprintf(stderr, "vekaudio: cannot find its own program directory\n");
    return 2;
  }
  const std::string sibling = directory + "/" + kSibling;
  std::vector<char*> args;
  // The list holds bare pointers, so sibling must stay alive and unchanged until execv; the
  // closing null marks the end.
  args.push_back(const_cast<char*>(sibling.c_str()));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(sibling.c_str(), args.data());
  // Reached only when execv failed, with errno still telling why.
  std::fprintf(stderr, "vekaudio: the dialog commands need %s: %s\n",
               sibling.c_str(), std::strerror(errno));
  return 2;
}
