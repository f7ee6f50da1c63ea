// The stream engine next to the system's player and recorder, printed as
// ratios against a peer measured in the same run.
//
//   engine_bench play [seconds]    CPU per audio second of a playback: the
//                                  native server path vs `paplay`, ALSA
//                                  "default" vs `aplay` (its own buffer and
//                                  our ring's geometry); with the sound
//                                  server's CPU added; with the 69 ms
//                                  position callback on vs off, and the
//                                  least such a callback can add here: one
//                                  bare thread wake per tick
//   engine_bench formats [seconds] CPU per audio second by format (8 kHz mono
//                                  to 192 kHz 8 channels 32 bits), each
//                                  path's growth against its peer's
//   engine_bench rss [seconds]     peak RSS while playing a 1 MB and a 1 GB
//                                  file vs `aplay` of the same files
//   engine_bench record [seconds]  CPU per audio second of a recording of the
//                                  monitor, natively vs `parec` and through
//                                  ALSA vs `arecord`; frames in the file vs
//                                  frames the device delivered
//   engine_bench stop [count]      Stop() while playing: median and p99, on
//                                  the virtual device and on the sound server
//                                  (natively and through ALSA)
//   engine_bench push [megabytes]  a long file pushed through the unpaced
//                                  virtual device and ALSA "null" vs
//                                  `aplay -D null`, bytes per second
//   engine_bench vekaudio [seconds] `vekaudio play` vs `aplay`: CPU per audio
//                                  second and peak RSS, without and with its
//                                  progress line on a pseudo terminal, and
//                                  what the line adds to the library's own
//                                  playback cost
//   engine_bench peers [seconds] [options] [builds]
//                                  every comparison with paplay/parec on
//                                  the test sink, a stock null sink and
//                                  PipeWire, each started for the run (see
//                                  Peers.cpp): playback (vekaudio, native,
//                                  with the position callback), recording,
//                                  peak RSS, growth by format, Stop(), 16 to
//                                  256 streams; per-thread CPU and wakes
//   engine_bench                   all of them but peers, with short defaults
//
// play, rss, record and peers take further programs after the amount: other
// builds of this program (a static one, say), measured as more of ours in
// the same run; vekaudio likewise takes other builds of vekaudio.
//
// Every measured party runs as a child process of this program, ours as
// this program in a child mode, so CPU and peak RSS come from the same
// wait4() accounting. The modes but peers measure on the server of the
// environment (scripts/pulse-server.sh), or on one they start when
// VEK_BENCH_SERVER names it: test, stock or pipewire.
#include "EngineBench.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vekwin32/VirtualAudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ChildMemory.h"
#include "VEKMMediaAudioStream.h"

extern char** environ;

