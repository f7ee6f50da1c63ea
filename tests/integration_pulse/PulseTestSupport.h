// Access to the private PulseAudio server of the test run: is one reachable
// (else start one with the project's script), and a capture of the null
// sink's monitor with parec.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/Wav.h"

extern char** environ;

namespace pulsetest {

inline int RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

inline bool ServerReachable() { return RunQuiet("pactl info") == 0; }

// Whether the server is PipeWire's PulseAudio-protocol server: its graph
// carries samples as 32-bit floats, so 32-bit integers keep 24 bits.
inline bool ServerIsPipeWire() {
  return RunQuiet("pactl info | grep -q 'on PipeWire'") == 0;
}

// Applies the lines "export NAME=value" (or NAME=value) that the server
// script prints for its environment.
inline void ApplyEnvironment(const std::string& lines) {
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(at, end - at);
    at = end + 1;
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"'))
      value = value.substr(1, value.size() - 2);
    setenv(line.substr(0, eq).c_str(), value.c_str(), 1);
  }
}

inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Makes sure a server runs: the one the environment names, else one started
// by the project's script. Returns an empty string when one runs, else why not.
inline std::string EnsureServer() {
  if (ServerReachable()) return {};
  const std::string script =
      std::string(VEK_SOURCE_DIR) + "/scripts/pulse-server.sh";
  if (access(script.c_str(), R_OK) != 0) return "no server and no " + script;
  ApplyEnvironment(
      Capture("bash '" + script + "' start 2>/dev/null </dev/null"));
  if (ServerReachable()) return {};
  return "the sound server could not be started";
}

// Skips the test when no server can be had - and fails instead on CI.
#define REQUIRE_SOUND_SERVER()                            \
  do {                                                    \
    const std::string why = ::pulsetest::EnsureServer();  \
    if (!why.empty()) {                                   \
      const char* ci = std::getenv("CI");                 \
      if (ci && std::string(ci) == "true") FAIL() << why; \
      GTEST_SKIP() << why;                                \
    }                                                     \
  } while (0)

// A child process, ended by SIGTERM at destruction.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args,
                 const std::string& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  bool Running() const { return pid_ > 0; }
  // Waits for the child to end by itself; its exit status.
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Wait();
  }

 private:
  pid_t pid_ = -1;
};

inline std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
}

// A canonical PCM WAV file holding `data` (an odd data chunk unpadded).
inline std::string WavFile(std::uint32_t rate, std::uint16_t bits,
                           std::uint16_t channels, const std::string& data) {
  return testsupport::WavImage({testsupport::kWavePcm, channels, rate, bits},
                               data, {}, false);
}

// The monitor of the null sink, captured bit-exact at the sink's format.
inline std::vector<std::string> ParecArgs() {
  return {
      "parec",          "-d",           "vnull.monitor", "--raw",
      "--format=s16le", "--channels=2", "--rate=44100",  "--latency-msec=10"};
}

}  // namespace pulsetest
