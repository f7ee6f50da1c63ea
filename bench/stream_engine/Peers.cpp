// engine_bench peers: every comparison with the server's own clients
// (paplay, parec) on several server configurations in one run, in rounds
// that take every server and every party in turn; medians of the rounds.
//
// What a peer costs depends on how the server is set up: the test sink
// (fixed format, no rewinds, so its monitor is bit-exact) asks clients for
// data far more often than a sink with the daemon's defaults, and PipeWire
// schedules clients its own way. Each figure is therefore printed per
// server, never judged here.
//
//   engine_bench peers [seconds] [options] [other builds of engine_bench]
//     seconds          of the playback and the recording (default 10)
//     --servers=LIST   test,stock,pipewire (default all three); env: the
//                      server of this program's environment, left running
//     --only=LIST      play,record,formats,stop,streams (default all)
//     --rounds=N       rounds (default 3)
//     --formats=S      seconds of each file by format (default 3)
//     --stops=N        Stop() calls per round and kind (default 20)
//     --streams=S      seconds the 16, 128 and 256 streams play (default 5)
//
// Ours run as children: this program in a child mode, and `vekaudio` from
// the same bin/ folder. Their CPU is wait4()'s; per thread, the scheduler's
// account and context switches in /proc, sampled every 5 ms until the
// child ends (a thread that ends between samples loses its last 5 ms).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vekwin32/VirtualAudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"
#include "VEKMMediaAudioStream.h"

namespace enginebench {

namespace {

namespace vt = vekwin32::testing;

// A variable that is set but empty still counts as given; the compiled-in folder is used only when
// it is absent.
std::string ScriptsDir() {
  const char* given = std::getenv("VEK_BENCH_SCRIPTS");
  return given ? given : VEK_BENCH_SCRIPTS_DIR;
}

// Every name either server script may set; a server's clients get the
// ones its script printed and lose the others.
constexpr const char* kServerNames[] = {"XDG_RUNTIME_DIR",
                                        "XDG_CONFIG_HOME",
                                        "XDG_STATE_HOME",
                                        "XDG_DATA_HOME",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "PULSE_CLIENTCONFIG",
                                        "PULSE_STATE_PATH",
                                        "PULSE_SERVER",
                                        "PULSE_SINK",
                                        "PULSE_SOURCE",
                                        "PULSE_RUNTIME_PATH",
                                        "PULSE_COOKIE",
                                        "PIPEWIRE_REMOTE"};

// The shell words that run a server's script with its directory set.
std::string ScriptCommand(const Server& s, const char* verb) {
  // The single quotes keep a directory with spaces as one shell word.
  const std::string q = "'" + s.dir + "'";
  // Only "pipewire" has a script of its own; the other names go to the pulse script, which gets
  // the name as its profile, "test" or "stock".
  if (s.name == "pipewire")
    return "VEK_PIPEWIRE_DIR=" + q + " bash '" + ScriptsDir() +
           "/pipewire-server.sh' " + verb;
  return "VEK_PULSE_DIR=" + q + " VEK_PULSE_PROFILE=" + s.name + " bash '" +
         ScriptsDir() + "/pulse-server.sh' " + verb;
}

}  // namespace

// Fills `s` and tells whether the server can be used. After a false return `s` still holds what
// StopServer() needs, so the caller can hand it over either way.
bool StartServer(const std::string& name, Server& s) {
  // Clears what an earlier use left, above all `env` and `started`.
  s = Server{};
  s.name = name;
  // The environment's own server is only probed. `started` stays false, so StopServer() leaves it
  // alone, and `env` stays empty, so its clients get this program's environment unchanged.
  if (name == "env") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    s.dir = runtime ? runtime : "";
    return std::system("pactl info >/dev/null 2>&1") == 0;
  }
  // An unknown name is turned away before `started` is set, so no stop script runs for it.
  if (name != "test" && name != "stock" && name != "pipewire") return false;
  s.dir = gDir + "/" + name;
  // Set before the script runs, so that a start that fails halfway is still followed by the stop
  // script.
  s.started = true;
  FILE* out = popen(ScriptCommand(s, "start").c_str(), "r");
  if (!out) return false;
  std::map<std::string, std::string> given;
  char line[4096];
  // Reading to the end of the output also keeps the script from blocking on a full pipe before
  // pclose() waits for it.
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    // Only the script's export lines count, and its other output is skipped. "export PULSE_SINK=x"
    // loses its first 7 characters and its line end, then splits into PULSE_SINK and x.
    if (text.rfind("export ", 0) != 0) continue;
    text = text.substr(7);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // Splits at the first '=', so a value may hold more of them, as a D-Bus address like
    // unix:path=/tmp/bus does.
    const auto eq = text.find('=');
    if (eq != std::string::npos)
      given[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // pclose() comes first in the test so that the script is waited for in each case. A script that
  // succeeds but exports nothing is a failure too, since its clients could not be pointed at it.
  if (pclose(out) != 0 || given.empty()) return false;
  // A name the script did not print goes in bare, which makes Run() remove it; otherwise a client
  // could inherit it from the caller and reach another server. A variable missing from
  // kServerNames is dropped even if the script exports it.
  for (const char* n : kServerNames)
    s.env.push_back(given.count(n) ? std::string(n) + "=" + given[n] : n);
  return true;
}

// Needs only the name, the directory and `started`, so a copy of the Server serves as well. A
// failing stop script is reported and not passed on, so the remaining servers still get their
// turn.
void StopServer(const Server& s) {
  if (!s.started) return;
  const std::string command = ScriptCommand(s, "stop") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "stopping the %s server failed\n", s.name.c_str());
}