namespace enginebench {

std::string gSelf;
std::string gDir;
volatile std::sig_atomic_t gInterrupted = 0;
// Our side: this program, then any other builds of it named on the command
// line.
std::vector<std::string> gPlayers;

// A build's name, taken from its build directory (<build>/bin/engine_bench).
std::string Label(const std::string& player) {
  const auto build = [](const std::string& p) {
    return std::filesystem::absolute(p).parent_path().parent_path();
  };
  const std::filesystem::path dir = build(player);
  // Builds of the same name in two checkouts are told apart by the
  // checkout's folder, or their figures would share a line of the summary.
  for (const std::string& other : gPlayers)
    if (build(other) != dir && build(other).filename() == dir.filename())
      return (dir.parent_path().parent_path().filename() / dir.filename())
          .string();
  return dir.filename().string();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A file of `bytes` data bytes (16-bit stereo unless told): a quiet square
// tone, or zeros made sparse for the big ones.
std::string MakeWav(const std::string& name, std::uint64_t bytes, bool sparse,
                    const Format& f) {
  const std::string path = gDir + "/" + name;
  std::string header = "RIFF";
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      header.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(static_cast<std::uint32_t>(36 + bytes), 4);
  header += "WAVEfmt ";
  le(16, 4), le(1, 2), le(f.channels, 2), le(f.rate, 4),
      le(f.BytesPerSecond(), 4), le(f.Block(), 2), le(f.bits, 2);
  header += "data";
  le(static_cast<std::uint32_t>(bytes), 4);
  std::ofstream out(path, std::ios::binary);
  out << header;
  if (sparse) {
    out.close();
    if (truncate(path.c_str(), static_cast<off_t>(44 + bytes)) != 0)
      std::perror("truncate");
    return path;
  }
  // 100 ms of the tone: the high byte of every sample steps between two
  // quiet levels every 50 frames (8 bits: around the mid-point).
  const std::uint32_t sampleBytes = f.bits / 8u;
  std::vector<char> block(std::size_t{f.rate / 10} * f.Block());
  for (std::size_t frame = 0; frame < f.rate / 10; ++frame)
    for (std::uint32_t c = 0; c < f.channels; ++c) {
      char* sample = &block[frame * f.Block() + c * sampleBytes];
      const bool up = (frame / 50) % 2;
      sample[sampleBytes - 1] = static_cast<char>(
          f.bits == 8 ? (up ? 0x90 : 0x70) : (up ? 0x0B : -0x0C));
    }
  for (std::uint64_t written = 0; written < bytes;) {
    const std::uint64_t n =
        std::min<std::uint64_t>(bytes - written, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return path;
}

using vekbench::PeakRssKb;

// One line of a /proc status file ("Name:\tvalue"), as a number.
long StatusField(const std::string& path, const char* name) {
  std::ifstream in(path);
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return 0;
}

// The threads of a running process as they are now: name, CPU (from the
// scheduler's nanosecond account) and context switches, by thread id.
void SampleThreads(pid_t pid, std::map<long, ThreadUse>& seen) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
    const std::string dir = entry.path().string();
    ThreadUse t;
    std::ifstream comm(dir + "/comm");
    if (!std::getline(comm, t.name)) continue;
    std::ifstream sched(dir + "/schedstat");
    double ns = 0;
    if (!(sched >> ns)) continue;
    t.cpu = ns / 1e9;
    t.switches = StatusField(dir + "/status", "voluntary_ctxt_switches") +
                 StatusField(dir + "/status", "nonvoluntary_ctxt_switches");
    seen[std::atol(entry.path().filename().c_str())] = t;
  }
}

// One entry per thread, in the order they were made (thread ids grow):
// the main one first, the others numbered per name, since a library's
// threads often keep the program's name.
std::vector<ThreadUse> InOrder(pid_t pid,
                               const std::map<long, ThreadUse>& seen) {
  std::map<std::string, int> made;
  std::vector<ThreadUse> out;
  for (const auto& [tid, t] : seen) {
    ThreadUse one = t;
    one.count = 1;
    one.name = tid == pid ? t.name + " (main)"
                          : t.name + " #" + std::to_string(++made[t.name]);
    out.push_back(one);
  }
  return out;
}

Usage Run(const std::vector<std::string>& args, double limit,
          const std::vector<std::string>& env, bool threads,
          const std::function<bool()>& done) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // `env` replaces the names it gives; a bare name removes one.
  auto given = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    for (const auto& e : env)
      if (e.substr(0, e.find('=')) == name) return true;
    return false;
  };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e)
    if (!given(*e)) envStrings.emplace_back(*e);
  for (const auto& e : env)
    if (e.find('=') != std::string::npos) envStrings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = gDir + "/child.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  Usage u;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                   envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    u.status = -1;
    return u;
  }
  posix_spawn_file_actions_destroy(&actions);
  struct rusage r {};
  long peak = 0;
  std::map<long, ThreadUse> seen;
  // A party that hangs is ended, and counts as failed, well after any
  // measurement here would have finished.
  constexpr double kHung = 600;
  for (;;) {
    peak = std::max(peak, PeakRssKb(pid));
    if (threads) SampleThreads(pid, seen);
    if (wait4(pid, &u.status, WNOHANG, &r) == pid) break;
    const double elapsed = Seconds(Clock::now() - start);
    if ((limit > 0 && elapsed >= limit) || elapsed >= kHung ||
        (done && done()) || gInterrupted) {
      kill(pid, SIGTERM);
      wait4(pid, &u.status, 0, &r);
      if (elapsed >= kHung || gInterrupted) u.status = -1;
      break;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(limit > 0 || threads ? 5 : 20));
  }
  u.wall = Seconds(Clock::now() - start);
  u.cpu = r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
          r.ru_stime.tv_usec / 1e6;
  u.maxRssKb = peak > 0 ? peak : r.ru_maxrss;
  u.threads = InOrder(pid, seen);
  std::ifstream in(outPath);
  u.output.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
  return u;
}

