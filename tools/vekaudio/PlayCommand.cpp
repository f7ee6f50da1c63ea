// vekaudio play FILE: plays to the end of the file (or, looped, until
// stopped), with a progress line and keys on a terminal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#include "Terminal.h"
#include "VEKMMediaAudioStream.h"

namespace vekaudio {
namespace {

const CommandSyntax kPlay = {
    "play",
    "FILE [options]",
    "Plays a PCM WAV file through the default output device and ends at the\n"
    "end of the file. On a terminal it shows a progress line and takes keys:\n"
    "space pauses and resumes, left and right arrows seek 5 seconds, q quits.\n"
    "Ctrl-C or SIGTERM stops the playback and exits with 128 + the signal.\n",
    {
        {"loop", 'l', nullptr, "start again at the end, until stopped"},
        {"from", 0, "SECONDS", "start at this time in the file"},
        {"device", 'D', "PCM", "play through this ALSA PCM (see 'devices')"},
        {"quiet", 'q', nullptr, "no progress line"},
    },
    1,
    1};

constexpr double kSeekSeconds = 5.0;
// The line shows whole seconds. Each report costs the process about as
// much as a tenth of a second of playback (timer, position query, two
// thread wake-ups), so one a second keeps the display's share small; keys
// redraw at once.
constexpr unsigned kReportPeriodMs = 1000;

class ProgressLine {
 public:
  ProgressLine(const VEKMMediaAudioStream& stream)
      : length_(stream.GetTimeLength()), format_(FormatLine(stream)) {}

  void Show(double seconds, bool paused) {
    // To the nearest second: the reports come about a second apart, near
    // whole seconds of playing but a little before or after them, and
    // cutting the fraction off would then show a second twice and skip the
    // next.
    std::string head = FormatClock(std::round(seconds), false) + " / " +
                       FormatClock(std::round(length_), false);
    std::string tail = " " + format_ + (paused ? "  [paused]" : "");
    const int columns = TerminalColumns() - 1;  // the last column wraps
    const int barWidth =
        columns - static_cast<int>(head.size() + tail.size()) - 3;
    std::string line = head;
    if (barWidth >= 10) {
      const double share = length_ > 0 ? seconds / length_ : 0;
      int done = static_cast<int>(share * barWidth);
      if (done < 0) done = 0;
      if (done > barWidth) done = barWidth;
      line += " [" + std::string(static_cast<std::size_t>(done), '#') +
              std::string(static_cast<std::size_t>(barWidth - done), '-') + "]";
    }
    line += tail;
    if (static_cast<int>(line.size()) > columns && columns > 0)
      line.resize(static_cast<std::size_t>(columns));
    if (line == shown_) return;
    ShowStatusLine(line);
    shown_ = line;
  }

  bool Shown() const { return !shown_.empty(); }

 private:
  double length_;
  std::string format_;
  std::string shown_;
};

}  // namespace

int RunPlay(const Arguments& args) {
  const ParsedArgs parsed = Parse(kPlay, args);
  if (parsed.helpShown) return kExitOk;
  const std::string& file = parsed.files[0];
  double from = 0;
  if (auto v = parsed.Get("from")) from = ParseSeconds("from", *v);
  if (auto v = parsed.Get("device")) SelectDevice(*v);
  const bool looped = parsed.Has("loop");

  // Declared in this order so that the stream, whose closing still reports
  // its position, goes before the road its reports take.
  EventLoop loop;
  StreamEvents events;
  VEKMMediaAudioStream stream;

  VEKAudioResult rc = stream.Open(VEKString(file));
  if (rc != VEKAudioOK) return ReportFileFailure(file, rc);
  const double length = stream.GetTimeLength();
  if (from > length) {
    char end[32];
    std::snprintf(end, sizeof end, "%.3f", length);
    throw UsageError("--from " + parsed.Get("from").value() +
                     ": past the end of '" + file + "' (" + end + " s)");
  }
  if (from > 0) {
    rc = stream.SetTimeOffset(from);
    if (rc != VEKAudioOK) return ReportFailure(file, rc);
  }

  const bool display = OutputIsTerminal() && !parsed.Has("quiet");
  ProgressLine progress(stream);
  bool paused = false;
  if (display) {
    events.Attach(stream, kReportPeriodMs, [&](double seconds, std::uint32_t) {
      progress.Show(seconds, paused);
    });
  } else {
    events.Attach(stream, 0, nullptr);
  }
  loop.WatchKeys();

  rc = looped ? stream.PlayLooped() : stream.Play();
  if (rc != VEKAudioOK) return ReportFailure(file, rc);
  if (display) progress.Show(from, false);

  int status = kExitOk;
  for (;;) {
    loop.Wait(events.Ended() ? 0 : -1);
    if (loop.Signal() != 0) {
      stream.Stop();
      status = 128 + loop.Signal();
      break;
    }
    if (events.Failure() != VEKAudioOK) {
      // The worker reports before it has ended; Stop waits for it.
      stream.Stop();
      if (progress.Shown()) EndStatusLine();
      return ReportFailure(file, events.Failure());
    }
    if (events.Ended()) break;
    bool quit = false;
    for (Key key : loop.TakeKeys()) {
      rc = VEKAudioOK;
      if (key == Key::Quit) {
        quit = true;
        break;
      }
      if (key == Key::Space) {
        rc = paused ? stream.Resume() : stream.Pause();
        if (rc == VEKAudioOK)
          paused = !paused;
        else if (rc == VEKAudioNothingRunning)
          rc = VEKAudioOK;  // just ended
      } else if (key == Key::Left || key == Key::Right) {
        double to = stream.GetTimeOffset() +
                    (key == Key::Right ? kSeekSeconds : -kSeekSeconds);
        if (to < 0) to = 0;
        if (to > length) to = length;
        rc = stream.SetTimeOffset(to);
        if (rc == VEKAudioNothingRunning) rc = VEKAudioOK;  // just ended
      }
      if (rc != VEKAudioOK) {
        if (progress.Shown()) EndStatusLine();
        return ReportFailure(file, rc);
      }
      if (display) progress.Show(stream.GetTimeOffset(), paused);
    }
    if (quit) {
      stream.Stop();
      break;
    }
  }
  if (progress.Shown()) {
    if (events.Ended()) progress.Show(length, false);
    EndStatusLine();
  }
  stream.Close();
  return status;
}

}  // namespace vekaudio
