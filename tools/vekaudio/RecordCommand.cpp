// vekaudio record FILE: records from the default input device into a new
// file, or into an existing one at its end or at a time, until a duration
// has passed or the user stops it. The file is closed with its header
// complete whichever way the recording stops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Where the sound data of a WAV file starts, from its chunks; 0 when the
// file cannot be read as RIFF.
std::uint64_t FindDataOffset(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  unsigned char head[12];
  std::uint64_t result = 0;
  if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    std::uint64_t at = 12;
    unsigned char chunk[8];
    while (std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(chunk, 1, 8, f) == 8) {
      const std::uint64_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 |
                                 std::uint64_t{chunk[7]} << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        result = at + 8;
        break;
      }
      at += 8 + size + (size & 1);
    }
  }
  std::fclose(f);
  return result;
}

// Cuts the closed recording `path` to `bytes` of sound data, so that a
// recording asked to last S seconds holds exactly S x rate frames: the stream
// stops on the device's schedule, some milliseconds past the frame asked for.
// Only a file whose data chunk ends it (as a closed recording's does) is
// touched, and only ever shortened; otherwise it is left as recorded.
// Returns whether the file now holds that much data.
bool CutData(const std::string& path, std::uint64_t bytes) {
  const std::uint64_t start = FindDataOffset(path);
  if (start < 8) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = false;
  struct stat st {};
  unsigned char size[4];
  if (::fstat(fd, &st) == 0 &&
      ::pread(fd, size, 4, static_cast<off_t>(start - 4)) == 4) {
    const std::uint64_t held =
        size[0] | size[1] << 8 | size[2] << 16 | std::uint64_t{size[3]} << 24;
    const std::uint64_t end = start + held + (held & 1);
    const std::uint64_t newEnd = start + bytes + (bytes & 1);
    if (held == bytes) {
      done = true;
    } else if (held > bytes && end == static_cast<std::uint64_t>(st.st_size)) {
      auto le32 = [](std::uint64_t v, unsigned char* out) {
        for (int i = 0; i < 4; ++i)
          out[i] = static_cast<unsigned char>(v >> (8 * i));
      };
      unsigned char riff[4], data[4];
      le32(newEnd - 8, riff);
      le32(bytes, data);
      const unsigned char pad = 0;
      // The sizes first, then the cut: a header that is short of the file
      // still reads as the data it names.
      done = ::pwrite(fd, data, 4, static_cast<off_t>(start - 4)) == 4 &&
             ::pwrite(fd, riff, 4, 4) == 4 &&
             ((bytes & 1) == 0 ||
              ::pwrite(fd, &pad, 1, static_cast<off_t>(start + bytes)) == 1) &&
             ::ftruncate(fd, static_cast<off_t>(newEnd)) == 0;
    }
  }
  if (::close(fd) != 0) done = false;
  return done;
}

