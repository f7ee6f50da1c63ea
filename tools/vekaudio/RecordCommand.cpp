// vekaudio record FILE: records from the default input device into a new
// file, or into an existing one at its end or at a time, until a duration
// has passed or the user stops it. The file is closed with its header
// complete whichever way the recording stops.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#include "Terminal.h"
#include "VEKFileInfo.h"
#include "VEKMMediaAudioStream.h"

namespace vekaudio {
namespace {

const CommandSyntax kRecord = {
    "record",
    "FILE [options]",
    "Records from the default input device into FILE, which is created (or\n"
    "replaced), by default at 22050 Hz, 16-bit, mono. Recording stops after\n"
    "--seconds, or on q, Ctrl-C, SIGTERM, SIGHUP (the terminal or ssh\n"
    "session closed), SIGQUIT, SIGPIPE, SIGUSR1 or SIGALRM; the file then\n"
    "holds everything recorded, with a complete header, and the exit status\n"
    "is 0: after --seconds S exactly S x R frames (rounded to the nearest).\n"
    "On a terminal it shows the time, the file's size and the peak level of\n"
    "each channel in dBFS; space pauses and resumes, Ctrl-Z hands the\n"
    "terminal back until fg.\n"
    "\n"
    "--append records after the end of an existing file, --at from a time in\n"
    "it: what follows that time is replaced, and the file ends where the\n"
    "recording ends. Both keep the file's format; on a missing file they\n"
    "create it. A file that is replaced stays as it was until the recording\n"
    "has data for it.\n"
    "\n"
    "Below 1000 Hz the device records at a multiple of the rate and each\n"
    "run of that many frames is averaged into one (sound servers deliver\n"
    "such rates seconds late).\n"
    "\n"
    "FILE - writes the WAV file to standard output, with the sizes 0xFFFFFFFF\n"
    "in its header (\"up to the end\"), as pipe readers take them; there is\n"
    "no status line, and --append and --at are refused, as is a terminal as\n"
    "standard output. A reader that goes away ends the recording.\n"
    "\n"
    "A TIME is seconds (90, 2.5) or a clock time (1:30, 0:05.5, 1:00:00).\n",
    {
        {"rate", 'r', "R", "frames per second (default 22050)"},
        {"bits", 'b', "B", "bits per sample: 8, 16, 24 or 32 (default 16)"},
        {"channels", 'c', "C", "number of channels (default 1)"},
        {"seconds", 'd', "TIME", "stop after this time (0: until stopped)"},
        {"append", 'a', nullptr, "record after the end of an existing file"},
        {"at", 0, "TIME", "record into an existing file from this time"},
        {"device", 'D', "NAME",
         "record from this server source or ALSA PCM (see 'devices')"},
        {"quiet", 'q', nullptr, "no status line"},
        {"verbose", 'v', nullptr,
         "print the sound's path: device, format, buffer"},
    },
    1,
    1};

// Four reports a second keep the meter lively; the duration's stop does not
// wait for one (see the wait below).
constexpr unsigned kReportPeriodMs = 250;

struct Request {
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;
  std::uint16_t channels = 1;
  double seconds = 0;  // 0: until stopped
  bool append = false;
  bool at = false;
  double atSeconds = 0;
};

// Every check that needs no file, so that a bad command line touches none.
// `exists`: FILE is there, so --append and --at keep its format.
Request ReadRequest(const ParsedArgs& parsed, bool exists) {
  Request r;
  if (auto v = parsed.Get("bits")) {
    r.bits = static_cast<std::uint16_t>(ParseCount("bits", *v, 8, 32));
    if (r.bits % 8 != 0)
      throw UsageError("--bits: '" + *v + "' is not 8, 16, 24 or 32");
  }
  // A frame's size and the bytes per second must fit the WAV header's
  // 16- and 32-bit fields.
  const std::uint32_t bytesPerSample = r.bits / 8u;
  if (auto v = parsed.Get("channels"))
    r.channels = static_cast<std::uint16_t>(
        ParseCount("channels", *v, 1, 0xFFFFu / bytesPerSample));
  if (auto v = parsed.Get("rate"))
    r.rate =
        ParseCount("rate", *v, 1, 0xFFFFFFFFu / (bytesPerSample * r.channels));
  if (auto v = parsed.Get("seconds")) r.seconds = ParseTime("seconds", *v);
  r.append = parsed.Has("append");
  if (auto v = parsed.Get("at")) {
    r.at = true;
    r.atSeconds = ParseTime("at", *v);
  }
  if (r.append && r.at)
    throw UsageError("--append and --at exclude each other");
  if ((r.append || r.at) && exists) {
    for (const char* option : {"rate", "bits", "channels"})
      if (parsed.Has(option))
        throw UsageError(std::string("--") + option + " cannot be used with " +
                         (r.append ? "--append" : "--at") +
                         ": the file keeps its format");
  }
  return r;
}

// The peak level of each channel of what the stream recorded since the
// last look, in dBFS.
class LevelMeter {
 public:
  explicit LevelMeter(VEKMMediaAudioStream& stream)
      : stream_(stream), peaks_(stream.GetNumberOfChannels()) {}

