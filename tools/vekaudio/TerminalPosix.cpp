// The terminal and the wait on POSIX systems: termios raw keys, signals
// and a self-pipe. See Terminal.h for what each call promises.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Terminal.h"
#include "VEKMainLoop.h"

namespace vekaudio {
namespace {

// The self-pipe: written by signal handlers and by the main-thread queue's
// wake-up hook (any thread), read by the wait.
int gWakeRead = -1;
int gWakeWrite = -1;
// Flags that signal handlers set. A handler may run on any of the
// process's threads (the library's own included), so they are lock-free
// atomics rather than volatile sig_atomic_t, which orders nothing between
// threads.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The width is asked again only after the terminal was resized, not at
// every line drawn.
std::atomic<int> gResized{1};
int gColumns = 80;

// Every signal whose default action would end the program: each ends the
// command as Ctrl-C does, so that a recording is closed with its header
// complete and the terminal's modes come back (a closed terminal or ssh
// session sends SIGHUP, Ctrl-\ SIGQUIT, a reader that went away SIGPIPE).
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                SIGPIPE, SIGUSR1, SIGALRM};

// The two modes are written by the main thread before gRawMode is set; the
// job-control handler reads them only once it sees gRawMode.
std::atomic<int> gRawMode{0};
struct termios gSavedTerminal;
struct termios gRawTerminal;
// Set by SIGCONT: the terminal is to be taken again and the line redrawn.
std::atomic<int> gContinued{0};

void RestoreTerminal() {
  if (gRawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gRawMode = 0;
  }
}

void OnSignal(int sig) {
  gSignal = sig;
  EventLoop::Wake();
}

void SetHandler(int sig, void (*handler)(int));

// Whether this process's group owns the terminal on standard input: only
// then may it change the terminal's modes without being stopped.
bool InForeground() {
  return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Ctrl-Z: the shell gets back the terminal as it handed it over, then the
// stop takes its default course. Only async-signal-safe calls.
void OnStop(int sig) {
  const int saved = errno;
  // A job in the background may not set the modes (and has not changed
  // them: the shell holds the terminal).
  if (gRawMode && tcgetpgrp(STDIN_FILENO) == getpgrp())
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  SetHandler(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Blocked while this handler runs: pending now, it stops the process as
  // soon as it is unblocked.
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // Continued, or the stop was discarded (a job that no shell controls):
  // either way the keys are to be taken again.
  SetHandler(sig, OnStop);
  gContinued = 1;
  EventLoop::Wake();
  errno = saved;
}

// After fg (or bg): raw mode is taken again by the main thread, which knows
// whether the job is in the foreground now.
void OnContinue(int) {
  gContinued = 1;
  EventLoop::Wake();
}

void OnQueueWakeUp(void*) { EventLoop::Wake(); }

void OnResize(int) { gResized = 1; }

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

EventLoop::EventLoop() {
  VEKMainLoop::SetMainThread();
  if (gWakeRead < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
  }
  for (int sig : kStopSignals) SetHandler(sig, OnSignal);
  SetHandler(SIGTSTP, OnStop);
  SetHandler(SIGCONT, OnContinue);
  SetHandler(SIGWINCH, OnResize);
  VEKMainLoop::SetWakeUpHook(OnQueueWakeUp, nullptr);
}

bool EventLoop::WatchKeys() {
  if (keys_ || !isatty(STDIN_FILENO)) return keys_;
  // A job in the background would be stopped by its first read.
  if (!InForeground()) return false;
  if (tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
    gRawTerminal = gSavedTerminal;
    // Signals stay on, so Ctrl-C still arrives as SIGINT and Ctrl-Z as
    // SIGTSTP.
    gRawTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    gRawTerminal.c_cc[VMIN] = 1;
    gRawTerminal.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &gRawTerminal) == 0) {
      gRawMode = 1;
      // Also on an exit() that bypasses this object.
      static const int registered = std::atexit(RestoreTerminal);
      (void)registered;
    }
  }
  keys_ = true;
  return true;
}

EventLoop::~EventLoop() {
  VEKMainLoop::SetWakeUpHook(nullptr, nullptr);
  // Job control first, so no stop comes between the restore and the end.
  SetHandler(SIGTSTP, SIG_DFL);
  SetHandler(SIGCONT, SIG_DFL);
  RestoreTerminal();
  for (int sig : kStopSignals) SetHandler(sig, SIG_DFL);
  SetHandler(SIGWINCH, SIG_DFL);
}

void EventLoop::Wake() {
  if (gWakeWrite < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  ssize_t ignored = write(gWakeWrite, &byte, 1);
  (void)ignored;
}

void EventLoop::Wait(int timeoutMs) {
  if (!VEKMainLoop::HasPending() && gSignal == 0 && gContinued == 0) {
    struct pollfd fds[2] = {{gWakeRead, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // A job continued in the background (bg) would be stopped by its first
    // read of the terminal: keys are read again once it is in front.
    const nfds_t count = keys_ && foreground_ ? 2 : 1;
    if (poll(fds, count, timeoutMs) > 0) {
      if (fds[0].revents & POLLIN) {
        // Wake-ups are single bytes and rarely more than a few wait; one
        // read takes them (any left only wake the next wait early).
        char drain[256];
        ssize_t ignored = read(gWakeRead, drain, sizeof drain);
        (void)ignored;
      }
      // The job may have been stopped and continued in the background
      // since the poll began (Ctrl-Z, bg): a read now would stop it again.
      if (keys_ && (fds[1].revents & (POLLIN | POLLHUP))) {
        if (InForeground())
          ReadKeys();
        else
          foreground_ = false;
      }
    }
  }
  if (gContinued.exchange(0) != 0) {
    continued_ = true;
    // Continued in the background (bg) the terminal is the shell's: the
    // modes are taken again at the next continue in the foreground, and the
    // saved modes stay what the shell is given back.
    foreground_ = InForeground();
    if (gRawMode && foreground_)
      tcsetattr(STDIN_FILENO, TCSANOW, &gRawTerminal);
    // Another program may have resized the terminal meanwhile.
    gResized = 1;
  }
  VEKMainLoop::ProcessPending();
}

bool EventLoop::TakeContinued() {
  const bool was = continued_;
  continued_ = false;
  return was;
}

void EventLoop::ReadKeys() {
  char buffer[64];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) {
    keys_ = false;  // the terminal went away; stop watching it
    return;
  }
  pendingBytes_.append(buffer, static_cast<std::size_t>(n));
  std::size_t i = 0;
  while (i < pendingBytes_.size()) {
    const char c = pendingBytes_[i];
    if (c == '\x1b') {
      if (i + 2 >= pendingBytes_.size()) break;  // the rest comes next read
      const char kind = pendingBytes_[i + 1];
      const char code = pendingBytes_[i + 2];
      if ((kind == '[' || kind == 'O') && (code == 'C' || code == 'D')) {
        typed_.push_back(code == 'C' ? Key::Right : Key::Left);
        i += 3;
      } else {
        typed_.push_back(Key::Other);
        i += 1;
      }
      continue;
    }
    if (c == ' ')
      typed_.push_back(Key::Space);
    else if (c == 'q' || c == 'Q')
      typed_.push_back(Key::Quit);
    else
      typed_.push_back(Key::Other);
    ++i;
  }
  pendingBytes_.erase(0, i);
}

std::vector<Key> EventLoop::TakeKeys() {
  std::vector<Key> out;
  out.swap(typed_);
  return out;
}

int EventLoop::Signal() const { return gSignal; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  if (gResized.exchange(0) != 0) {
    struct winsize ws = {};
    gColumns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0
                   ? ws.ws_col
                   : 80;
  }
  return gColumns;
}

void ShowStatusLine(const std::string& text) {
  // Carriage return, the text, then erase what a longer line left behind.
  std::fputs("\r", stdout);
  std::fputs(text.c_str(), stdout);
  std::fputs("\x1b[K", stdout);
  std::fflush(stdout);
}

void EndStatusLine() {
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

const char* PlatformHelpNote() { return ""; }

}  // namespace vekaudio