// ---- child modes ------------------------------------------------------------

namespace {

// What the streams' end callbacks share with the waiting ChildStreams(). `count` is read and
// written only under `mutex`.
struct Ends {
  std::mutex mutex;
  std::condition_variable signal;
  int count = 0;
};

// `data` is the Ends given to NotifyEndOfPlayback(), which must outlive the streams. Notifying
// under the lock means the waiter cannot go on before this call has let go of the mutex.
void OnStreamEnd(void* data) {
  auto* ends = static_cast<Ends*>(data);
  std::lock_guard<std::mutex> lock(ends->mutex);
  ++ends->count;
  ends->signal.notify_all();
}

// Puts a space before each value, so the result can follow a key word directly: {1.5, 2} gives "
// 1.5000 2.0000". Values() takes such a line apart again.
std::string Join(const std::vector<double>& values) {
  std::string line;
  char number[32];
  for (const double v : values) {
    std::snprintf(number, sizeof number, " %.4f", v);
    line += number;
  }
  return line;
}

}  // namespace

// Stop() in ms: `count` times once the device has played something, then
// `count` times right after Play().
int ChildStop(const std::string& path, int count) {
  // The non-zero returns below become the child's exit status, by which Measure() counts the run
  // as failed. As the figures are printed only at the end, such a run adds no stops to the pool.
  vt::SelectWaveBackend("pulse");
  VEKMMediaAudioStream stream;
  if (stream.Open(path.c_str()) != 0) return 2;
  std::vector<double> playing, early;
  // One stream serves both kinds: with a count of 20, passes 0 to 19 wait for the device and
  // passes 20 to 39 do not.
  for (int i = 0; i < 2 * count; ++i) {
    const bool wait = i < count;
    if (stream.Play() != 0) return 3;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // A frame offset above 0 is the sign that something was played. After 5 seconds without one
    // the Stop() is timed all the same, so a stuck device cannot hang the child.
    while (wait && stream.GetFrameOffset() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The clock starts after the wait, so the figure holds Stop() alone.
    const auto start = Clock::now();
    stream.Stop();
    (wait ? playing : early).push_back(Seconds(Clock::now() - start) * 1000);
    // Back to the start for the next pass; with an offset left over from this one, the wait above
    // would end at once.
    stream.SetFrameOffset(0);
  }
  // The words "playing" and "early" are the keys Stops() looks for.
  std::printf("playing%s\nearly%s\n", Join(playing).c_str(),
              Join(early).c_str());
  return 0;
}

// `count` streams of one process playing the file at once; prints how many
// played, how many the server or the library refused, how many ended.
int ChildStreams(const std::string& path, int count, double seconds) {
  vt::SelectWaveBackend("pulse");
  // Declared before the streams so that it is destroyed after them, as their callbacks point to
  // it.
  Ends ends;
  std::vector<std::unique_ptr<VEKMMediaAudioStream>> streams;
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    auto stream = std::make_unique<VEKMMediaAudioStream>();
    // The order matters: the callback is in place before Play(), so the end of a very short file
    // is not missed. A failure at any of the three steps counts as one refusal, and the stream is
    // destroyed at the end of this pass.
    if (stream->Open(path.c_str()) != 0 ||
        stream->NotifyEndOfPlayback(&OnStreamEnd, &ends) != 0 ||
        stream->Play() != 0) {
      ++refused;
      continue;
    }
    streams.push_back(std::move(stream));
  }
  // Only streams that did start are waited for. With none, the condition below holds at once and
  // there is no wait.
  const int played = static_cast<int>(streams.size());
  int ended = 0;
  {
    std::unique_lock<std::mutex> lock(ends.mutex);
    // The condition is tested before sleeping, so ends that came while later streams were still
    // being opened are counted. If some never come, the wait gives up 30 seconds after the nominal
    // length and `ended` stays below `played`.
    ends.signal.wait_for(lock, std::chrono::duration<double>(seconds + 30),
                         [&] { return ends.count >= played; });
    ended = ends.count;
  }
  // Closing the streams before getrusage() puts the cost of closing them into the CPU figure. The
  // lock is released by then, as OnStreamEnd() takes it.
  streams.clear();
  struct rusage r {};
  // Covers user and system time of the whole process, all its threads included. Streams() reads
  // the four numbers back in this order.
  getrusage(RUSAGE_SELF, &r);
  std::printf("%d %d %d %.6f\n", played, refused, ended,
              r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
                  r.ru_stime.tv_usec / 1e6);
  return 0;
}

