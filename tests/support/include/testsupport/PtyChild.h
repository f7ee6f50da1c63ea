// A program run on a pseudo terminal of its own, as from a terminal window:
// the terminal is its controlling terminal, standard input and output; the
// test reads what it writes, types to it, and waits for its end with a
// bound. POSIX only.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/WaitFor.h"

namespace testsupport {

struct PtyOptions {
  unsigned short columns = 0;  // 0: the system's default size
  std::string errPath;         // standard error to this file; empty: the pty
  std::string cwd;             // the child's working folder; empty: ours
  // As a shell's foreground job: the program in a process group of its own
  // under a session leader that stays, so that Ctrl-Z stops it (the system
  // ignores a stop for a job no shell controls).
  bool jobControl = false;
};

class PtyChild {
 public:
  // `argv[0]` is the program's path; `env` the child's whole environment.
  PtyChild(const std::vector<std::string>& argv,
           const std::vector<std::string>& env, const PtyOptions& options = {})
      : argStore_(argv), envStore_(env) {
    std::vector<char*> args, envp;
    for (auto& a : argStore_) args.push_back(a.data());
    for (auto& e : envStore_) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = options.columns;
    int slave = -1;
    if (argStore_.empty() || openpty(&master_, &slave, nullptr, nullptr,
                                     options.columns ? &size : nullptr) != 0)
      return;
    slavePath_ = ttyname(slave);
    slave_ = slave;  // kept, to read the terminal's modes afterwards
    if (options.jobControl) {
      SpawnJob(args, envp, options);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, in which opening the slave makes it the
    // controlling terminal, as in a shell's foreground job.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, slavePath_.c_str(), O_RDWR,
                                     0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_addclose(&actions, master_);
    posix_spawn_file_actions_addclose(&actions, slave_);
    if (options.errPath.empty())
      posix_spawn_file_actions_adddup2(&actions, 0, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, options.errPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(),
                    envp.data()) != 0)
      pid_ = -1;
    target_ = pid_;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~PtyChild() {
    Kill();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool Started() const { return pid_ > 0 && target_ > 0; }
  // Whether a process was made at all (a job-control run's leader counts).
  bool Spawned() const { return pid_ > 0; }
  // The program's process id (not the session leader's in a job-control
  // run).
  pid_t Pid() const { return target_; }
  void Signal(int sig) {
    if (Started()) kill(target_, sig);
  }
  // Job-control runs: the terminal's foreground group becomes the session
  // leader's (`toJob` false, as a shell's bg leaves it) or the program's
  // again (as fg makes it, before its SIGCONT). Returns once it has.
  bool HandTerminal(bool toJob) {
    if (pid_ <= 0 || target_ == pid_) return false;
    kill(pid_, toJob ? SIGUSR1 : SIGUSR2);
    return WaitFor([&] { return (tcgetpgrp(master_) == target_) == toJob; },
                   std::chrono::seconds(5), std::chrono::milliseconds(5));
  }
  // Closes the terminal's master side, as a terminal window or an ssh
  // session that goes away does: the session leader gets SIGHUP. What the
  // program wrote before stays readable by Output().
  void HangUp() {
    Output();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool HungUp() const { return master_ < 0; }
  // Types on the terminal.
  void Write(const std::string& keys) {
    if (master_ < 0) return;
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  // What the program wrote on the terminal so far (read as it comes).
  const std::string& Output() {
    char buffer[4096];
    struct pollfd p = {master_, POLLIN, 0};
    while (master_ >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }
  // The terminal's current modes.
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // Waits at most `timeout` for the end, reading the terminal meanwhile so
  // that a full terminal never holds the program up. True when it ended;
  // its wait status in `status`.
  bool Wait(std::chrono::nanoseconds timeout, int& status) {
    status = 0;
    if (pid_ <= 0) return true;
    const bool ended = WaitFor(
        [&] {
          Output();
          return waitpid(pid_, &status, WNOHANG) == pid_;
        },
        timeout, std::chrono::milliseconds(5));
    if (ended) pid_ = -1;
    return ended;
  }
  // Ends the program (and its session leader) at once.
  void Kill() {
    if (pid_ <= 0) return;
    if (target_ > 0 && target_ != pid_) kill(target_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // The job-control run: a session leader that takes the terminal and
  // reports the program's exit as its own, and the program in a process
  // group of its own, the terminal's foreground group. Only
  // async-signal-safe calls after the fork.
  void SpawnJob(std::vector<char*>& argv, std::vector<char*>& envp,
                const PtyOptions& options) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    const char* slavePath = slavePath_.c_str();
    const char* errPath =
        options.errPath.empty() ? nullptr : options.errPath.c_str();
    const char* folder = options.cwd.empty() ? nullptr : options.cwd.c_str();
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
        const int err =
            errPath ? open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : tty;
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

  std::vector<std::string> argStore_, envStore_;
  pid_t pid_ = -1;
  pid_t target_ = -1;  // the program itself (pid_ but in a job-control run)
  int master_ = -1, slave_ = -1;
  std::string slavePath_, output_;
};

}  // namespace testsupport