// Whether `now` is the file `st` describes.
bool SameFile(const struct stat& now, const struct stat& st) {
  return st.st_ino != 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The peak level of each channel in what the recording has written to the
// file since the last look. It reads the file on its own, beside the
// stream, which writes whole buffers.
class LevelMeter {
 public:
  LevelMeter(const std::string& path, std::uint64_t dataStart,
             std::uint16_t bits, std::uint16_t channels)
      : path_(path),
        next_(dataStart),
        bytes_(bits / 8u),
        channels_(channels),
        peaks_(channels, -1.0) {}

  // The file that the path names until the recording replaces it: its
  // bytes are not the recording's.
  void Skip(const struct stat& old) { old_ = old; }

  // Levels in dBFS of the newest data, -inf for silence; empty before the
  // first data arrived.
  const std::vector<double>& Update() {
    if (bytes_ == 0 || channels_ == 0) return levels_;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return levels_;
    struct stat now {};
    if (::fstat(fileno(f), &now) == 0 && SameFile(now, old_)) {
      std::fclose(f);
      return levels_;
    }
    const std::size_t frame = bytes_ * channels_;
    std::vector<unsigned char> block(frame * 4096);
    bool fresh = false;
    std::fill(peaks_.begin(), peaks_.end(), 0.0);
    if (std::fseek(f, static_cast<long>(next_), SEEK_SET) == 0) {
      std::size_t got;
      while ((got = std::fread(block.data(), 1, block.size(), f)) >= frame) {
        const std::size_t whole = got - got % frame;
        for (std::size_t i = 0; i < whole; i += frame)
          for (std::size_t c = 0; c < channels_; ++c)
            peaks_[c] = std::max(peaks_[c], Sample(&block[i + c * bytes_]));
        next_ += whole;
        fresh = true;
        if (got < block.size()) break;
        std::fseek(f, static_cast<long>(next_), SEEK_SET);
      }
    }
    std::fclose(f);
    if (fresh) {
      levels_.assign(channels_, 0.0);
      for (std::size_t c = 0; c < channels_; ++c)
        levels_[c] = peaks_[c] > 0 ? 20 * std::log10(peaks_[c]) : -INFINITY;
    }
    return levels_;
  }

 private:
  // |sample| as a share of full scale.
  double Sample(const unsigned char* p) const {
    if (bytes_ == 1) return std::fabs((p[0] - 128) / 128.0);
    std::int64_t v = 0;
    for (std::size_t b = 0; b < bytes_; ++b) v |= std::int64_t{p[b]} << (8 * b);
    const int shift = static_cast<int>(64 - 8 * bytes_);
    v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << shift) >>
        shift;
    return std::fabs(static_cast<double>(v) / std::ldexp(1.0, 8 * bytes_ - 1));
  }

  std::string path_;
  struct stat old_ {};
  std::uint64_t next_;
  std::size_t bytes_;
  std::size_t channels_;
  std::vector<double> peaks_;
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
      const int marks = std::clamp(static_cast<int>(share * 10 + 0.5), 0, 10);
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

VEKAudioResult CreateTarget(VEKMMediaAudioStream& stream,
                            const std::string& file, const Request& r) {
  return IsStandardStream(file)
             ? stream.CreateStandardOutput(r.rate, r.bits, r.channels)
             : stream.Create(VEKString(file), r.rate, r.bits, r.channels);
}

// Moves an opened existing file to where --append or --at records; a time
// past its end is a UsageError.
VEKAudioResult PlaceInExisting(VEKMMediaAudioStream& stream,
                               const std::string& file, const Request& request,
                               const ParsedArgs& parsed) {
  const double length = stream.GetTimeLength();
  if (request.atSeconds > length) {
    char end[32];
    std::snprintf(end, sizeof end, "%.3f", length);
    throw UsageError("--at " + parsed.Get("at").value() +
                     ": past the end of '" + file + "' (" + end + " s)");
  }
  return request.append ? stream.SetFrameOffset(stream.GetFrameLength())
                        : stream.SetTimeOffset(request.atSeconds);
}

}  // namespace