// ---- the comparison
// -----------------------------------------------------------

namespace {

// How a party's audio seconds are known.
enum class Audio { Fixed, WavFile, RawFile, ChildFrames };

// One program to measure, and how to tell how much audio it handled. Timed() and Record() fill the
// fields by position, so their order must not change without those two.
struct Party {
  std::string label;
  std::vector<std::string> args;
  // 0 lets the program run to its own end, and then its exit status must be 0. With a limit
  // Measure() ignores the status, since being stopped by a signal is the expected end.
  double limit = 0;  // then SIGTERM: a recorder that runs until stopped
  Audio audio = Audio::Fixed;
  double seconds = 0;   // Fixed
  // Measure() deletes it before each run. Empty for a party that writes nothing.
  std::string file;     // what a recorder writes
  long untilBytes = 0;  // stopped once its file holds this much
};

// A party whose audio is `seconds` long.
Party Timed(std::string label, std::vector<std::string> args, double seconds) {
  // The limit of 0 makes a non-zero exit a failure. Stops() and Streams() pass 1 second, which
  // leaves Measure()'s figures per run and not per second of audio, and take their own results
  // from the child's output.
  return {std::move(label), std::move(args), 0, Audio::Fixed, seconds, ""};
}

// One party on one server over all rounds. The vectors of figures and `threads` grow together, by
// one entry per good run, while `outputs` also gets the failed runs' text and can therefore be
// longer.
struct Result {
  std::vector<double> cpu, withServer, rssMb, wall, audio;
  std::vector<std::vector<ThreadUse>> threads;
  std::vector<std::string> outputs;
  int failed = 0;
  double Cpu() const { return Percentile(cpu, 0.5); }
};

// A file that does not exist yet counts as empty, which lets Measure() poll a recorder's file
// before the recorder has created it.
long FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The divisor for a run's costs. Measure() takes 0 as a failed run, so missing files and
// unreadable output need no error path of their own.
double AudioSeconds(const Party& p, const Usage& u) {
  switch (p.audio) {
    case Audio::Fixed:
      return p.seconds;
    case Audio::WavFile:
      // Takes off the 44 bytes of a plain WAV header: 1764044 bytes leave 1764000, at 176400 per
      // second 10 s. The max() keeps a file cut off inside its header from giving a negative
      // length.
      return std::max(0L, FileBytes(p.file) - 44) /
             static_cast<double>(kBytesPerSecond);
    case Audio::RawFile:
      return FileBytes(p.file) / static_cast<double>(kBytesPerSecond);
    case Audio::ChildFrames: {
      // The child prints two counts first, and the second is the one used: 441000 frames at 44100
      // per second are 10 s. Output that does not start with two numbers gives 0.
      unsigned delivered = 0, inFile = 0;
      return std::sscanf(u.output.c_str(), "%u %u", &delivered, &inFile) == 2
                 ? inFile / static_cast<double>(kRate)
                 : 0;
    }
  }
  return 0;
}

using Results = std::vector<std::vector<Result>>;  // [server][party]

// Every round runs every party on every server in turn.
Results Measure(const std::vector<Server>& servers,
                const std::vector<Party>& parties, int rounds) {
  // Sized in full beforehand, so results[s][i] belongs to servers[s] and parties[i] even when an
  // interrupt leaves some of them without runs.
  Results results(servers.size(), std::vector<Result>(parties.size()));
  // Taking turns spreads a slow change in the machine's load over all parties and servers. After
  // an interrupt the inner condition lets no further run start, and what was measured so far is
  // still returned.
  for (int round = 0; round < rounds; ++round)
    for (std::size_t s = 0; s < servers.size(); ++s)
      for (std::size_t i = 0; i < parties.size() && !gInterrupted; ++i) {
        const Party& p = parties[i];
        // A recording left from the round before would satisfy `full` at once, or be taken for
        // this run's audio.
        if (!p.file.empty()) std::filesystem::remove(p.file);
        // ServerCpu() is a running total, so the difference around the run is the server's share.
        // It includes whatever else that server did meanwhile.
        const double before = ServerCpu(servers[s].dir);
        // Is true only for a party with `untilBytes` set; the others end by themselves or by their
        // limit.
        const auto full = [&] {
          return p.untilBytes > 0 && FileBytes(p.file) >= p.untilBytes;
        };
        const Usage u = Run(p.args, p.limit, servers[s].env, true, full);
        const double server = ServerCpu(servers[s].dir) - before;
        const double audio = AudioSeconds(p, u);
        Result& r = results[s][i];
        // Kept before the check for failure, because Stops() and Streams() read the output of
        // every run.
        r.outputs.push_back(u.output);
        // A run without audio is dropped here, which also keeps the divisions below from dividing
        // by zero.
        if ((p.limit == 0 && u.status != 0) || audio <= 0) {
          ++r.failed;
          continue;
        }
        // CPU seconds per second of audio: 0.5 s spent on 10 s of sound is 0.05. This keeps
        // recordings of slightly different length comparable.
        r.cpu.push_back(u.cpu / audio);
        r.withServer.push_back((u.cpu + server) / audio);
        r.rssMb.push_back(u.maxRssKb / 1024.0);
        r.wall.push_back(u.wall);
        r.audio.push_back(audio);
        std::vector<ThreadUse> perSecond = u.threads;
        // Per audio second for the CPU, per wall second for the wakes.
        for (ThreadUse& t : perSecond) {
          t.cpu /= audio;
          // Adding 0.5 rounds to the nearest whole number where the cast alone would cut: 1257
          // switches in 10 s are 125.7 and become 126.
          t.switches = static_cast<long>(t.switches / u.wall + 0.5);
        }
        r.threads.push_back(std::move(perSecond));
      }
  return results;
}

// Measures the parties, then reports each server's results under its name.
template <typename Report>
void MeasureAndReport(const std::vector<Server>& servers,
                      const std::vector<Party>& parties, int rounds,
                      const Report& report) {
  // All rounds finish before the first report. That way the runs can alternate between servers
  // while the printout stays grouped by server.
  const Results results = Measure(servers, parties, rounds);
  for (std::size_t s = 0; s < servers.size(); ++s) {
    std::printf(" server: %s\n", servers[s].name.c_str());
    report(servers[s].name, results[s]);
  }
}

// The summary: one row per comparison, one column per server.
struct Summary {
  std::vector<std::string> servers;
  // A vector, so that rows print in the order they were first noted; the map inside holds each
  // row's cells by server name.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows;
  // The text of `what` is the row's identity, so it must be the same for each server. Noting the
  // same figure and server again replaces the cell.
  void Note(const std::string& what, const std::string& server,
            const std::string& value) {
    for (auto& [name, cells] : rows)
      if (name == what) {
        cells[server] = value;
        return;
      }
    rows.push_back({what, {{server, value}}});
  }
  void Print() const {
    // Prints a Markdown table. A server with no value for a row gets "-", so the columns stay
    // aligned.
    std::printf("\nsummary: ours / peer, medians (per server)\n\n| figure |");
    for (const auto& s : servers) std::printf(" %s |", s.c_str());
    std::printf("\n| --- |");
    for (std::size_t i = 0; i < servers.size(); ++i) std::printf(" --- |");
    std::printf("\n");
    for (const auto& [what, cells] : rows) {
      std::printf("| %s |", what.c_str());
      for (const auto& s : servers) {
        const auto at = cells.find(s);
        std::printf(" %s |", at == cells.end() ? "-" : at->second.c_str());
      }
      std::printf("\n");
    }
  }
};

// The format may use fewer than three values, but each must be a floating-point conversion, as
// whatever is passed arrives as a double. That is why Streams() prints its counts with %.0f. Text
// beyond 159 characters is cut.
std::string Format3(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// ours against the peer: printed for the server, noted in the summary as
// the ratio and both figures.
void Compare(Summary& summary, const std::string& server,
             const std::string& what, const Result& ours, const Result& peer,
             bool withServer = false, bool rss = false) {
  // `rss` wins over `withServer`; with neither set it is the client's CPU alone.
  const auto pick = [&](const Result& r) {
    return Percentile(rss ? r.rssMb : withServer ? r.withServer : r.cpu, 0.5);
  };
  const double a = pick(ours), b = pick(peer);
  std::string line = what;
  // The note on failed runs goes into the printed line only. In the summary key it would give each
  // server a row of its own.
  if (ours.failed || peer.failed)
    line += " (" + std::to_string(ours.failed + peer.failed) + " runs failed)";
  PrintRatio(line.c_str(), a, b, rss ? "MB " : "s/s");
  // Medians of 0.0120 against 0.0100 read "1.20 (0.0120 / 0.0100)". A peer without a figure above
  // 0 gives "failed", which also avoids the division by zero.
  summary.Note(
      what, server,
      b > 0 ? Format3(rss ? "%.2f (%.1f / %.1f MB)" : "%.2f (%.4f / %.4f)",
                      a / b, a, b)
            : "failed");
}

// Each thread name's medians over the rounds: CPU per audio second and
// wakes (context switches) per second.
void PrintThreads(const std::string& label, const Result& r) {
  // Collected by thread name across the rounds. A thread missing from a round adds nothing there,
  // so its median covers only the rounds in which it was seen.
  std::map<std::string, std::vector<double>> cpu, wakes;
  std::map<std::string, int> count;
  for (const auto& round : r.threads)
    for (const ThreadUse& t : round) {
      cpu[t.name].push_back(t.cpu);
      wakes[t.name].push_back(static_cast<double>(t.switches));
      // The largest number seen in one round decides whether "(several)" is printed.
      count[t.name] = std::max(count[t.name], t.count);
    }
  std::printf("  %s\n", label.c_str());
  for (const auto& [name, values] : cpu)
    std::printf("    %-22s cpu %.5f s/s  wakes %6.1f /s%s\n", name.c_str(),
                Percentile(values, 0.5), Percentile(wakes[name], 0.5),
                count[name] > 1 ? " (several)" : "");
}

std::string VekaudioOf(const std::string& player) {
  // Made absolute first because a bare file name has no parent path. build/bin/engine_bench
  // becomes the bin folder's full path plus vekaudio.
  return (std::filesystem::absolute(player).parent_path() / "vekaudio")
      .string();
}

// Our parties carry the build's name when several builds are measured.
std::string Ours(const std::string& player, const std::string& what) {
  // Play() cuts the label at its first space to get the build's name back, so the name has to come
  // first.
  return gPlayers.size() > 1 ? Label(player) + " " + what : what;
}

struct Options {
  double play = 10, record = 10, formats = 3, streams = 5;
  int rounds = 3, stops = 20;
  std::vector<std::string> servers{"test", "stock", "pipewire"};
  std::vector<std::string> only;
  bool Wants(const char* part) const {
    // No list means every part. Names must match exactly, and an unknown one selects nothing.
    return only.empty() ||
           std::find(only.begin(), only.end(), part) != only.end();
  }
};

// Empty items are dropped: "test,,stock" gives two names. An empty --only= therefore gives an
// empty list, which Wants() reads as everything.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

void Play(const Options& o, const std::vector<Server>& servers,
          Summary& summary) {
  std::printf(
      "\n== play %.0f s, 44.1 kHz 16-bit stereo: vekaudio play -q, the "
      "library natively (child), with the 69 ms position callback; vs paplay; "
      "median of %d\n",
      o.play, o.rounds);
  // 10 s at 176400 bytes per second are 1764000 bytes.
  const std::string file = MakeWav(
      "play.wav", static_cast<std::uint64_t>(o.play * kBytesPerSecond), false);
  std::vector<Party> parties;
  // Each build adds exactly three parties in this order, and paplay comes last. The report below
  // finds them by position, so a fourth party here means changing its step and offsets too.
  for (const std::string& p : gPlayers) {
    parties.push_back(Timed(Ours(p, "vekaudio play -q"),
                            {VekaudioOf(p), "play", "-q", file}, o.play));
    parties.push_back(Timed(Ours(p, "native"),
                            {p, "child-play", file, "pulse", "0"}, o.play));
    parties.push_back(Timed(Ours(p, "native+cursor"),
                            {p, "child-play", file, "pulse", "0", "cursor"},
                            o.play));
  }
  parties.push_back(Timed("paplay", {"paplay", file}, o.play));
  const std::size_t peer = parties.size() - 1;
  MeasureAndReport(
      servers, parties, o.rounds,
      [&](const std::string& name, const std::vector<Result>& r) {
        // Steps from build to build and leaves out paplay at the end: with two builds there are 7
        // parties, and i takes 0 and 3.
        for (std::size_t i = 0; i + 1 < parties.size(); i += 3) {
          const std::string& b = parties[i].label;
          const std::string build =
              gPlayers.size() > 1 ? b.substr(0, b.find(' ')) + " " : "";
          Compare(summary, name,
                  build + "play CPU/audio s, vekaudio play -q vs paplay", r[i],
                  r[peer]);
          Compare(summary, name, build + "play CPU/audio s, native vs paplay",
                  r[i + 1], r[peer]);
          Compare(summary, name,
                  build + "play CPU/audio s, native+cursor vs paplay", r[i + 2],
                  r[peer]);
          // Here the build is set against itself, to show what the position callback adds.
          Compare(summary, name, build + "play CPU, cursor on vs off (native)",
                  r[i + 2], r[i + 1]);
          Compare(summary, name,
                  build + "play CPU + server's, native vs paplay", r[i + 1],
                  r[peer], true);
          Compare(summary, name, build + "peak RSS, native vs paplay", r[i + 1],
                  r[peer], false, true);
          Compare(summary, name, build + "peak RSS, vekaudio play -q vs paplay",
                  r[i], r[peer], false, true);
        }
        std::printf(
            " threads (median CPU per audio second, wakes per second)\n");
        for (std::size_t i = 0; i < parties.size(); ++i)
          PrintThreads(parties[i].label, r[i]);
      });
  std::filesystem::remove(file);
}

void Record(const Options& o, const std::vector<Server>& servers,
            Summary& summary) {
  std::printf(
      "\n== record %.0f s of the monitor, 44.1 kHz 16-bit stereo: vekaudio "
      "record -d, the library (child) vs parec (stopped once it has as much); "
      "CPU "
      "per second of audio in the file; median of %d\n",
      o.record, o.rounds);
  // %g gives the plain number for the command line, "10" or "2.5".
  const std::string secs = Format3("%g", o.record);
  std::vector<Party> parties;
  // The index in the file names keeps the builds' recordings apart.
  for (std::size_t i = 0; i < gPlayers.size(); ++i) {
    const std::string& p = gPlayers[i];
    const std::string wav = gDir + "/rec-vekaudio" + std::to_string(i) + ".wav";
    parties.push_back({Ours(p, "vekaudio record"),
                       {VekaudioOf(p), "record", "-q", "-r", "44100", "-c", "2",
                        "-d", secs, wav},
                       0,
                       Audio::WavFile,
                       0,
                       wav});
    const std::string lib = gDir + "/rec-library" + std::to_string(i) + ".wav";
    // The length comes from what the child prints, not from the file's size; the file is named
    // here so that it is removed before each run.
    parties.push_back({Ours(p, "library record"),
                       {p, "child-record", lib, secs, "pulse"},
                       0,
                       Audio::ChildFrames,
                       0,
                       lib});
  }
  // parec records until stopped: it is stopped once its file holds as
  // much as ours are asked for (a time-out bounds a server that sends
  // nothing).
  const std::string raw = gDir + "/rec-parec.raw";
  // For 10 s the time-out is 30 s. When it is what ends the run, the audio that did arrive still
  // counts, as long as there is some.
  Party parec{"parec",
              {"parec", "--format=s16le", "--channels=2", "--rate=44100", raw},
              o.record + 20,
              Audio::RawFile,
              0,
              raw};
  parec.untilBytes = static_cast<long>(o.record * kBytesPerSecond);
  parties.push_back(parec);
  const std::size_t peer = parties.size() - 1;
  MeasureAndReport(
      servers, parties, o.rounds,
      [&](const std::string& name, const std::vector<Result>& r) {
        // Every party but the last, parec, is ours. The label is part of the row's name, so builds
        // and methods get separate rows.
        for (std::size_t i = 0; i < peer; ++i) {
          Compare(summary, name,
                  "record CPU/audio s, " + parties[i].label + " vs parec", r[i],
                  r[peer]);
          Compare(summary, name,
                  "record CPU + server's, " + parties[i].label + " vs parec",
                  r[i], r[peer], true);
        }
        // Shows whether the recordings were of similar length, which the figures per second of
        // audio do not.
        std::printf(" audio seconds in the files (median): ");
        for (std::size_t i = 0; i < parties.size(); ++i)
          std::printf("%s %.2f  ", parties[i].label.c_str(),
                      Percentile(r[i].audio, 0.5));
        std::printf(
            "\n threads (median CPU per audio second, wakes per second)\n");
        for (std::size_t i = 0; i < parties.size(); ++i)
          PrintThreads(parties[i].label, r[i]);
      });
}

void Formats(const Options& o, const std::vector<Server>& servers,
             Summary& summary) {
  std::printf(
      "\n== play %.0f s by format: the library natively vs paplay, and each "
      "one's growth from 44.1 kHz stereo 16-bit; median of %d\n",
      o.formats, o.rounds);
  // The index of 44k-stereo-16 in kFormats. It has to follow if that table is reordered.
  constexpr std::size_t kBase = 1;
  std::vector<Party> parties;
  std::vector<std::string> files;
  for (const auto& f : kFormats) {
    // Dividing by the block and multiplying again cuts the size to whole frames: 2.00001 s of
    // 96k-stereo-24 are 1152005 bytes, which become 192000 blocks of 6, or 1152000.
    const std::string file = MakeWav(
        std::string(f.name) + ".wav",
        static_cast<std::uint64_t>(o.formats * f.format.BytesPerSecond()) /
            f.format.Block() * f.format.Block(),
        false, f.format);
    files.push_back(file);
    for (const std::string& p : gPlayers)
      parties.push_back(Timed(Ours(p, std::string("native ") + f.name),
                              {p, "child-play", file, "pulse", "0"},
                              o.formats));
    parties.push_back(
        Timed(std::string("paplay ") + f.name, {"paplay", file}, o.formats));
  }
  // Per format: each build's party, then the peer's.
  const std::size_t stride = gPlayers.size() + 1;
  MeasureAndReport(
      servers, parties, o.rounds,
      [&](const std::string& name, const std::vector<Result>& r) {
        for (std::size_t b = 0; b < gPlayers.size(); ++b) {
          const std::string build =
              gPlayers.size() > 1 ? Label(gPlayers[b]) + " " : "";
          // With two builds the stride is 3, so the third format (f = 2) has our builds at 6 and 7
          // and paplay at 8.
          const auto ours = [&](std::size_t f) -> const Result& {
            return r[f * stride + b];
          };
          const auto peer = [&](std::size_t f) -> const Result& {
            return r[f * stride + stride - 1];
          };
          for (std::size_t f = 0; f < std::size(kFormats); ++f)
            Compare(summary, name,
                    build + "format " + kFormats[f].name + ", native vs paplay",
                    ours(f), peer(f));
          for (std::size_t f = 0; f < std::size(kFormats); ++f) {
            // The base against itself would be a growth of 1 for both.
            if (f == kBase) continue;
            // Each side is divided by its own base, so a general difference in cost drops out. If
            // ours goes from 0.010 to 0.025 and the peer from 0.010 to 0.020, the growths are 2.5
            // and 2.0 and the ratio is 1.25. A growth of 0 stands for a base without a result.
            const double base = ours(kBase).Cpu(), peerBase = peer(kBase).Cpu();
            const double growth = base > 0 ? ours(f).Cpu() / base : 0;
            const double peerGrowth =
                peerBase > 0 ? peer(f).Cpu() / peerBase : 0;
            const std::string what =
                build + "growth to " + kFormats[f].name + ", native vs paplay";
            PrintRatio(what.c_str(), growth, peerGrowth, "x  ");
            summary.Note(what, name,
                         peerGrowth > 0
                             ? Format3("%.2f (%.2fx / %.2fx)",
                                       growth / peerGrowth, growth, peerGrowth)
                             : "failed");
          }
        }
      });
  for (const auto& file : files) std::filesystem::remove(file);
}

// Collects the numbers from lines whose first word is exactly `key`, the format ChildStop()
// prints. Reading a line stops at the first word that is not a number, and a missing key gives an
// empty list.
std::vector<double> Values(const std::string& output, const char* key) {
  std::vector<double> values;
  std::stringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string first;
    words >> first;
    if (first != key) continue;
    double v;
    while (words >> v) values.push_back(v);
  }
  return values;
}

void Stops(const Options& o, const std::vector<Server>& servers,
           Summary& summary) {
  std::printf(
      "\n== Stop() natively, %d times per round once the device has played, "
      "and as many right after Play(); %d rounds pooled\n",
      o.stops, o.rounds);
  const std::string file = MakeWav("stop.wav", 10 * kBytesPerSecond, false);
  std::vector<Party> parties;
  for (const std::string& p : gPlayers)
    parties.push_back(Timed(Ours(p, "Stop()"),
                            {p, "child-stop", file, std::to_string(o.stops)},
                            1));
  MeasureAndReport(servers, parties, o.rounds,
                   [&](const std::string& name, const std::vector<Result>& r) {
                     for (std::size_t i = 0; i < parties.size(); ++i)
                       for (const char* when : {"playing", "early"}) {
                         std::vector<double> ms;
                         // Pools the single stops of all rounds rather than taking a median of
                         // medians: 3 rounds of 20 give 60 values per kind, which the 99th
                         // percentile needs.
                         for (const auto& out : r[i].outputs)
                           for (double v : Values(out, when)) ms.push_back(v);
                         const std::string what =
                             parties[i].label + (std::string(when) == "playing"
                                                     ? " while playing"
                                                     : " right after Play()");
                         const std::string value =
                             Format3("median %.3f ms, p99 %.3f ms",
                                     Percentile(ms, 0.5), Percentile(ms, 0.99));
                         std::printf("  %-40s %s (%zu stops)\n", what.c_str(),
                                     value.c_str(), ms.size());
                         summary.Note(what, name,
                                      ms.empty() ? "failed" : value);
                       }
                   });
  std::filesystem::remove(file);
}

void Streams(const Options& o, const std::vector<Server>& servers,
             Summary& summary) {
  std::printf(
      "\n== streams of one process playing %.0f s at once natively: client "
      "CPU per stream; median of %d\n",
      o.streams, o.rounds);
  const std::string file =
      MakeWav("streams.wav",
              static_cast<std::uint64_t>(o.streams * kBytesPerSecond), false);
  // The 16 must stay first, as the ratios below are taken against entry 0.
  const int counts[] = {16, 128, 256};
  std::vector<Party> parties;
  for (const std::string& p : gPlayers)
    for (const int n : counts)
      parties.push_back(Timed(Ours(p, std::to_string(n) + " streams"),
                              {p, "child-streams", file, std::to_string(n),
                               Format3("%g", o.streams)},
                              1));
  MeasureAndReport(
      servers, parties, o.rounds,
      [&](const std::string& name, const std::vector<Result>& r) {
        for (std::size_t b = 0; b < gPlayers.size(); ++b) {
          double perStream[std::size(counts)] = {};
          for (std::size_t c = 0; c < std::size(counts); ++c) {
            // The parties were added build by build, with three counts each, so the second build's
            // 128 streams are at 1 * 3 + 1 = 4.
            const std::size_t i = b * std::size(counts) + c;
            std::vector<double> each;
            int played = 0, refused = 0, ended = 0;
            // Uses the CPU the child measured itself, divided by the streams that really played:
            // 3.2 s for 16 streams are 0.2 s each. Output that is incomplete or has no playing
            // stream is left out of the median.
            for (const std::string& out : r[i].outputs) {
              double cpu = 0;
              if (std::sscanf(out.c_str(), "%d %d %d %lf", &played, &refused,
                              &ended, &cpu) == 4 &&
                  played > 0)
                each.push_back(cpu / played);
            }
            perStream[c] = Percentile(each, 0.5);
            std::printf(
                "  %-24s client CPU %.4f s per stream; last round: %d played, "
                "%d "
                "refused, %d ended%s\n",
                parties[i].label.c_str(), perStream[c], played, refused, ended,
                r[i].failed ? " (a run failed)" : "");
            summary.Note(parties[i].label + ": played/refused/ended", name,
                         Format3("%.0f / %.0f / %.0f", played, refused, ended));
          }
          const std::string build =
              gPlayers.size() > 1 ? Label(gPlayers[b]) + " " : "";
          for (std::size_t c = 1; c < std::size(counts); ++c) {
            const std::string what = build + "CPU per stream, " +
                                     std::to_string(counts[c]) +
                                     " vs 16 streams";
            // 0 marks a ratio that cannot be formed because one of the two counts has no result.
            const double ratio = perStream[0] > 0 && perStream[c] > 0
                                     ? perStream[c] / perStream[0]
                                     : 0;
            std::printf("  %-40s %.2f\n", what.c_str(), ratio);
            summary.Note(what, name,
                         ratio > 0 ? Format3("%.2f (%.4f / %.4f s)", ratio,
                                             perStream[c], perStream[0])
                                   : "failed");
          }
        }
      });
  std::filesystem::remove(file);
}

}  // namespace

