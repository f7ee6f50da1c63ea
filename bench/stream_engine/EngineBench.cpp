// The stream engine next to the system's player and recorder, printed as
// ratios against a peer measured in the same run.
//
//   engine_bench play [seconds]    CPU per audio second of a playback through
//                                  ALSA "default" vs `aplay` (and with the
//                                  sound server's CPU added)
//   engine_bench rss [seconds]     peak RSS while playing a 1 MB and a 1 GB
//                                  file vs `aplay` of the same files
//   engine_bench record [seconds]  CPU per audio second of a recording of the
//                                  monitor vs `arecord`; frames in the file vs
//                                  frames the device delivered
//   engine_bench stop [count]      Stop() while playing: median and p99, on
//                                  the virtual device and on the sound server
//   engine_bench push [megabytes]  a long file pushed through the unpaced
//                                  virtual device and ALSA "null" vs
//                                  `aplay -D null`, bytes per second
//   engine_bench                   all of them with short defaults
//
// play, rss and record take further programs after the amount: other builds
// of this program (a static one, say), measured as more of ours in the same
// run.
//
// Every measured party runs as a child process of this program, ours as
// this program in a child mode, so CPU and peak RSS come from the same
// wait4() accounting. The sound-server figures need the environment of
// scripts/pulse-server.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vekwin32/VirtualAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VEKMMediaAudioStream.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace vt = vekwin32::testing;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBytesPerSecond = kRate * 4;

std::string gSelf;
std::string gDir;
// Our side: this program, then any other builds of it named on the command
// line.
std::vector<std::string> gPlayers;

// A build's name, taken from its build directory (<build>/bin/engine_bench).
std::string Label(const std::string& player) {
  const std::filesystem::path dir =
      std::filesystem::absolute(player).parent_path().parent_path();
  return dir.filename().string();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A 16-bit stereo file of `bytes` data bytes: a quiet tone, or zeros made
// sparse for the big ones.
std::string MakeWav(const std::string& name, std::uint64_t bytes, bool sparse) {
  const std::string path = gDir + "/" + name;
  std::string header = "RIFF";
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      header.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(static_cast<std::uint32_t>(36 + bytes), 4);
  header += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(kRate, 4), le(kBytesPerSecond, 4), le(4, 2),
      le(16, 2);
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
  std::vector<std::int16_t> block(2 * 4410);
  for (std::uint64_t written = 0; written < bytes;) {
    for (std::size_t i = 0; i < block.size(); i += 2)
      block[i] = block[i + 1] =
          static_cast<std::int16_t>(3000 * ((i / 2 / 50) % 2 ? 1 : -1));
    const std::uint64_t n =
        std::min<std::uint64_t>(bytes - written, block.size() * 2);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(n));
    written += n;
  }
  return path;
}

struct Usage {
  double cpu = 0;     // user + system seconds
  double wall = 0;    // seconds
  long maxRssKb = 0;  // peak resident set
  int status = 0;
  std::string output;
};

// Runs a program to its end (or for `limit` seconds, then SIGTERM).
Usage Run(const std::vector<std::string>& args, double limit = 0,
          const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : env) envStrings.push_back(e);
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
  bool ended = false;
  if (limit > 0) {
    while (!ended && Seconds(Clock::now() - start) < limit) {
      ended = wait4(pid, &u.status, WNOHANG, &r) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) kill(pid, SIGTERM);
  }
  if (!ended) wait4(pid, &u.status, 0, &r);
  u.wall = Seconds(Clock::now() - start);
  u.cpu = r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
          r.ru_stime.tv_usec / 1e6;
  u.maxRssKb = r.ru_maxrss;
  std::ifstream in(outPath);
  u.output.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
  return u;
}

// CPU seconds the sound server has used so far (0 when it cannot be found).
double ServerCpu() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return 0;
  std::ifstream pidFile(std::string(runtime) + "/pulse/pid");
  long pid = 0;
  if (!(pidFile >> pid)) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    const auto end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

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

