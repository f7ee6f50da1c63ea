// vekaudio devices: the sound server's sinks and sources, then the ALSA
// PCMs that --device accepts, as ALSA lists them, with the ones the default
// device opens now marked.
#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#include "vekwin32/WaveDevice.h"

namespace vekaudio {
namespace {

const CommandSyntax kDevices = {
    "devices",
    "[options]",
    "Lists the sound server's sinks and sources, when a server answers, and\n"
    "the ALSA PCMs, all of which --device of play and record accepts, each\n"
    "with its description and whether it plays, records or both. A '*' marks\n"
    "the server's sink and source that the default device opens (its default\n"
    "ones, or the one --device names), and the PCM that it opens through\n"
    "ALSA. A name that is neither a server's device nor a PCM is an error.\n",
    {
        {"device", 'D', "NAME",
         "mark this sink, source or PCM as the default (as --device would)"},
    },
    0,
    0};

// A name line, then its description indented below it, line by line.
void PrintDevice(bool marked, const std::string& name, const char* use,
                 const std::string& description) {
  std::printf("%s %s%s%s%s\n", marked ? "*" : " ", name.c_str(),
              *use ? "  (" : "", use, *use ? ")" : "");
  // ALSA's descriptions hold line breaks; each line is indented, as
  // aplay -L shows them.
  std::string::size_type start = 0;
  while (start < description.size()) {
    auto end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::printf("    %s\n", description.substr(start, end - start).c_str());
    start = end + 1;
  }
}

}  // namespace

int RunDevices(const Arguments& args) {
  const ParsedArgs parsed = Parse(kDevices, args);
  if (parsed.helpShown) return kExitOk;
  const std::string named = parsed.Get("device").value_or("");
  const bool server = SelectDevice(named);
  const auto pcms = vekwin32::ListWaveDevices();
  // Only a name that ALSA neither lists nor opens comes out doing nothing.
  for (const auto& d : pcms)
    if (!named.empty() && !server && d.isDefault && !d.playback && !d.capture) {
      std::fprintf(stderr, "vekaudio: unknown device '%s'\n", named.c_str());
      return kExitFailure;
    }
  const auto serverDevices = vekwin32::ListServerDevices(nullptr);
  if (!serverDevices.empty()) {
    std::printf("Sound server sinks and sources:\n");
    for (const auto& d : serverDevices)
      PrintDevice(server ? d.name == named : named.empty() && d.isDefault,
                  d.name, d.sink ? "sink, playback" : "source, capture",
                  d.description);
    std::printf("ALSA PCMs:\n");
  }
  for (const auto& d : pcms) {
    const char* use = d.playback && d.capture ? "playback, capture"
                      : d.playback            ? "playback"
                      : d.capture             ? "capture"
                                              : "";
    PrintDevice(d.isDefault, d.name, use, d.description);
  }
  return kExitOk;
}

}  // namespace vekaudio