int RunRecord(const Arguments& args) {
  const ParsedArgs parsed = Parse(kRecord, args);
  if (parsed.helpShown) return kExitOk;
  const std::string& file = parsed.files[0];
  const bool toOutput = IsStandardStream(file);
  const std::string label = FileLabel(file, true);
  if (toOutput) CheckStandardOutput(parsed);
  struct stat st {};
  // Into an existing file only where there is one: --append or --at on a
  // missing file make it, as a plain recording does.
  const bool exists =
      !toOutput && (::stat(file.c_str(), &st) == 0 || errno != ENOENT);
  const Request request = ReadRequest(parsed, exists);
  const bool into = (request.append || request.at) && exists;
  if (auto v = parsed.Get("device")) SelectDevice(*v);

  // Declared in this order so that the stream, whose closing still reports
  // its position, goes before the road its reports take.
  EventLoop loop;
  StreamEvents events;
  VEKMMediaAudioStream stream;

  VEKAudioResult rc;
  if (!into && request.atSeconds > 0) {
    throw UsageError("--at " + parsed.Get("at").value() +
                     ": past the end of '" + file + "' (no such file)");
  }
  if (into) {
    rc = stream.Open(VEKString(file));
    if (rc != VEKAudioOK) return ReportFileFailure(file, rc);
    rc = PlaceInExisting(stream, file, request, parsed);
  } else {
    rc = CreateTarget(stream, file, request);
    if (rc != VEKAudioOK) return ReportFileFailure(label, rc);
  }
  if (rc != VEKAudioOK) return ReportFailure(file, rc);

  const std::uint32_t startFrame = stream.GetFrameOffset();
  const double rate = stream.GetSampleRate();
  // Standard output carries the sound, never a line of text.
  const bool display = OutputIsTerminal() && !parsed.Has("quiet") && !toOutput;
  std::uint64_t dataStart = into ? FindDataOffset(file) : 44;
  LevelMeter meter(
      file, dataStart + std::uint64_t{startFrame} * stream.GetBytesPerFrame(),
      stream.GetBitsPerSample(), stream.GetNumberOfChannels());
  // A file being replaced stays at its path until the first data.
  const bool replacing = exists && !into;
  if (replacing) meter.Skip(st);
  bool paused = false;
  double recorded = 0;  // seconds recorded by this command, as last reported
  bool shown = false;
  auto show = [&] {
    if (!display) return;
    VEKFileInformation info{};
    VEKGetFileInfo(file.c_str(), info);
    struct stat now {};
    if (replacing && ::stat(file.c_str(), &now) == 0 && SameFile(now, st))
      info.size = 44;
    std::vector<LinePiece> pieces = {
        {std::string(paused ? "paused " : "REC ") + FormatClock(recorded), 0},
        {"  " + std::to_string(info.size) + " Bytes", 3}};
    for (LinePiece& piece : MeterPieces(meter.Update()))
      pieces.push_back(std::move(piece));
    ShowStatusLine(FitLine(pieces, TerminalColumns() - 1));
    shown = true;
  };
  events.Attach(stream, kReportPeriodMs, [&](double, std::uint32_t frames) {
    recorded = frames >= startFrame ? (frames - startFrame) / rate : 0;
    show();
  });
  loop.WatchKeys();

  rc = stream.Record();
  if (rc != VEKAudioOK) return ReportDeviceFailure(label, rc);
  if (parsed.Has("verbose")) ShowSoundPath(file, false);
  show();

  int status = kExitOk;
  // What a duration asks for, in frames, as arecord -d counts them.
  const std::uint64_t wanted =
      static_cast<std::uint64_t>(std::llround(request.seconds * rate));
  bool durationReached = false;
  for (;;) {
    int timeoutMs = -1;
    if (request.seconds > 0 && !paused) {
      // The device's position says how much is left; when that is less than
      // a report period, wake when it is due rather than at the next report.
      const std::uint32_t now = stream.GetFrameOffset();
      const std::uint64_t reached = now >= startFrame ? now - startFrame : 0;
      const double left = (static_cast<double>(wanted) - reached) / rate;
      if (reached >= wanted) {
        durationReached = true;
        break;
      }
      if (left * 1000 < kReportPeriodMs)
        timeoutMs = static_cast<int>(std::ceil(left * 1000));
    }
    loop.Wait(timeoutMs);
    if (loop.Signal() != 0) break;
    if (events.Failure() != VEKAudioOK) {
      status = events.Failure();
      break;
    }
    if (loop.TakeContinued()) show();
    bool quit = false;
    for (Key key : loop.TakeKeys()) {
      if (key == Key::Quit) quit = true;
      if (key != Key::Space || quit) continue;
      rc = paused ? stream.Resume() : stream.Pause();
      if (rc != VEKAudioOK) {
        status = rc;
        quit = true;
      } else {
        paused = !paused;
        show();
      }
    }
    if (quit) break;
  }
  stream.Stop();
  if (display) {
    const std::uint32_t end = stream.GetFrameLength();
    recorded = end >= startFrame ? (end - startFrame) / rate : 0;
    paused = false;
  }
  const std::uint64_t bytesPerFrame = stream.GetBytesPerFrame();
  // A recording that has nothing leaves the file it would replace as it
  // was: that one is not to be cut.
  const bool recordedAny = stream.GetFrameLength() > startFrame;
  // Closing writes the header's final sizes.
  stream.Close();
  // What went down a pipe stays there.
  if (durationReached && recordedAny && !toOutput &&
      CutData(file, (startFrame + wanted) * bytesPerFrame) && display)
    recorded = static_cast<double>(wanted) / rate;
  if (shown) {
    show();
    EndStatusLine();
  }
  if (status != kExitOk) return ReportDeviceFailure(label, status);
  return kExitOk;
}

}  // namespace vekaudio
