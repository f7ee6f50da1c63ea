// vekaudio play FILE: plays to the end of the file (or, looped, until
// stopped), with a progress line and keys on a terminal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#include "Terminal.h"
#include "VEKMMediaAudioStream.h"

namespace vekaudio {
namespace {

const CommandSyntax kPlay = {
    "play",
    "FILE... [options]",
    "Plays PCM WAV files through the default output device, one after\n"
    "another, and ends at the end of the last. On a terminal it shows a\n"
    "progress line (naming the file when there are several) and takes keys:\n"
    "space pauses and resumes, left and right arrows seek 5 seconds, q quits.\n"
    "Ctrl-Z hands the terminal back until fg. Ctrl-C, SIGTERM, SIGHUP,\n"
    "SIGQUIT, SIGPIPE, SIGUSR1 or SIGALRM stops the playback and exits with\n"
    "128 + the signal. A file that cannot be played is reported and skipped;\n"
    "the exit status is then 1, after the other files have played.\n"
    "\n"
    "A TIME is seconds (90, 2.5) or a clock time (1:30, 0:05.5, 1:00:00).\n"
    "FILE - reads a WAV file from standard input, forward only: --from\n"
    "skips ahead, --loop is refused, and a header without sizes plays to\n"
    "the end of the input.\n",
    {
        {"loop", 'l', nullptr,
         "start again at the end (of the list), until stopped"},
        {"from", 0, "TIME", "start each file at this time"},
        {"device", 'D', "NAME",
         "play through this server sink or ALSA PCM (see 'devices')"},
        {"quiet", 'q', nullptr, "no progress line"},
        {"verbose", 'v', nullptr,
         "print the sound's path: device, format, buffer"},
    },
    1,
    SIZE_MAX};

constexpr double kSeekSeconds = 5.0;
// The line shows whole seconds. Each report costs the process about as
// much as a tenth of a second of playback (timer, position query, two
// thread wake-ups), so one a second keeps the display's share small; keys
// redraw at once.
constexpr unsigned kReportPeriodMs = 1000;

class ProgressLine {
 public:
  // `name`: shown first, or nothing when empty.
  ProgressLine(const VEKMMediaAudioStream& stream, std::string name)
      : length_(stream.IsLengthKnown() ? stream.GetTimeLength() : -1),
        name_(std::move(name)),
        format_(FormatLine(stream)) {}

  void Show(double seconds, bool paused) {
    // To the nearest second: the reports come about a second apart, near
    // whole seconds of playing but a little before or after them, and
    // cutting the fraction off would then show a second twice and skip the
    // next.
    const std::string clock =
        FormatClock(std::round(seconds), false) + " / " +
        (length_ < 0 ? std::string("?")
                     : FormatClock(std::round(length_), false));
    const int columns = TerminalColumns() - 1;  // the last column wraps
    // What gives way on a narrow terminal: the bar, then the format, then
    // the name; the times and the state always stay whole.
    std::vector<LinePiece> pieces;
    if (!name_.empty()) pieces.push_back({name_ + "  ", 2});
    pieces.push_back({clock, 0});
    const std::size_t fixed = (name_.empty() ? 0 : name_.size() + 2) +
                              clock.size() + 1 + format_.size() +
                              (paused ? 10 : 0);
    const int barWidth = columns - static_cast<int>(fixed) - 3;
    if (barWidth >= 10 && length_ >= 0) {
      const double share = length_ > 0 ? seconds / length_ : 0;
      int done = static_cast<int>(share * barWidth);
      if (done < 0) done = 0;
      if (done > barWidth) done = barWidth;
      pieces.push_back(
          {" [" + std::string(static_cast<std::size_t>(done), '#') +
               std::string(static_cast<std::size_t>(barWidth - done), '-') +
               "]",
           3});
    }
    pieces.push_back({" " + format_, 1});
    if (paused) pieces.push_back({"  [paused]", 0});
    const std::string line = FitLine(pieces, columns);
    if (line == shown_) return;
    ShowStatusLine(line);
    shown_ = line;
  }

  // The next Show draws even an unchanged line (the terminal was away).
  void Invalidate() { shown_.clear(); }
  bool Shown() const { return !shown_.empty(); }