// CPU seconds of one long-running process so far (0 when it has gone):
// its threads' scheduler accounts, in ns where /proc/PID/stat counts
// 10 ms ticks, too coarse for a server's share of one playback.
double ProcessCpu(long pid) {
  std::map<long, ThreadUse> threads;
  SampleThreads(static_cast<pid_t>(pid), threads);
  double cpu = 0;
  for (const auto& [tid, t] : threads) cpu += t.cpu;
  return cpu;
}

double ServerCpu(const std::string& runtimeDir) {
  std::string dir = runtimeDir;
  if (dir.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return 0;
    dir = runtime;
  }
  // Each server script leaves its daemons' pids there: PulseAudio's own
  // pid file, or one per daemon of the PipeWire graph.
  double cpu = 0;
  for (const char* file :
       {"pulse/pid", "pipewire.pid", "pipewire-pulse.pid", "wireplumber.pid"}) {
    std::ifstream pidFile(dir + "/" + file);
    long pid = 0;
    if (pidFile >> pid) cpu += ProcessCpu(pid);
  }
  return cpu;
}
void PrintRatio(const char* what, double ours, double peer, const char* unit) {
  std::printf("  %-34s ours %10.5f %s  peer %10.5f %s  ratio %.2f\n", what,
              ours, unit, peer, unit, peer > 0 ? ours / peer : 0.0);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace enginebench

namespace {

using namespace enginebench;
namespace vt = vekwin32::testing;

bool ServerReachable() {
  return std::system("pactl info >/dev/null 2>&1") == 0;
}

// ---- child modes: the measured side of our library ----------------------

// The harness itself must cost next to nothing: it sleeps on a condition
// instead of polling.
std::mutex gEndMutex;
std::condition_variable gEndSignal;
bool gEnded = false;
void OnEnd(void*) {
  std::lock_guard<std::mutex> lock(gEndMutex);
  gEnded = true;
  gEndSignal.notify_all();
}

void OnCursor(double, std::uint32_t, void*) {}

// Plays a file to its end (or for `seconds`, then stops) on the given
// backend, with the 69 ms position callback on when `cursor`.
int ChildPlay(const std::string& path, const std::string& backend,
              double seconds, bool cursor) {
  vt::SelectWaveBackend(backend == "unpaced" ? "virtual" : backend.c_str());
  if (backend == "unpaced") {
    vt::VirtualDeviceConfig config;
    config.pacing = vt::VirtualDeviceConfig::Pacing::Unpaced;
    config.keepPlayedBytes = false;
    vt::ConfigureVirtualDevice(config);
  }
  VEKMMediaAudioStream stream;
  if (stream.Open(path.c_str()) != 0) return 2;
  stream.NotifyEndOfPlayback(&OnEnd, nullptr);
  if (cursor) stream.NotifyCursorPosition(69, &OnCursor, nullptr);
  const auto start = Clock::now();
  if (stream.Play() != 0) return 3;
  {
    std::unique_lock<std::mutex> lock(gEndMutex);
    if (seconds > 0)
      gEndSignal.wait_for(lock, std::chrono::duration<double>(seconds),
                          [] { return gEnded; });
    else
      gEndSignal.wait(lock, [] { return gEnded; });
  }
  stream.Stop();
  std::printf("%.6f\n", Seconds(Clock::now() - start));
  return 0;
}

// Sleeps for `seconds`: in one wait, or (`periodMs` > 0) to absolute
// deadlines `periodMs` apart, as a timer thread does; the difference of the
// two is what a thread wake costs this machine, the floor under any
// periodic callback.
int ChildTicks(double seconds, int periodMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto at = [&](double s) {
    timespec t = now;
    const auto ns = static_cast<long long>(s * 1e9) + t.tv_nsec;
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
  };
  const double step = periodMs > 0 ? periodMs / 1000.0 : seconds;
  for (double s = step; s <= seconds + 1e-9; s += step) {
    const timespec deadline = at(s);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline,
                           nullptr) == EINTR) {
    }
  }
  return 0;
}