// Plays a file to its end (or for `seconds`, then stops) on the given backend.
int ChildPlay(const std::string& path, const std::string& backend,
              double seconds) {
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

// Records until the device has delivered `seconds` of audio; prints the
// frames delivered (the position just before the stop) and those in the file.
int ChildRecord(const std::string& path, double seconds) {
  vt::SelectWaveBackend("alsa");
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

void PrintRatio(const char* what, double ours, double peer, const char* unit) {
  std::printf("  %-34s ours %10.5f %s  peer %10.5f %s  ratio %.2f\n", what,
              ours, unit, peer, unit, peer > 0 ? ours / peer : 0.0);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

// Rounds per side in the CPU comparisons: one playback costs a few tens of
// ms of CPU, and single runs vary by about 10 %; the median of rounds taken
// in turn (ours, then the peer) holds still.
constexpr int kCpuRounds = 3;

void BenchPlay(double seconds) {
  std::printf("play %.0f s through ALSA default (sound server), median of %d\n",
              seconds, kCpuRounds);
  if (!ServerReachable()) {
    std::printf("  skipped: no sound server\n");
    return;
  }
  const std::string file = MakeWav(
      "play.wav", static_cast<std::uint64_t>(seconds * kBytesPerSecond), false);
  struct Side {
    std::vector<double> cpu, withServer, wall;
  };
  auto measure = [&](Side& side, const std::vector<std::string>& args) {
    const double before = ServerCpu();
    const Usage u = Run(args);
    side.cpu.push_back(u.cpu / seconds);
    side.withServer.push_back((u.cpu + ServerCpu() - before) / seconds);
    side.wall.push_back(u.wall);
  };
  std::vector<Side> ours(gPlayers.size());
  Side peer;
  for (int round = 0; round < kCpuRounds; ++round) {
    for (std::size_t i = 0; i < gPlayers.size(); ++i)
      measure(ours[i], {gPlayers[i], "child-play", file, "alsa", "0"});
    measure(peer, {"aplay", "-q", file});
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const Side& o = ours[i];
    std::printf(" ours: %s build\n", Label(gPlayers[i]).c_str());
    PrintRatio("CPU per audio second", Percentile(o.cpu, 0.5),
               Percentile(peer.cpu, 0.5), "s/s");
    PrintRatio("  with the server's CPU", Percentile(o.withServer, 0.5),
               Percentile(peer.withServer, 0.5), "s/s");
    PrintRatio("wall time", Percentile(o.wall, 0.5), Percentile(peer.wall, 0.5),
               "s  ");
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
    std::vector<Usage> ours;
    for (const std::string& player : gPlayers)
      ours.push_back(
          Run({player, "child-play", file, "alsa", std::to_string(seconds)}));
    const Usage peer = Run({"aplay", "-q", file}, seconds);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const std::string what =
          std::string(f.name) + ", " + Label(gPlayers[i]) + " build";
      PrintRatio(what.c_str(), ours[i].maxRssKb / 1024.0,
                 peer.maxRssKb / 1024.0, "MB");
      std::printf("  %-34s ours - peer %+.2f MB\n", "",
                  (ours[i].maxRssKb - peer.maxRssKb) / 1024.0);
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
  const std::string theirs = gDir + "/arec.wav";
  std::vector<std::vector<double>> ours(gPlayers.size());
  std::vector<double> peer;
  for (int round = 0; round < kCpuRounds; ++round) {
    for (std::size_t i = 0; i < gPlayers.size(); ++i) {
      const std::string file = gDir + "/rec.wav";
      const Usage u =
          Run({gPlayers[i], "child-record", file, std::to_string(seconds)});
      ours[i].push_back(u.cpu / seconds);
      unsigned delivered = 0, inFile = 0;
      if (std::sscanf(u.output.c_str(), "%u %u", &delivered, &inFile) == 2)
        std::printf(
            "  %s build: frames in the file %u, delivered before the stop %u "
            "(file/delivered %.4f)\n",
            Label(gPlayers[i]).c_str(), inFile, delivered,
            delivered ? static_cast<double>(inFile) / delivered : 0.0);
      else
        std::printf("  %s build: the recording failed (status %d)\n",
                    Label(gPlayers[i]).c_str(), u.status);
    }
    const Usage p = Run({"arecord", "-q", "-D", "default", "-f", "S16_LE",
                         "-c", "2", "-r", std::to_string(kRate), "-d",
                         std::to_string(static_cast<int>(seconds)), theirs});
    peer.push_back(p.cpu / seconds);
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::string what =
        "CPU per audio second, " + Label(gPlayers[i]) + " build";
    PrintRatio(what.c_str(), Percentile(ours[i], 0.5), Percentile(peer, 0.5),
               "s/s");
  }
}

void BenchStop(int count) {
  std::printf("Stop() while playing, %d times\n", count);
  const std::string file = MakeWav("stop.wav", 10 * kBytesPerSecond, false);
  for (const char* backend : {"virtual", "alsa"}) {
    if (std::string(backend) == "alsa" && !ServerReachable()) {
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
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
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

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "child-play" && argc == 5)
    return ChildPlay(argv[2], argv[3], std::atof(argv[4]));
  if (mode == "child-record" && argc == 4)
    return ChildRecord(argv[2], std::atof(argv[3]));

  std::string pattern =
      (std::filesystem::temp_directory_path() / "vekbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  gDir = pattern;
  const double arg = argc > 2 ? std::atof(argv[2]) : 0;
  gPlayers.push_back(gSelf);
  for (int i = 3; i < argc; ++i) gPlayers.push_back(argv[i]);
  if (mode == "play")
    BenchPlay(arg > 0 ? arg : 20);
  else if (mode == "rss")
    BenchRss(arg > 0 ? arg : 3);
  else if (mode == "record")
    BenchRecord(arg > 0 ? arg : 20);
  else if (mode == "stop")
    BenchStop(arg > 0 ? static_cast<int>(arg) : 50);
  else if (mode == "push")
    BenchPush(arg > 0 ? arg : 1024);
  else if (mode.empty()) {
    BenchPlay(5);
    BenchRss(3);
    BenchRecord(5);
    BenchStop(30);
    BenchPush(256);
  } else {
    std::fprintf(stderr,
                 "usage: engine_bench [play|rss|record|stop|push] [amount]\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);
  return 0;
}
