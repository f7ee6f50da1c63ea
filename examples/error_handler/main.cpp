// The error handler: one per process, called on the thread where a failure
// happens with the code that the failing call also returns, so that the
// user hears of it; GetErrorMessage gives the text to show. Failures that
// are the program's own mistake (Pause with nothing running) are only
// returned.
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "VEKMMediaAudioStream.h"

namespace {

struct Report {
  VEKAudioResult code;
  std::thread::id thread;
};

void OnError(VEKAudioResult code, void* data) {
  static_cast<std::vector<Report>*>(data)->push_back(
      {code, std::this_thread::get_id()});
}

}  // namespace

int main() {
  std::vector<Report> reports;
  VEKMMediaAudioStream::SetErrorHandler(&OnError, &reports);
  std::ofstream("notes.wav") << "plain text, not a RIFF file\n";

  VEKMMediaAudioStream stream;
  struct Case {
    const char* what;
    VEKAudioResult (*call)(VEKMMediaAudioStream&);
    VEKAudioResult expected;
    bool reported;
  };
  const Case cases[] = {
      {"open a missing file",
       [](VEKMMediaAudioStream& s) { return s.Open("missing.wav"); },
       VEKAudioFileOpenFailure, true},
      {"open a text file",
       [](VEKMMediaAudioStream& s) { return s.Open("notes.wav"); },
       VEKAudioNotAWavFile, true},
      {"create in a missing folder",
       [](VEKMMediaAudioStream& s) {
         return s.Create("no/such/folder/new.wav", 22050, 16, 1);
       },
       VEKAudioFileCreateFailure, true},
      {"pause with no file", [](VEKMMediaAudioStream& s) { return s.Pause(); },
       VEKAudioNoFileOpen, false},
  };
  bool ok = true;
  for (const Case& c : cases) {
    reports.clear();
    const VEKAudioResult rc = c.call(stream);
    const bool reported = reports.size() == 1 && reports[0].code == rc &&
                          reports[0].thread == std::this_thread::get_id();
    std::printf("%-28s -> %2d %s%s\n", c.what, static_cast<int>(rc),
                reported ? "(handler) " : "",
                VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    ok = ok && rc == c.expected && reported == c.reported &&
         (reports.empty() || reported);
  }
  VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
  return ok ? 0 : 1;
}