// Records until the device has delivered `seconds` of audio; prints the
// frames delivered (the position just before the stop) and those in the file.
int ChildRecord(const std::string& path, double seconds,
                const std::string& backend) {
  vt::SelectWaveBackend(backend.c_str());
  VEKMMediaAudioStream stream;
  if (stream.Create(path.c_str(), kRate, 16, 2) != 0) return 2;
  if (stream.Record() != 0) return 3;
  const auto target = static_cast<std::uint32_t>(seconds * kRate);
  const auto deadline =
      Clock::now() + std::chrono::duration<double>(seconds + 10);
  std::uint32_t delivered = 0;
  // Asleep for as long as the missing frames take to arrive, so the
  // harness asks the position a handful of times, not every few ms.
  while ((delivered = stream.GetFrameOffset()) < target &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uint64_t{target - delivered} * 1000000 / kRate + 2000));
  stream.Stop();
  std::printf("%u %u\n", delivered, stream.GetFrameLength());
  return 0;
}

// ---- the comparisons ------------------------------------------------------

// Rounds per side in the CPU comparisons: one playback costs a few tens of
// ms of CPU, and single runs vary by about 10 %; the median of rounds taken
// in turn (ours, then the peer) holds still.
constexpr int kCpuRounds = 3;

// The geometry our ALSA backend asks for at 44.1 kHz (half the engine's
// ring in 2 periods), given to `aplay` as the fair peer.
constexpr const char* kAlsaRing[] = {"--buffer-size=32768",
                                     "--period-size=16384"};

// CPU per audio second of several parties over one file, measured in turn
// round after round; medians by label.
struct CpuTable {
  struct Side {
    std::vector<double> cpu, withServer, wall;
    bool failed = false;
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> parties;
  std::vector<Side> sides;

