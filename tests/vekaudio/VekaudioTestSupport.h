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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

// How a run meets a terminal: none (standard input /dev/null, output to a
// file), or a pseudo terminal of `columns` (0: the system's default).
// With `jobControl` the program runs as a shell's foreground job does: in a
// process group of its own under a session leader that stays, so that
// Ctrl-Z stops it (the system ignores a stop for a job no shell controls).
struct Tty {
  Tty(bool on = false) : on(on) {}  // NOLINT: `true` reads as "a terminal"
  bool on;
  unsigned short columns = 0;
  bool jobControl = false;
};

// One run of vekaudio. `env` entries NAME=value replace or add variables;
// "NAME=" alone removes one. Standard input is /dev/null, or with a
// terminal the slave of a pseudo terminal that is also standard output and
// the child's controlling terminal. A non-empty `cwd` is the child's
// working folder. A `launcher` (a program by its full path, and its
// arguments) runs vekaudio, as setpriv runs it as another user. `program`
// runs in place of vekaudio (a copy, its sibling).
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& dir,
          const std::vector<std::string>& env = {}, Tty tty = {},
          const std::string& cwd = {},
          const std::vector<std::string>& launcher = {},
          const std::string& program = VEKAUDIO_PATH)
      : outPath_(dir + "/stdout"), errPath_(dir + "/stderr") {
    const bool terminal = tty.on;
    std::vector<std::string> argStore = launcher;
    argStore.push_back(program);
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

    if (terminal) {
      struct winsize size = {};
      size.ws_row = 24;
      size.ws_col = tty.columns;
      int slave = -1;
      if (openpty(&master_, &slave, nullptr, nullptr,
                  tty.columns ? &size : nullptr) != 0)
        return;
      slavePath_ = ttyname(slave);
      slave_ = slave;  // kept, to read the terminal's modes afterwards
      if (tty.jobControl) {
        SpawnJob(argv, envp, cwd);
        return;
      }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (terminal) {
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
    target_ = pid_;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Program() {
    if (pid_ > 0) {
      if (target_ > 0 && target_ != pid_) kill(target_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0 && target_ > 0; }
  void Signal(int sig) {
    if (pid_ > 0 && target_ > 0) kill(target_, sig);
  }
  // The state letter of the program's process ('T' while stopped), or 0.
  char State() const {
    const std::string stat =
        ReadText("/proc/" + std::to_string(target_) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size()
               ? 0
               : stat[close + 2];
  }
  // Job-control runs: the terminal's foreground group becomes the session
  // leader's (`toJob` false, as a shell's bg leaves it) or the program's
  // again (as fg makes it, before its SIGCONT). Returns once it has.
  bool HandTerminal(bool toJob) {
    if (pid_ <= 0 || target_ == pid_) return false;
    kill(pid_, toJob ? SIGUSR1 : SIGUSR2);
    return WaitFor([&] { return (tcgetpgrp(master_) == target_) == toJob; }, 5);
  }
  // Closes the terminal's master side, as a terminal window or an ssh
  // session that goes away does: the session leader gets SIGHUP.
  void HangUp() {
    Screen();
    if (master_ >= 0) close(master_);
    master_ = -1;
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
      if (target_ != pid_) kill(target_, SIGKILL);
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
  // The job-control run: a session leader that takes the terminal and
  // reports the program's exit as its own, and the program in a process
  // group of its own, the terminal's foreground group. Only
  // async-signal-safe calls after the fork.
  void SpawnJob(std::vector<char*>& argv, std::vector<char*>& envp,
                const std::string& cwd) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    const char* slavePath = slavePath_.c_str();
    const char* errPath = errPath_.c_str();
    const char* folder = cwd.empty() ? nullptr : cwd.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int tty = open(slavePath, O_RDWR);  // the controlling terminal
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        // As a shell hands the terminal to its foreground job.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(tty, getpid());
        signal(SIGTTOU, SIG_DFL);
        dup2(tty, 0);
        dup2(tty, 1);
        const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (folder && chdir(folder) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      setpgid(job, job);
      // The shell's part in bg and fg: SIGUSR2 takes the terminal into the
      // leader's group, SIGUSR1 hands it back to the job.
      JobTerminal() = tty;
      JobGroup() = job;
      struct sigaction sa = {};
      sigemptyset(&sa.sa_mask);
      sa.sa_handler = [](int sig) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(JobTerminal(), sig == SIGUSR1 ? JobGroup() : getpgrp());
      };
      sigaction(SIGUSR1, &sa, nullptr);
      sigaction(SIGUSR2, &sa, nullptr);
      ssize_t ignored = write(report[1], &job, sizeof job);
      (void)ignored;
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    }
    close(report[1]);
    if (pid_ < 0 || read(report[0], &target_, sizeof target_) !=
                        static_cast<ssize_t>(sizeof target_))
      target_ = -1;
    close(report[0]);
  }

  static int& JobTerminal() {
    static int fd = -1;
    return fd;
  }
  static pid_t& JobGroup() {
    static pid_t group = -1;
    return group;
  }

  pid_t pid_ = -1;
  pid_t target_ = -1;  // the program itself (pid_ but in a job-control run)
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

// A run on the virtual device, whose played bytes go to `played`.
class VirtualDeviceTest : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    played = Path("played.raw");
  }
  std::vector<std::string> Virtual(bool unpaced) const {
    std::vector<std::string> env = {"VEK_WAVE_BACKEND=virtual",
                                    "VEK_VIRTUAL_PLAYED_FILE=" + played};
    env.push_back(unpaced ? "VEK_VIRTUAL_PACING=unpaced"
                          : "VEK_VIRTUAL_PACING=");
    return env;
  }
  std::uintmax_t Size(const std::string& path) const {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
  }
  // A file of `seconds` of noise; returns its sound data.
  std::string MakeWav(const std::string& path, std::uint32_t rate,
                      std::uint16_t bits, std::uint16_t channels,
                      double seconds, std::uint32_t seed = 7) {
    const std::size_t frame = channels * (bits / 8u);
    const std::string data =
        Samples(static_cast<std::size_t>(rate * seconds) * frame, seed);
    WriteFile(path, WavFile(rate, bits, channels, data));
    return data;
  }
  std::string played;
};

inline bool IsRepetitionOf(const std::string& whole, const std::string& part) {
  for (std::size_t at = 0; at < whole.size(); at += part.size())
    if (whole.compare(at, part.size(), part, 0, whole.size() - at) != 0)
      return false;
  return true;
}

// The file's header agrees with its size: RIFF size, data size on a whole
// frame, and what libsndfile reads.
inline void ExpectCompleteHeader(const std::string& path,
                                 std::size_t frameBytes) {
  const std::string bytes = ReadText(path);
  ASSERT_GE(bytes.size(), 44u);
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(le32(4), bytes.size() - 8);
  EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
  const std::uint32_t data = le32(40);
  // An odd-sized chunk is followed by one pad byte.
  EXPECT_EQ(44u + data + (data & 1), bytes.size());
  EXPECT_EQ(data % frameBytes, 0u);
  const SoundFile s = ReadSound(path);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(static_cast<std::uint64_t>(s.frames) * frameBytes, data);
}

}  // namespace vektest
