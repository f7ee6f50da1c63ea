// Runs vekaudio as a user does: a process with its own environment, its
// output in files or on a pseudo terminal, its exit status and signals.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PulseTestSupport.h"
#include "testsupport/PtyChild.h"
#include "testsupport/ScratchDirTest.h"
#include "testsupport/WaitFor.h"
#include "testsupport/Wav.h"

namespace vektest {

using Clock = std::chrono::steady_clock;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

inline bool WaitFor(const std::function<bool()>& condition, double seconds) {
  return testsupport::WaitFor(
      condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
      std::chrono::milliseconds(5));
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

    if (tty.on) {
      testsupport::PtyOptions options;
      options.columns = tty.columns;
      options.errPath = errPath_;
      options.cwd = cwd;
      options.jobControl = tty.jobControl;
      pty_ =
          std::make_unique<testsupport::PtyChild>(argStore, envStore, options);
      return;
    }
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                    envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pty_ ? pty_->Started() : pid_ > 0; }
  pid_t Pid() const { return pty_ ? pty_->Pid() : pid_; }
  void Signal(int sig) {
    if (pty_)
      pty_->Signal(sig);
    else if (pid_ > 0)
      kill(pid_, sig);
  }
  // The state letter of the program's process ('T' while stopped), or 0.
  char State() const {
    const std::string stat = ReadText(
        "/proc/" + std::to_string(pty_ ? pty_->Pid() : pid_) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size()
               ? 0
               : stat[close + 2];
  }
  // Job-control runs: the terminal's foreground group becomes the session
  // leader's (`toJob` false, as a shell's bg leaves it) or the program's
  // again (as fg makes it, before its SIGCONT). Returns once it has.
  bool HandTerminal(bool toJob) { return pty_ && pty_->HandTerminal(toJob); }
  // Closes the terminal's master side: the session leader gets SIGHUP.
  void HangUp() {
    if (pty_) pty_->HangUp();
  }
  // Types on the terminal.
  void Type(const std::string& keys) {
    if (pty_) pty_->Write(keys);
  }
  // What the program wrote on the terminal so far (read as it comes).
  const std::string& Screen() { return pty_ ? pty_->Output() : noScreen_; }
  // The terminal's current modes.
  termios TerminalModes() const { return pty_ ? pty_->Modes() : termios{}; }

  // Waits for the end, at most `seconds`; then kills the program and
  // reports it as not exited.
  Outcome Wait(double seconds = 30) {
    Outcome o;
    int status = 0;
    const auto limit =
        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    const bool spawned = pty_ ? pty_->Spawned() : pid_ > 0;
    bool ended;
    if (pty_) {
      ended = pty_->Wait(limit, status);
      if (!ended) pty_->Kill();
    } else {
      ended = WaitFor(
          [&] { return pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_; },
          seconds);
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (!ended) {
      ADD_FAILURE() << "vekaudio did not end within " << seconds << " s";
    } else if (spawned && WIFEXITED(status)) {
      o.exited = true;
      o.code = WEXITSTATUS(status);
    }
    pid_ = -1;
    // A terminal that was hung up shows nothing more.
    o.out = pty_ && !pty_->HungUp() ? pty_->Output() : ReadText(outPath_);
    o.err = ReadText(errPath_);
    return o;
  }

 private:
  std::unique_ptr<testsupport::PtyChild> pty_;  // a run on a terminal
  pid_t pid_ = -1;                              // a run without one
  std::string outPath_, errPath_, noScreen_;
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
  // A raw read takes whole frames only (else it reads nothing): 3 x 2^16
  // bytes hold whole 1- to 4-, 6- and 8-byte frames.
  std::string buffer(3 * 65536, '\0');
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

// A scratch directory per test; `dir` is where a run's output files go.
class TempDir : public testsupport::ScratchDirTest {
 protected:
  TempDir() : ScratchDirTest("vekaudio") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    dir = scratch_.Dir();
  }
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
  EXPECT_EQ(testsupport::GetLe(bytes, 4, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
  const std::uint32_t data = testsupport::GetLe(bytes, 40, 4);
  // An odd-sized chunk is followed by one pad byte.
  EXPECT_EQ(44u + data + (data & 1), bytes.size());
  EXPECT_EQ(data % frameBytes, 0u);
  const SoundFile s = ReadSound(path);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(static_cast<std::uint64_t>(s.frames) * frameBytes, data);
}

}  // namespace vektest