 private:
  double length_;
  std::string name_;
  std::string format_;
  std::string shown_;
};

// How one file's playback ended.
enum class Outcome { Ended, Quit, Signalled, Failed };

struct PlayOptions {
  double from = 0;
  std::string fromText;  // as given, for messages
  bool inList = false;   // one of several files
  bool loopOne = false;  // loop a single file within the stream, gaplessly
  bool display = false;
  bool verbose = false;
};

// Plays `file` to its end or until a key, a signal or a failure stops it.
// `name` names it on the progress line ("" for none). Reports its own
// failures on standard error; a --from past the end of a file played on
// its own is a UsageError.
Outcome PlayFile(EventLoop& loop, StreamEvents& events, const std::string& file,
                 const std::string& name, const PlayOptions& options) {
  VEKMMediaAudioStream stream;

  const std::string label = FileLabel(file);
  VEKAudioResult rc = OpenFile(stream, file);
  if (rc != VEKAudioOK) {
    ReportFileFailure(label, rc);
    return Outcome::Failed;
  }
  const double length = stream.GetTimeLength();
  if (options.from > length && stream.IsLengthKnown()) {
    char end[32];
    std::snprintf(end, sizeof end, "%.3f", length);
    const std::string why = "--from " + options.fromText +
                            ": past the end of '" + file + "' (" + end + " s)";
    // Of one file, the command line asks the impossible; in a list, this
    // file is skipped as one that cannot be played.
    if (!options.inList) throw UsageError(why);
    std::fprintf(stderr, "vekaudio play: %s\n", why.c_str());
    return Outcome::Failed;
  }
  auto fail = [&](VEKAudioResult code, bool lineShown) {
    if (lineShown) EndStatusLine();
    ReportDeviceFailure(label, code);
    return Outcome::Failed;
  };
  if (options.from > 0) {
    rc = stream.SetTimeOffset(options.from);
    if (rc != VEKAudioOK) return fail(rc, false);
  }

  ProgressLine progress(stream, name);
  bool paused = false;
  if (options.display) {
    events.Attach(stream, kReportPeriodMs, [&](double seconds, std::uint32_t) {
      progress.Show(seconds, paused);
    });
  } else {
    events.Attach(stream, 0, nullptr);
  }
  loop.WatchKeys();

  rc = options.loopOne ? stream.PlayLooped() : stream.Play();
  if (rc != VEKAudioOK) return fail(rc, false);
  if (options.verbose) ShowSoundPath(file, true);
  if (options.display) progress.Show(options.from, false);

  Outcome outcome = Outcome::Ended;
  for (;;) {
    loop.Wait(events.Ended() ? 0 : -1);
    if (loop.Signal() != 0) {
      stream.Stop();
      outcome = Outcome::Signalled;
      break;
    }
    if (events.Failure() != VEKAudioOK) {
      // The worker reports before it has ended; Stop waits for it.
      stream.Stop();
      return fail(events.Failure(), progress.Shown());
    }
    if (events.Ended()) break;
    if (loop.TakeContinued() && options.display) {
      progress.Invalidate();
      progress.Show(stream.GetTimeOffset(), paused);
    }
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
      if (rc != VEKAudioOK) return fail(rc, progress.Shown());
      if (options.display) progress.Show(stream.GetTimeOffset(), paused);
    }
    if (quit) {
      stream.Stop();
      outcome = Outcome::Quit;
      break;
    }
  }
  if (progress.Shown()) {
    if (events.Ended())
      progress.Show(stream.IsLengthKnown() ? length : stream.GetTimeOffset(),
                    false);
    EndStatusLine();
  }
  stream.Close();
  return outcome;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunPlay(const Arguments& args) {
  const ParsedArgs parsed = Parse(kPlay, args);
  if (parsed.helpShown) return kExitOk;
  const std::vector<std::string>& files = parsed.files;
  PlayOptions options;
  if (auto v = parsed.Get("from")) {
    options.from = ParseTime("from", *v);
    options.fromText = *v;
  }
  if (auto v = parsed.Get("device")) SelectDevice(*v);
  const bool looped = parsed.Has("loop");
  // Known before anything is read; the library would refuse it as well.
  for (const std::string& file : files)
    if (looped && IsStandardStream(file))
      throw UsageError(
          "--loop: standard input is read once and cannot start again");
  options.inList = files.size() > 1;
  options.loopOne = looped && !options.inList;
  options.display = OutputIsTerminal() && !parsed.Has("quiet");
  options.verbose = parsed.Has("verbose");

  // Declared in this order so that each stream, whose closing still reports
  // its position, goes before the road its reports take.
  EventLoop loop;
  StreamEvents events;
  // A file that cannot be played is skipped, as a playlist skips it; the
  // status says so at the end.
  bool anyFailed = false;
  for (;;) {
    bool anyPlayed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A signal between two files: the next is not opened.
      if (loop.Signal() != 0) return 128 + loop.Signal();
      const std::string name = files.size() > 1
                                   ? std::to_string(i + 1) + "/" +
                                         std::to_string(files.size()) + " " +
                                         BaseName(files[i])
                                   : std::string();
      const Outcome outcome = PlayFile(loop, events, files[i], name, options);
      // What the closed stream still reported goes nowhere, not onto the
      // next file's line.
      events.Detach();
      loop.Wait(0);
      switch (outcome) {
        case Outcome::Ended:
          anyPlayed = true;
          break;
        case Outcome::Failed:
          anyFailed = true;
          break;
        case Outcome::Quit:
          return anyFailed ? kExitFailure : kExitOk;
        case Outcome::Signalled:
          return 128 + loop.Signal();
      }
    }
    // A looped list of which nothing plays would only repeat its errors.
    if (!looped || !anyPlayed) break;
  }
  return anyFailed ? kExitFailure : kExitOk;
}

}  // namespace vekaudio
