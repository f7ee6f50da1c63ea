// Command-line parsing shared by the commands: options in the forms people
// type (--name value, --name=value, -X value, -Xvalue), --help on every
// command, and the checks on numbers that a usage error reports before any
// file is touched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vekaudio {

// A mistake in the command line; main prints it with a hint at --help and
// exits 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 for none
  const char* valueName;  // null for a flag
  const char* help;
};

struct CommandSyntax {
  const char* command;      // "play"
  const char* usage;        // "FILE [options]"
  const char* description;  // paragraphs printed under the usage line
  std::vector<OptionSpec> options;
  std::size_t minFiles;
  std::size_t maxFiles;  // SIZE_MAX for no limit
};

class ParsedArgs {
 public:
  bool helpShown = false;  // --help was given and printed; run nothing
  std::vector<std::string> files;

  bool Has(const std::string& longName) const;
  // The value of an option that takes one; nullopt when it was not given.
  std::optional<std::string> Get(const std::string& longName) const;

 private:
  friend ParsedArgs Parse(const CommandSyntax&,
                          const std::vector<std::string>&);
  std::map<std::string, std::string> given_;
};

// Parses `args` (the words after the command's name). Prints the help and
// sets helpShown on --help or -h. Throws UsageError for an unknown option, a
// missing value, or a file count outside the syntax's limits.
ParsedArgs Parse(const CommandSyntax& syntax,
                 const std::vector<std::string>& args);

// The help text of a command, as --help prints it.
std::string HelpText(const CommandSyntax& syntax);

// A time, as every option that takes one reads it: seconds ("90", "2.5") or
// a clock time ("1:30", "0:05.5", "1:00:00"; minutes and seconds after the
// first field below 60, the last field may have decimals). Returns seconds.
// Throws UsageError naming the option otherwise ("-1", "1e9", "1:75", "").
double ParseTime(const std::string& option, const std::string& text);

// A decimal whole number from `min` to `max`. Throws UsageError naming the
// option otherwise.
std::uint32_t ParseCount(const std::string& option, const std::string& text,
                         std::uint32_t min, std::uint32_t max);

}  // namespace vekaudio
