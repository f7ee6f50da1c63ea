// What the engine benchmark's modes share: its child processes, their
// accounting and the files they play.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace enginebench {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBytesPerSecond = kRate * 4;

// This program, the folder of this run's files, and our side: this program
// and then any other builds of it named on the command line.
extern std::string gSelf;
extern std::string gDir;
extern std::vector<std::string> gPlayers;
// Set by SIGINT, SIGTERM or SIGHUP: what runs is ended, the rest skipped.
extern volatile std::sig_atomic_t gInterrupted;

// A build's name, taken from its build directory (<build>/bin/engine_bench).
std::string Label(const std::string& player);
double Seconds(Clock::duration d);

struct Format {
  std::uint32_t rate = kRate;
  std::uint16_t bits = 16, channels = 2;
  std::uint32_t Block() const { return channels * (bits / 8u); }
  std::uint32_t BytesPerSecond() const { return rate * Block(); }
};

// The formats the cost by format is measured at, from the least to the
// most bytes per second; the second is the one the others are set against.
struct NamedFormat {
  const char* name;
  Format format;
};
inline constexpr NamedFormat kFormats[] = {{"8k-mono-16", {8000, 16, 1}},
                                           {"44k-stereo-16", {44100, 16, 2}},
                                           {"96k-stereo-24", {96000, 24, 2}},
                                           {"192k-8ch-32", {192000, 32, 8}}};

// A file of `bytes` data bytes (16-bit stereo unless told): a quiet square
// tone, or zeros made sparse for the big ones.
std::string MakeWav(const std::string& name, std::uint64_t bytes, bool sparse,
                    const Format& f = {});

// One thread of a child, as last seen before it ended.
struct ThreadUse {
  std::string name;
  int count = 0;      // threads of this entry
  double cpu = 0;     // seconds on a CPU
  long switches = 0;  // voluntary + involuntary context switches
};

struct Usage {
  double cpu = 0;     // user + system seconds
  double wall = 0;    // seconds
  long maxRssKb = 0;  // peak resident set of its own image
  int status = 0;
  std::string output;
  std::vector<ThreadUse> threads;  // when asked for
};

// Runs a program to its end (or for `limit` seconds, or until `done`, then
// SIGTERM), its standard output kept. `env` entries NAME=VALUE replace the
// caller's, a bare NAME removes one. `threads` samples its threads while it
// runs.
Usage Run(const std::vector<std::string>& args, double limit = 0,
          const std::vector<std::string>& env = {}, bool threads = false,
          const std::function<bool()>& done = {});

// CPU seconds the sound server whose runtime directory this is (by default
// XDG_RUNTIME_DIR) has used so far; 0 when it cannot be found.
double ServerCpu(const std::string& runtimeDir = {});

void PrintRatio(const char* what, double ours, double peer, const char* unit);
double Percentile(std::vector<double> v, double p);

// The sound servers a run is measured on, started by the repository's
// scripts: "test" (the test sink), "stock" (a null sink with the daemon's
// defaults), "pipewire", or "env" (the one this program's environment
// names, left running).
struct Server {
  std::string name;
  std::string dir;               // its runtime directory
  std::vector<std::string> env;  // for Run(): its clients' environment
  bool started = false;
};
bool StartServer(const std::string& name, Server& server);
void StopServer(const Server& server);

// Child modes of the peer comparison (see Peers.cpp).
int ChildStop(const std::string& path, int count);
int ChildStreams(const std::string& path, int count, double seconds);
// engine_bench peers ...: every peer ratio on each server named.
int BenchPeers(const std::vector<std::string>& args);

}  // namespace enginebench
