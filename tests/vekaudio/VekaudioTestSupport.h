// Runs vekaudio as a user does: a process with its own environment, its
// output in files or on a pseudo terminal, its exit status and signals.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PulseTestSupport.h"

namespace vektest {

using Clock = std::chrono::steady_clock;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

inline bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(
                                           static_cast<int>(seconds * 1000));
  while (!condition()) {
    if (Clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Outcome {
  bool exited = false;  // false: killed by a signal or by the time limit
  int code = -1;
  std::string out, err;
};

// One run of vekaudio. `env` entries NAME=value replace or add variables;
// "NAME=" alone removes one. Standard input is /dev/null, or with `terminal`
// the slave of a pseudo terminal that is also standard output and the
// child's controlling terminal. A non-empty `cwd` is the child's working
// folder. A `launcher` (a program by its full path, and its arguments) runs
// vekaudio, as setpriv runs it as another user.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& dir,
          const std::vector<std::string>& env = {}, bool terminal = false,
          const std::string& cwd = {},
          const std::vector<std::string>& launcher = {})
      : outPath_(dir + "/stdout"), errPath_(dir + "/stderr") {
    std::vector<std::string> argStore = launcher;
    argStore.push_back(VEKAUDIO_PATH);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& o : env) replaced |= o.substr(0, o.find('=')) == name;
      if (!replaced) envStore.push_back(entry);
    }
    for (const auto& o : env)
      if (o.back() != '=') envStore.push_back(o);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (terminal) {
      int slave = -1;
      if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
      slavePath_ = ttyname(slave);
      slave_ = slave;  // kept, to read the terminal's modes afterwards
      // A session of its own, in which opening the slave makes it the
      // controlling terminal, as in a shell's foreground job.
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&actions, 0, slavePath_.c_str(), O_RDWR,
                                       0);
      posix_spawn_file_actions_adddup2(&actions, 0, 1);
      posix_spawn_file_actions_addclose(&actions, master_);
      posix_spawn_file_actions_addclose(&actions, slave_);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(),
                    envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Types on the terminal.
  void Type(const std::string& keys) {
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  // What the program wrote on the terminal so far (read as it comes).
  const std::string& Screen() {
    char buffer[4096];
    struct pollfd p = {master_, POLLIN, 0};
    while (master_ >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return screen_;
  }
  // The terminal's current modes.
  termios TerminalModes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  // Waits for the end, at most `seconds`; then kills the program and
  // reports it as not exited.
  Outcome Wait(double seconds = 30) {
    Outcome o;
    int status = 0;
    const bool ended = WaitFor(
        [&] {
          if (master_ >= 0) Screen();  // keep the terminal drained
          return pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_;
        },
        seconds);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "vekaudio did not end within " << seconds << " s";
    } else if (pid_ > 0 && WIFEXITED(status)) {
      o.exited = true;
      o.code = WEXITSTATUS(status);
    }
    pid_ = -1;
    o.out = master_ >= 0 ? Screen() : ReadText(outPath_);
    o.err = ReadText(errPath_);
    return o;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1;
  std::string slavePath_, outPath_, errPath_, screen_;
};

// Runs vekaudio to its end.
inline Outcome Run(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env = {},
                   const std::string& cwd = {},
                   const std::vector<std::string>& launcher = {}) {
  Program p(args, dir, env, false, cwd, launcher);
  EXPECT_TRUE(p.Started());
  return p.Wait();
}

// A canonical PCM WAV file (rate, bits, channels, data).
using pulsetest::WavFile;

// Noise-like bytes, never two equal frames in a row.
inline std::string Samples(std::size_t bytes, std::uint32_t seed) {
  std::string out(bytes, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 9);
  }
  return out;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What libsndfile reads from a WAV file.
struct SoundFile {
  bool opened = false;
  int rate = 0, channels = 0, subtype = 0;
  std::int64_t frames = 0;
  std::string data;  // the sound data's bytes
};

inline SoundFile ReadSound(const std::string& path) {
  SoundFile f;
  SF_INFO info{};
  SNDFILE* s = sf_open(path.c_str(), SFM_READ, &info);
  if (s == nullptr) return f;
  f.opened = true;
  f.rate = info.samplerate;
  f.channels = info.channels;
  f.subtype = info.format & SF_FORMAT_SUBMASK;
  f.frames = info.frames;
  std::string buffer(65536, '\0');
  sf_count_t n;
  while ((n = sf_read_raw(s, buffer.data(),
                          static_cast<sf_count_t>(buffer.size()))) > 0)
    f.data.append(buffer.data(), static_cast<std::size_t>(n));
  sf_close(s);
  return f;
}

// The virtual device's capture signal: frame k holds the little-endian
// bytes of k, cut to the frame's size (repeated past 8 bytes). Returns the
// first frame that is not so, counting from `first`, or the number of frames
// when all are.
inline std::size_t FirstFrameOffCounter(const std::string& data,
                                        std::size_t frameBytes,
                                        std::uint64_t first = 0) {
  const std::size_t frames = data.size() / frameBytes;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t k = first + i;
    for (std::size_t b = 0; b < frameBytes; ++b) {
      const auto expect = static_cast<char>((k >> (8 * (b % 8))) & 0xFF);
      if (data[i * frameBytes + b] != expect) return i;
    }
  }
  return frames;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vekaudio-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

}  // namespace vektest