  // -inf for silence; empty before the first data was measured. A look
  // that finds nothing new (a buffer takes up to seconds at low byte
  // rates) keeps the levels of the last one.
  const std::vector<double>& Update() {
    std::uint32_t frames = 0;
    if (peaks_.empty() ||
        stream_.GetPeakLevels(peaks_.data(),
                              static_cast<std::uint16_t>(peaks_.size()),
                              &frames) != VEKAudioOK ||
        frames == 0)
      return levels_;
    levels_.assign(peaks_.size(), 0.0);
    for (std::size_t c = 0; c < peaks_.size(); ++c)
      levels_[c] = peaks_[c] > 0 ? 20 * std::log10(peaks_[c]) : -INFINITY;
    return levels_;
  }

 private:
  VEKMMediaAudioStream& stream_;
  std::vector<float> peaks_;
  std::vector<double> levels_;
};

// Each channel's level, and its bar; on a narrow terminal the bars give
// way first, then the file's size, then the levels of the last channels.
std::vector<LinePiece> MeterPieces(const std::vector<double>& levels) {
  std::vector<LinePiece> pieces;
  for (std::size_t c = 0; c < levels.size(); ++c) {
    char label[32];
    if (levels.size() == 2)
      std::snprintf(label, sizeof label, "%s", c ? "R" : "L");
    else
      std::snprintf(label, sizeof label, "%zu", c + 1);
    char value[16];
    if (std::isinf(levels[c]))
      std::snprintf(value, sizeof value, " -inf");
    else
      std::snprintf(value, sizeof value, "%5.1f", levels[c]);
    pieces.push_back({std::string("  ") + label + " " + value + " dBFS", 2});
    if (levels.size() <= 2) {
      // -60 dBFS to 0 over ten marks.
      const double share = std::isinf(levels[c]) ? 0 : (levels[c] + 60) / 60;
      const int marks =
          static_cast<int>(std::clamp(std::lround(share * 10), 0L, 10L));
      pieces.push_back(
          {" [" + std::string(static_cast<std::size_t>(marks), '#') +
               std::string(static_cast<std::size_t>(10 - marks), ' ') + "]",
           4});
    }
  }
  return pieces;
}

// What "-" (standard output) refuses: a terminal, and going back.
void CheckStandardOutput(const ParsedArgs& parsed) {
  // Sound data on a terminal is noise and can leave it in a bad state.
  if (OutputIsTerminal())
    throw UsageError("-: standard output is a terminal; pipe or redirect it");
  if (parsed.Has("append") || parsed.Has("at"))
    throw UsageError(std::string(parsed.Has("at") ? "--at" : "--append") +
                     ": standard output cannot be gone back to");
}

// What FILE is: the standard output, a file to create (or replace), or an
// existing file to record into (--append, --at).
struct Target {
  std::string file;
  std::string label;  // as reports name it
  bool toOutput = false;
  bool exists = false;
  bool into = false;
};

Target ReadTarget(const ParsedArgs& parsed) {
  Target t;
  t.file = parsed.files[0];
  t.toOutput = IsStandardStream(t.file);
  t.label = FileLabel(t.file, true);
  if (t.toOutput) CheckStandardOutput(parsed);
  // Into an existing file only where there is one: --append or --at on a
  // missing file make it, as a plain recording does.
  t.exists =
      !t.toOutput && VEKGetFileKind(t.file.c_str()) != VEKFileKind::Missing;
  return t;
}

// Opens or creates the file and places the stream where the recording
// starts. Returns 0, or the exit status of a failure it reported; a time
// past the end is a UsageError.
int PrepareTarget(VEKMMediaAudioStream& stream, const Target& t,
                  const Request& request, const ParsedArgs& parsed) {
  if (!t.into && request.atSeconds > 0) {
    throw UsageError("--at " + parsed.Get("at").value() +
                     ": past the end of '" + t.file + "' (no such file)");
  }
  VEKAudioResult rc;
  if (!t.into) {
    rc = t.toOutput ? stream.CreateStandardOutput(request.rate, request.bits,
                                                  request.channels)
                    : stream.Create(VEKString(t.file), request.rate,
                                    request.bits, request.channels);
    return rc == VEKAudioOK ? kExitOk : ReportFileFailure(t.label, rc);
  }
  rc = stream.Open(VEKString(t.file));
  if (rc != VEKAudioOK) return ReportFileFailure(t.file, rc);
  const double length = stream.GetTimeLength();
  if (request.atSeconds > length) {
    char end[32];
    std::snprintf(end, sizeof end, "%.3f", length);
    throw UsageError("--at " + parsed.Get("at").value() +
                     ": past the end of '" + t.file + "' (" + end + " s)");
  }
  rc = request.append ? stream.SetFrameOffset(stream.GetFrameLength())
                      : stream.SetTimeOffset(request.atSeconds);
  return rc == VEKAudioOK ? kExitOk : ReportFailure(t.file, rc);
}

// The status line on a terminal: the time this command recorded, the
// file's size and each channel's level. Draws nothing when `display` is
// false.
class StatusLine {
 public:
  StatusLine(VEKMMediaAudioStream& stream, const Target& target, bool display)
      : stream_(stream),
        target_(target),
        display_(display),
        startFrame_(stream.GetFrameOffset()),
        rate_(stream.GetSampleRate()),
        meter_(stream) {}