// Returns 0 when done, 1 when a server did not start and 2 for an unknown option. Options are read
// before any server starts, so that last return leaves nothing to stop.
int BenchPeers(const std::vector<std::string>& args) {
  Options o;
  std::size_t at = 0;
  // Only the first argument can be the length, and it sets playback and recording alike. Text that
  // does not start with a positive number gives 0 from atof() and is left for the loop.
  if (at < args.size() && std::atof(args[at].c_str()) > 0)
    o.play = o.record = std::atof(args[at++].c_str());
  for (; at < args.size(); ++at) {
    const std::string& a = args[at];
    // Gives the text after the key, or null if the argument does not start with it: "--rounds=5"
    // yields "5". An empty value is not null, so the option still counts as given.
    const auto value = [&](const char* key) -> const char* {
      const std::size_t n = std::strlen(key);
      return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--servers="))
      o.servers = Split(v);
    else if (const char* v = value("--only="))
      o.only = Split(v);
    else if (const char* v = value("--rounds="))
      o.rounds = std::max(1, std::atoi(v));
    else if (const char* v = value("--formats="))
      o.formats = std::atof(v);
    else if (const char* v = value("--stops="))
      o.stops = std::max(1, std::atoi(v));
    else if (const char* v = value("--streams="))
      o.streams = std::atof(v);
    else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "engine_bench peers: unknown option %s\n",
                   a.c_str());
      return 2;
    } else
      gPlayers.push_back(a);
  }
  // All servers are started first and stay up together, because each round visits every one of
  // them.
  std::vector<Server> servers;
  Summary summary;
  bool ok = true;
  for (const std::string& name : o.servers) {
    Server s;
    if (!StartServer(name, s)) {
      std::fprintf(stderr, "engine_bench peers: the %s server did not start\n",
                   name.c_str());
      // This one is not in `servers` yet, so the loop at the end would miss it. The ones started
      // before it are stopped there.
      StopServer(s);
      ok = false;
      break;
    }
    // What it is, for the record: the server and its sink's format.
    const Usage info = Run({"pactl", "info"}, 0, s.env);
    const Usage sinks = Run({"pactl", "list", "short", "sinks"}, 0, s.env);
    std::string version;
    std::stringstream in(info.output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Server Name:", 0) == 0 ||
          line.rfind("Server Version:", 0) == 0)
        version += (version.empty() ? "" : ", ") + line;
    std::printf("server %-8s %s\n  sinks: %s", name.c_str(), version.c_str(),
                sinks.output.c_str());
    // Both lists grow in step, so the summary's columns follow the order in which the servers are
    // measured.
    servers.push_back(s);
    summary.servers.push_back(name);
  }
  // One server that does not start cancels the whole comparison, not just its own column.
  if (ok) {
    std::printf("ours: ");
    for (const auto& p : gPlayers)
      std::printf("%s (%s build)  ", p.c_str(), Label(p).c_str());
    std::printf("\n");
    if (o.Wants("play")) Play(o, servers, summary);
    if (o.Wants("record")) Record(o, servers, summary);
    if (o.Wants("formats")) Formats(o, servers, summary);
    if (o.Wants("stop")) Stops(o, servers, summary);
    if (o.Wants("streams")) Streams(o, servers, summary);
    summary.Print();
  }
  // Reached after a failed start as well, for the servers that did come up.
  for (const Server& s : servers) StopServer(s);
  return ok ? 0 : 1;
}

}  // namespace enginebench
