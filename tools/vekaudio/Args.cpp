/*
 * Turns a command's words into file names and option values by checking them against a
 * CommandSyntax table, and builds the help text from that same table. Parse walks the words once
 * from left to right and stores what it finds under each option's long name, where Has and Get
 * look it up. Values stay plain text at that stage; ParseTime and ParseCount turn them into
 * numbers later. Wrong input leaves as a UsageError.
 */
#include "Args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Terminal.h"

namespace vekaudio {
namespace {

// The pointer returned leads into syntax.options, so it holds only while that vector lives
// unchanged.
const OptionSpec* FindLong(const CommandSyntax& syntax,
                           const std::string& name) {
  for (const auto& o : syntax.options)
    if (name == o.longName) return &o;
  return nullptr;
}

const OptionSpec* FindShort(const CommandSyntax& syntax, char name) {
  // The test for 0 keeps options without a short form from matching.
  for (const auto& o : syntax.options)
    if (o.shortName != 0 && o.shortName == name) return &o;
  return nullptr;
}

}  // namespace

bool ParsedArgs::Has(const std::string& longName) const {
  return given_.count(longName) != 0;
}

// A flag that was given yields an empty string, not nullopt.
std::optional<std::string> ParsedArgs::Get(const std::string& longName) const {
  auto it = given_.find(longName);
  if (it == given_.end()) return std::nullopt;
  return it->second;
}

ParsedArgs Parse(const CommandSyntax& syntax,
                 const std::vector<std::string>& args) {
  ParsedArgs out;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty word are shorter than two characters and so count as files.
    if (onlyFiles || a.size() < 2 || a[0] != '-') {
      out.files.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    // Help takes effect where it stands: a mistake in an earlier word still throws first, while
    // later words and the file count go unchecked.
    if (a == "--help" || a == "-h") {
      std::fputs(HelpText(syntax).c_str(), stdout);
      out.helpShown = true;
      return out;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown;  // the option as the user wrote it, for messages
    if (a[1] == '-') {
      // For "--rate=8000" eq is 6, so the name is the 4 characters from index 2 and the value is
      // "8000". "--rate=" gives an empty value, which still counts as given.
      const std::size_t eq = a.find('=');
      const std::string name =
          a.substr(2, eq == std::string::npos ? eq : eq - 2);
      if (eq != std::string::npos) inlineValue = a.substr(eq + 1);
      shown = "--" + name;
      spec = FindLong(syntax, name);
    } else {
      shown = a.substr(0, 2);
      spec = FindShort(syntax, a[1]);
      // Everything after the letter is the value, so short flags cannot be bundled: "-ab" with a
      // flag "a" is refused below.
      if (a.size() > 2) inlineValue = a.substr(2);
    }
    if (spec == nullptr) throw UsageError("unknown option '" + shown + "'");
    if (spec->valueName == nullptr) {
      if (inlineValue)
        throw UsageError("option '" + shown + "' takes no value");
      out.given_[spec->longName] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size())
        throw UsageError("option '" + shown + "' needs a value (" +
                         spec->valueName + ")");
      // The next word is taken whatever it starts with, so "-5" or even "--" can be a value.
      inlineValue = args[++i];
    }
    // A repeated option overwrites the earlier value, in either form.
    out.given_[spec->longName] = *inlineValue;
  }
  if (out.files.size() < syntax.minFiles)
    throw UsageError(syntax.minFiles == 1 ? "a file is needed"
                                          : "more files are needed");
  if (out.files.size() > syntax.maxFiles)
    throw UsageError("too many files: '" + out.files[syntax.maxFiles] + "'");
  return out;
}

std::string HelpText(const CommandSyntax& syntax) {
  std::string text = "Usage: vekaudio ";
  text += syntax.command;
  text += ' ';
  text += syntax.usage;
  text += "\n\n";
  text += syntax.description;
  text += "\nOptions:\n";
  for (const auto& o : syntax.options) {
    std::string left = "  ";
    left += o.shortName ? std::string("-") + o.shortName + ", " : "    ";
    left += "--";
    left += o.longName;
    if (o.valueName) {
      left += ' ';
      left += o.valueName;
    }
    // Help starts at column 28; a left part of 28 or more characters pushes it to the next line.
    if (left.size() < 28)
      left.resize(28, ' ');
    else
      left += "\n" + std::string(28, ' ');
    text += left + o.help + "\n";
  }
  text += "  -h, --help                show this help\n";
  if (*PlatformHelpNote() != '\0')
    text += std::string("\n") + PlatformHelpNote();
  return text;
}

double ParseTime(const std::string& option, const std::string& text) {
  // Up to three fields of digits split by ':'; only the last may have a
  // decimal part. Signs, exponents, "inf" and hexadecimal are refused.
  double total = 0;
  bool valid = !text.empty();
  std::size_t start = 0;
  for (int field = 0; valid; ++field) {
    const std::size_t colon = text.find(':', start);
    const bool last = colon == std::string::npos;
    const std::string part =
        text.substr(start, last ? std::string::npos : colon - start);
    // A second point stays in the decimals, where the digit check refuses it.
    const std::size_t point = part.find('.');
    const std::string whole = part.substr(0, point);
    const std::string decimals =
        point == std::string::npos ? "" : part.substr(point + 1);
    // ".5" and "5." as strtod reads them, but not "." alone.
    valid = field < 3 && (!whole.empty() || !decimals.empty()) &&
            whole.size() <= 12 &&
            whole.find_first_not_of("0123456789") == std::string::npos &&
            decimals.find_first_not_of("0123456789") == std::string::npos &&
            (last || point == std::string::npos) &&
            // Minutes and seconds after the first field are two digits' worth.
            (field == 0 ||
             (!whole.empty() && whole.size() <= 2 && std::stoi(whole) < 60));
    // The checks short-circuit in order, so stoi sees just one or two digits and cannot throw.
    if (!valid) break;
    // Each further field shifts the sum by 60: "1:02:03.5" goes 1, 62, 3723.5.
    total = total * 60 + std::strtod(part.c_str(), nullptr);
    if (last) break;
    start = colon + 1;
  }
  if (!valid || !std::isfinite(total))
    throw UsageError("--" + option + ": '" + text +
                     "' is not a time (seconds such as 90 or 2.5, or a clock "
                     "time M:SS or H:MM:SS such as 1:30 or 1:00:00.5)");
  return total;
}

std::uint32_t ParseCount(const std::string& option, const std::string& text,
                         std::uint32_t min, std::uint32_t max) {
  // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow strtoull; 9999999999
  // passes here and fails against max.
  const bool digits = !text.empty() && text.size() <= 10 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long long v =
      digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || v < min || v > max)
    throw UsageError("--" + option + ": '" + text +
                     "' is not a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  return static_cast<std::uint32_t>(v);
}

}  // namespace vekaudio