  // The frames the stream has reached, as a position report gives them.
  void Reached(std::uint32_t frames) {
    recorded_ = frames >= startFrame_ ? (frames - startFrame_) / rate_ : 0;
  }
  void SetPaused(bool paused) { paused_ = paused; }

  void Show() {
    if (!display_) return;
    std::vector<LinePiece> pieces = {
        {std::string(paused_ ? "paused " : "REC ") + FormatClock(recorded_), 0},
        {"  " + std::to_string(FileSize()) + " Bytes", 3}};
    for (LinePiece& piece : MeterPieces(meter_.Update()))
      pieces.push_back(std::move(piece));
    ShowStatusLine(FitLine(pieces, TerminalColumns() - 1));
    shown_ = true;
  }

  // After Stop: the line once more, with the length the file holds.
  void End() {
    if (!shown_) return;
    Reached(stream_.GetFrameLength());
    paused_ = false;
    Show();
    EndStatusLine();
  }

 private:
  // Recording into an existing file: what the file system has of it. A file
  // made (or replaced, whose old one stays at its path until the first
  // data) holds the stream's 44-byte header and the frames reached.
  std::uint64_t FileSize() const {
    if (!target_.into)
      return 44 + std::uint64_t{stream_.GetFrameLength()} *
                      stream_.GetBytesPerFrame();
    VEKFileInformation info{};
    VEKGetFileInfo(target_.file.c_str(), info);
    return info.size;
  }

