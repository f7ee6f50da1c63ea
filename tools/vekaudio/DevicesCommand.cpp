// vekaudio devices: the ALSA PCMs that --device accepts, as ALSA lists
// them, with the ones the default device opens now marked.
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
    "Lists the ALSA PCMs that --device of play and record accepts, each with\n"
    "its description and whether it plays, records or both. A '*' marks the\n"
    "PCM that the default device opens now.\n",
    {
        {"device", 'D', "PCM",
         "mark this PCM as the default (as --device would)"},
    },
    0,
    0};

}  // namespace

int RunDevices(const Arguments& args) {
  const ParsedArgs parsed = Parse(kDevices, args);
  if (parsed.helpShown) return kExitOk;
  if (auto v = parsed.Get("device")) SelectDevice(*v);
  for (const auto& d : vekwin32::ListWaveDevices()) {
    const char* use = d.playback && d.capture ? "playback, capture"
                      : d.playback            ? "playback"
                      : d.capture             ? "capture"
                                              : "";
    std::printf("%s %s%s%s%s\n", d.isDefault ? "*" : " ", d.name.c_str(),
                *use ? "  (" : "", use, *use ? ")" : "");
    // ALSA's descriptions hold line breaks; each line is indented, as
    // aplay -L shows them.
    std::string::size_type start = 0;
    while (start < d.description.size()) {
      auto end = d.description.find('\n', start);
      if (end == std::string::npos) end = d.description.size();
      std::printf("    %s\n", d.description.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
  return kExitOk;
}

}  // namespace vekaudio