  void Add(std::string label, std::vector<std::string> args) {
    parties.emplace_back(std::move(label), std::move(args));
  }
  void Measure(double seconds, int rounds) {
    sides.assign(parties.size(), {});
    for (int round = 0; round < rounds; ++round)
      for (std::size_t i = 0; i < parties.size(); ++i) {
        const double before = ServerCpu();
        const Usage u = Run(parties[i].second);
        sides[i].failed = sides[i].failed || u.status != 0;
        sides[i].cpu.push_back(u.cpu / seconds);
        sides[i].withServer.push_back((u.cpu + ServerCpu() - before) / seconds);
        sides[i].wall.push_back(u.wall);
      }
  }
  const Side& Of(const std::string& label) const {
    for (std::size_t i = 0; i < parties.size(); ++i)
      if (parties[i].first == label) return sides[i];
    std::fprintf(stderr, "no party %s\n", label.c_str());
    std::abort();
  }
  double Cpu(const std::string& label) const {
    return Percentile(Of(label).cpu, 0.5);
  }
  double WithServer(const std::string& label) const {
    return Percentile(Of(label).withServer, 0.5);
  }
  void Compare(const std::string& what, const std::string& ours,
               const std::string& peer, bool withServer = false) const {
    const std::string line =
        what + (Of(ours).failed || Of(peer).failed ? " (a run failed)" : "");
    PrintRatio(line.c_str(), withServer ? WithServer(ours) : Cpu(ours),
               withServer ? WithServer(peer) : Cpu(peer), "s/s");
  }
};

// Our two paths to the server, for one build: the native one and ALSA's.
std::vector<std::string> OurPlay(const std::string& player,
                                 const std::string& file, const char* backend,
                                 bool cursor = false) {
  std::vector<std::string> args{player, "child-play", file, backend, "0"};
  if (cursor) args.push_back("cursor");
  return args;
}

void BenchPlay(double seconds) {
  std::printf(
      "play %.0f s, 44.1 kHz 16-bit stereo, through the sound server, median "
      "of %d\n",
      seconds, kCpuRounds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  const std::string file = MakeWav(
      "play.wav", static_cast<std::uint64_t>(seconds * kBytesPerSecond), false);
  CpuTable t;
  for (const std::string& player : gPlayers) {
    const std::string build = Label(player) + " ";
    t.Add(build + "native", OurPlay(player, file, "pulse"));
    t.Add(build + "native+cursor", OurPlay(player, file, "pulse", true));
    t.Add(build + "alsa", OurPlay(player, file, "alsa"));
    t.Add(build + "alsa+cursor", OurPlay(player, file, "alsa", true));
  }
  t.Add("paplay", {"paplay", file});
  t.Add("aplay", {"aplay", "-q", file});
  t.Add("aplay-ring", {"aplay", "-q", kAlsaRing[0], kAlsaRing[1], file});
  const std::string secs = std::to_string(seconds);
  t.Add("sleep", {gSelf, "child-ticks", secs, "0"});
  t.Add("ticks", {gSelf, "child-ticks", secs, "69"});
  t.Measure(seconds, kCpuRounds);
  for (const std::string& player : gPlayers) {
    const std::string b = Label(player) + " ";
    std::printf(" ours: %s build\n", Label(player).c_str());
    t.Compare("native vs paplay", b + "native", "paplay");
    t.Compare("native vs aplay", b + "native", "aplay");
    t.Compare("  with the server's CPU, vs paplay", b + "native", "paplay",
              true);
    t.Compare("native, cursor on vs off", b + "native+cursor", b + "native");
    t.Compare("ALSA vs aplay", b + "alsa", "aplay");
    t.Compare("ALSA vs aplay with our ring", b + "alsa", "aplay-ring");
    t.Compare("  with the server's CPU, vs aplay", b + "alsa", "aplay", true);
    t.Compare("ALSA, cursor on vs off", b + "alsa+cursor", b + "alsa");
    // The least a 69 ms callback can add: one bare thread wake per tick.
    const double wake = std::max(0.0, t.Cpu("ticks") - t.Cpu("sleep"));
    std::printf("  %-34s %.1f us of CPU per wake\n", "bare 69 ms thread wake",
                wake * 69e3);
    PrintRatio("native, floor: off + bare wakes", t.Cpu(b + "native") + wake,
               t.Cpu(b + "native"), "s/s");
    PrintRatio("ALSA, floor: off + bare wakes", t.Cpu(b + "alsa") + wake,
               t.Cpu(b + "alsa"), "s/s");
    PrintRatio("wall time, native vs paplay",
               Percentile(t.Of(b + "native").wall, 0.5),
               Percentile(t.Of("paplay").wall, 0.5), "s  ");
  }
}

// Cost by format: each path's CPU per audio second on each file, and its
// growth from the 44.1 kHz stereo file against its peer's on the same files.
void BenchFormats(double seconds) {
  std::printf("play %.0f s by format, this build, median of %d\n", seconds,
              kCpuRounds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  std::vector<CpuTable> tables;
  for (const auto& f : kFormats) {
    const std::string file = MakeWav(
        std::string(f.name) + ".wav",
        static_cast<std::uint64_t>(seconds * f.format.BytesPerSecond()) /
            f.format.Block() * f.format.Block(),
        false, f.format);
    CpuTable t;
    t.Add("native", OurPlay(gSelf, file, "pulse"));
    t.Add("paplay", {"paplay", file});
    t.Add("alsa", OurPlay(gSelf, file, "alsa"));
    t.Add("aplay", {"aplay", "-q", file});
    t.Measure(seconds, kCpuRounds);
    std::printf(" %s\n", f.name);
    t.Compare("native vs paplay", "native", "paplay");
    t.Compare("ALSA vs aplay", "alsa", "aplay");
    tables.push_back(std::move(t));
    std::filesystem::remove(file);
  }
  const CpuTable& base = tables[1];
  std::printf(
      " growth from 44k-stereo-16 (ours / peer's; at most 1 keeps the rule)\n");
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const CpuTable& t = tables[i];
    for (const auto& [ours, peer] :
         {std::pair{"native", "paplay"}, std::pair{"alsa", "aplay"}}) {
      const double growth = t.Cpu(ours) / base.Cpu(ours);
      const double peerGrowth = t.Cpu(peer) / base.Cpu(peer);
      const std::string what =
          std::string(kFormats[i].name) + ", " + ours + " vs " + peer;
      PrintRatio(what.c_str(), growth, peerGrowth, "x  ");
    }
  }
}

void BenchRss(double seconds) {
  std::printf("peak RSS while playing %.0f s (or to the end)\n", seconds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  const struct {
    const char* name;
    std::uint64_t bytes;
    bool sparse;
  } files[] = {{"1 MB file", 1u << 20, false},
               {"1 GB file (sparse, zeros)", 1u << 30, true}};
  for (const auto& f : files) {
    const std::string file = MakeWav("rss.wav", f.bytes, f.sparse);
    for (const auto& [backend, peerArgs] :
         {std::pair<const char*, std::vector<std::string>>{"pulse",
                                                           {"paplay", file}},
          std::pair<const char*, std::vector<std::string>>{
              "alsa", {"aplay", "-q", file}}}) {
      std::vector<Usage> ours;
      for (const std::string& player : gPlayers)
        ours.push_back(Run(
            {player, "child-play", file, backend, std::to_string(seconds)}));
      const Usage peer = Run(peerArgs, seconds);
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string what = std::string(f.name) + ", " +
                                 Label(gPlayers[i]) + " build, " + backend +
                                 " vs " + peerArgs[0];
        PrintRatio(what.c_str(), ours[i].maxRssKb / 1024.0,
                   peer.maxRssKb / 1024.0, "MB");
        std::printf("  %-34s ours - peer %+.2f MB\n", "",
                    (ours[i].maxRssKb - peer.maxRssKb) / 1024.0);
      }
    }
    std::filesystem::remove(file);
  }
}

void BenchRecord(double seconds) {
  std::printf("record %.0f s from the monitor (sound server), median of %d\n",
              seconds, kCpuRounds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  const std::string theirs = gDir + "/peer.raw";
  const std::string secs = std::to_string(seconds);
  // parec records until stopped: it gets the same time, then SIGTERM.
  const std::vector<std::string> parec{"parec", "--format=s16le",
                                       "--channels=2", "--rate=44100", theirs};
  const std::vector<std::string> arecord{
      "arecord", "-q",
      "-D",      "default",
      "-f",      "S16_LE",
      "-c",      "2",
      "-r",      std::to_string(kRate),
      "-d",      std::to_string(static_cast<int>(seconds)),
      theirs};
  for (const auto& [backend, peer] :
       {std::pair{"pulse", parec}, std::pair{"alsa", arecord}}) {
    std::vector<std::vector<double>> ours(gPlayers.size());
    std::vector<double> peerCpu;
    for (int round = 0; round < kCpuRounds; ++round) {
      for (std::size_t i = 0; i < gPlayers.size(); ++i) {
        const std::string file = gDir + "/rec.wav";
        const Usage u = Run({gPlayers[i], "child-record", file, secs, backend});
        ours[i].push_back(u.cpu / seconds);
        unsigned delivered = 0, inFile = 0;
        if (std::sscanf(u.output.c_str(), "%u %u", &delivered, &inFile) == 2)
          std::printf(
              "  %s build, %s: frames in the file %u, delivered before the "
              "stop %u "
              "(file/delivered %.4f)\n",
              Label(gPlayers[i]).c_str(), backend, inFile, delivered,
              delivered ? static_cast<double>(inFile) / delivered : 0.0);
        else
          std::printf("  %s build, %s: the recording failed (status %d)\n",
                      Label(gPlayers[i]).c_str(), backend, u.status);
      }
      const Usage p = Run(peer, peer[0] == "parec" ? seconds : 0);
      peerCpu.push_back(p.cpu / seconds);
    }
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const std::string what = "CPU per audio second, " + Label(gPlayers[i]) +
                               " build, " + backend + " vs " + peer[0];
      PrintRatio(what.c_str(), Percentile(ours[i], 0.5),
                 Percentile(peerCpu, 0.5), "s/s");
    }
  }
}

void BenchStop(int count) {
  std::printf("Stop() while playing, %d times\n", count);
  const std::string file = MakeWav("stop.wav", 10 * kBytesPerSecond, false);
  for (const char* backend : {"virtual", "pulse", "alsa"}) {
    if (std::string(backend) != "virtual" && !ServerReachable()) {
      std::printf("  %-8s skipped: no sound server\n", backend);
      continue;
    }
    vt::SelectWaveBackend(backend);
    vt::ResetVirtualDevice();
    VEKMMediaAudioStream stream;
    if (stream.Open(file.c_str()) != 0) return;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
      if (stream.Play() != 0) break;
      // Stop a playback that is under way: the device has played something.
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (stream.GetFrameOffset() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto start = Clock::now();
      stream.Stop();
      ms.push_back(Seconds(Clock::now() - start) * 1000);
      stream.SetFrameOffset(0);
    }
    std::printf(
        "  %-8s median %.3f ms  p99 %.3f ms  (reference: ALSA drop + close "
        "~1.6 ms)\n",
        backend, Percentile(ms, 0.5), Percentile(ms, 0.99));
  }
}

void BenchPush(double megabytes) {
  const auto bytes = static_cast<std::uint64_t>(megabytes * (1 << 20)) / 4 * 4;
  std::printf("push %.0f MB unpaced\n", megabytes);
  const std::string file = MakeWav("push.wav", bytes, true);
  // The first reader of a fresh sparse file pays for filling the page
  // cache (about a second per GB here): read it once, so every party
  // reads from the cache, and take each one's median of three runs.
  {
    std::ifstream warm(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (
        warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  std::vector<double> virt, ours, peer;
  bool ok = true;
  auto wall = [&](const Usage& u) {
    ok = ok && u.status == 0;
    return u.wall;
  };
  for (int i = 0; i < 3; ++i) {
    virt.push_back(wall(Run({gSelf, "child-play", file, "unpaced", "0"})));
    ours.push_back(wall(Run({gSelf, "child-play", file, "alsa", "0"}, 0,
                            {"VEK_ALSA_PCM=null"})));
    peer.push_back(wall(Run({"aplay", "-q", "-D", "null", file})));
  }
  if (!ok) std::printf("  a run failed: the figures below do not count\n");
  const double mb = bytes / 1e6;
  const double peerWall = Percentile(peer, 0.5);
  PrintRatio("virtual device (vs aplay -D null)", mb / Percentile(virt, 0.5),
             mb / peerWall, "MB/s");
  PrintRatio("ALSA null (vs aplay -D null)", mb / Percentile(ours, 0.5),
             mb / peerWall, "MB/s");
  std::filesystem::remove(file);
}

// ---- vekaudio play beside aplay -----------------------------------------

// Runs a program with a pseudo terminal as its standard input and output
// (its controlling terminal, in a session of its own) and reads what it
// writes there until it ends, as a terminal would.
Usage RunOnTerminal(const std::vector<std::string>& args) {
  Usage u;
  int master = -1, slave = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 100;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    u.status = -1;
    return u;
  }
  const std::string slaveName = ttyname(slave);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, slaveName.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  const auto start = Clock::now();
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(slave);
  if (spawned != 0) {
    close(master);
    u.status = -1;
    return u;
  }
  struct rusage r {};
  long peak = 0;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) u.output.append(buffer, static_cast<std::size_t>(n));
    }
    peak = std::max(peak, PeakRssKb(pid));
    if (wait4(pid, &u.status, WNOHANG, &r) == pid) break;
  }
  u.wall = Seconds(Clock::now() - start);
  u.cpu = r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
          r.ru_stime.tv_usec / 1e6;
  u.maxRssKb = peak > 0 ? peak : r.ru_maxrss;
  close(master);
  return u;
}

// `programs`: vekaudio of this build, then any other builds of it.
void BenchVekaudio(double seconds, std::vector<std::string> programs) {
  std::printf(
      "vekaudio play %.0f s to the sound server natively (default device), "
      "median of %d\n",
      seconds, kCpuRounds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  // Built beside this program.
  programs.insert(
      programs.begin(),
      (std::filesystem::absolute(gSelf).parent_path() / "vekaudio").string());
  for (const auto& program : programs) {
    if (access(program.c_str(), X_OK) != 0) {
      std::printf("  skipped: no %s\n", program.c_str());
      return;
    }
  }
  const std::string file =
      MakeWav("vekaudio.wav",
              static_cast<std::uint64_t>(seconds * kBytesPerSecond), false);
  struct Side {
    std::vector<double> cpu, rssMb;
    bool ok = true;
  };
  auto add = [&](Side& side, const Usage& u) {
    side.cpu.push_back(u.cpu / seconds);
    side.rssMb.push_back(u.maxRssKb / 1024.0);
    side.ok = side.ok && u.status == 0;
  };
  std::vector<Side> plain(programs.size()), display(programs.size());
  Side library, peer;
  bool lineShown = true;
  for (int round = 0; round < kCpuRounds; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      add(plain[i], Run({programs[i], "play", file}));
      const Usage shown = RunOnTerminal({programs[i], "play", file});
      // The line shows the file's length: the display really ran.
      lineShown = lineShown && shown.output.find(" / 0:") != std::string::npos;
      add(display[i], shown);
    }
    add(library, Run({gSelf, "child-play", file, "pulse", "0"}));
    add(peer, Run({"aplay", "-q", file}));
  }
  bool ok = library.ok && peer.ok && lineShown;
  for (std::size_t i = 0; i < programs.size(); ++i)
    ok = ok && plain[i].ok && display[i].ok;
  if (!ok)
    std::printf(
        "  a run failed or showed no progress line: the figures below "
        "do not count\n");
  const double aplayCpu = Percentile(peer.cpu, 0.5);
  const double aplayRss = Percentile(peer.rssMb, 0.5);
  const double libraryCpu = Percentile(library.cpu, 0.5);
  std::printf(
      " the library alone (child-play, native, %s build), for reference\n",
      Label(gSelf).c_str());
  PrintRatio("CPU per audio second", libraryCpu, aplayCpu, "s/s");
  PrintRatio("peak RSS", Percentile(library.rssMb, 0.5), aplayRss, "MB ");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::printf(" vekaudio, %s build, vs aplay\n", Label(programs[i]).c_str());
    PrintRatio("CPU per audio second, no terminal",
               Percentile(plain[i].cpu, 0.5), aplayCpu, "s/s");
    PrintRatio("  with the progress line", Percentile(display[i].cpu, 0.5),
               aplayCpu, "s/s");
    PrintRatio("peak RSS, no terminal", Percentile(plain[i].rssMb, 0.5),
               aplayRss, "MB ");
    PrintRatio("  with the progress line", Percentile(display[i].rssMb, 0.5),
               aplayRss, "MB ");
    // The line's own cost: the terminal run less the plain one, against
    // what the library's playback alone costs.
    const double added =
        Percentile(display[i].cpu, 0.5) - Percentile(plain[i].cpu, 0.5);
    std::printf("  %-34s %+.5f s/s = %+.1f %% of the library's own\n",
                "progress line adds", added,
                libraryCpu > 0 ? 100 * added / libraryCpu : 0.0);
  }
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "child-play" && (argc == 5 || argc == 6))
    return ChildPlay(argv[2], argv[3], std::atof(argv[4]),
                     argc == 6 && std::string(argv[5]) == "cursor");
  if (mode == "child-ticks" && argc == 4)
    return ChildTicks(std::atof(argv[2]), std::atoi(argv[3]));
  if (mode == "child-record" && (argc == 4 || argc == 5))
    return ChildRecord(argv[2], std::atof(argv[3]),
                       argc == 5 ? argv[4] : "alsa");
  if (mode == "child-stop" && argc == 4)
    return ChildStop(argv[2], std::atoi(argv[3]));
  if (mode == "child-streams" && argc == 5)
    return ChildStreams(argv[2], std::atoi(argv[3]), std::atof(argv[4]));

  std::string pattern =
      (std::filesystem::temp_directory_path() / "vekbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  gDir = pattern;
  gPlayers.push_back(gSelf);
  // Interrupted, it still stops the servers it started and removes its
  // files: the party running is ended and the rest skipped.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signal, [](int) { gInterrupted = 1; });
  // A long run shows its progress when its output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rc = 0;
  if (mode == "peers") {
    rc = BenchPeers(std::vector<std::string>(argv + 2, argv + argc));
    std::error_code ignored;
    std::filesystem::remove_all(gDir, ignored);
    return rc;
  }
  // The other modes measure on the server of the environment, or on one
  // they start for the run.
  Server server;
  if (const char* name = std::getenv("VEK_BENCH_SERVER")) {
    if (!StartServer(name, server)) {
      std::fprintf(stderr, "engine_bench: the %s server did not start\n", name);
      StopServer(server);
      return 1;
    }
    for (const std::string& e : server.env) {
      const auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
  }
  const double arg = argc > 2 ? std::atof(argv[2]) : 0;
  for (int i = 3; i < argc; ++i) gPlayers.push_back(argv[i]);
  if (mode == "play")
    BenchPlay(arg > 0 ? arg : 20);
  else if (mode == "formats")
    BenchFormats(arg > 0 ? arg : 10);
  else if (mode == "rss")
    BenchRss(arg > 0 ? arg : 3);
  else if (mode == "record")
    BenchRecord(arg > 0 ? arg : 20);
  else if (mode == "stop")
    BenchStop(arg > 0 ? static_cast<int>(arg) : 50);
  else if (mode == "push")
    BenchPush(arg > 0 ? arg : 1024);
  else if (mode == "vekaudio")
    BenchVekaudio(
        arg > 0 ? arg : 20,
        std::vector<std::string>(gPlayers.begin() + 1, gPlayers.end()));
  else if (mode.empty()) {
    BenchPlay(5);
    BenchFormats(3);
    BenchRss(3);
    BenchRecord(5);
    BenchStop(30);
    BenchPush(256);
  } else {
    std::fprintf(stderr,
                 "usage: engine_bench "
                 "[play|formats|rss|record|stop|push|vekaudio|peers] "
                 "[amount]\n");
    rc = 2;
  }
  StopServer(server);
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);
  return rc;
}