  VEKMMediaAudioStream& stream_;
  const Target& target_;
  bool display_;
  std::uint32_t startFrame_;
  double rate_;
  LevelMeter meter_;
  bool paused_ = false;
  bool shown_ = false;
  double recorded_ = 0;  // seconds recorded by this command, as last reported
};

// Space pauses and resumes, q quits. Returns false when the recording is
// to end: a key asked it, or a pause or resume failed (`status` then holds
// its code), or a resume found the counted frames all recorded.
bool TakeKeys(EventLoop& loop, VEKMMediaAudioStream& stream, StatusLine& line,
              bool& paused, int& status) {
  for (Key key : loop.TakeKeys()) {
    if (key == Key::Quit) return false;
    if (key != Key::Space) continue;
    const VEKAudioResult rc = paused ? stream.Resume() : stream.Pause();
    if (rc != VEKAudioOK) {
      status = rc;
      return false;
    }
    paused = !paused;
    // A pause that came as the last counted frame arrived leaves nothing
    // to resume.
    if (!paused && !stream.IsRecording()) return false;
    line.SetPaused(paused);
    line.Show();
  }
  return true;
}

// Waits until the recording ends: by its count, a key, a signal or a
// failure. Returns the exit status so far (a failure's code, else 0).
int AwaitEnd(EventLoop& loop, StreamEvents& events,
             VEKMMediaAudioStream& stream, StatusLine& line) {
  int status = kExitOk;
  bool paused = false;
  for (;;) {
    loop.Wait(-1);
    if (loop.Signal() != 0) break;
    if (events.Failure() != VEKAudioOK) {
      status = events.Failure();
      break;
    }
    // The end of a counted recording comes as the end of a playback does.
    if (events.Ended()) break;
    if (loop.TakeContinued()) line.Show();
    if (!TakeKeys(loop, stream, line, paused, status)) break;
  }
  return status;
}

// The frames a duration asks for, as arecord -d counts them; at most what a
// count can say (the file's size limit comes long before).
std::uint32_t FramesOf(double seconds, std::uint32_t rate) {
  const double frames = std::round(seconds * rate);
  return frames >= 4294967295.0 ? 0xFFFFFFFFu
                                : static_cast<std::uint32_t>(frames);
}

}  // namespace

int RunRecord(const Arguments& args) {
  const ParsedArgs parsed = Parse(kRecord, args);
  if (parsed.helpShown) return kExitOk;
  Target target = ReadTarget(parsed);
  const Request request = ReadRequest(parsed, target.exists);
  target.into = (request.append || request.at) && target.exists;
  if (auto v = parsed.Get("device")) SelectDevice(*v);

  // Declared in this order so that the stream, whose closing still reports
  // its position, goes before the road its reports take.
  EventLoop loop;
  StreamEvents events;
  VEKMMediaAudioStream stream;
  if (const int failed = PrepareTarget(stream, target, request, parsed))
    return failed;

  // Standard output carries the sound, never a line of text.
  const bool display =
      OutputIsTerminal() && !parsed.Has("quiet") && !target.toOutput;
  StatusLine line(stream, target, display);
  events.Attach(stream, kReportPeriodMs, [&](double, std::uint32_t frames) {
    line.Reached(frames);
    line.Show();
  });
  loop.WatchKeys();

  // A duration is a count of frames, which the stream stops at by itself.
  const std::uint32_t frames =
      FramesOf(request.seconds, stream.GetSampleRate());
  if (request.seconds > 0 && frames == 0) return kExitOk;
  const VEKAudioResult rc =
      request.seconds > 0 ? stream.RecordFrames(frames) : stream.Record();
  if (rc != VEKAudioOK) return ReportDeviceFailure(target.label, rc);
  if (parsed.Has("verbose")) ShowSoundPath(target.file, false);
  line.Show();

  const int status = AwaitEnd(loop, events, stream, line);
  stream.Stop();
  line.End();
  // Closing writes the header's final sizes.
  stream.Close();
  if (status != kExitOk) return ReportDeviceFailure(target.label, status);
  return kExitOk;
}

}  // namespace vekaudio
