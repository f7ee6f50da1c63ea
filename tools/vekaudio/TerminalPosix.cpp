// The terminal and the wait on POSIX systems: termios raw keys, signals
// and a self-pipe. See Terminal.h for what each call promises.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
volatile std::sig_atomic_t gSignal = 0;
// The width is asked again only after the terminal was resized, not at
// every line drawn.
volatile std::sig_atomic_t gResized = 1;
int gColumns = 80;

bool gRawMode = false;
struct termios gSavedTerminal;

void RestoreTerminal() {
  if (gRawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gRawMode = false;
  }
}

void OnSignal(int sig) {
  gSignal = sig;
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
  SetHandler(SIGINT, OnSignal);
  SetHandler(SIGTERM, OnSignal);
  SetHandler(SIGWINCH, OnResize);
  VEKMainLoop::SetWakeUpHook(OnQueueWakeUp, nullptr);
}

bool EventLoop::WatchKeys() {
  if (keys_ || !isatty(STDIN_FILENO)) return keys_;
  // A job in the background would be stopped by its first read.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  if (tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
    struct termios raw = gSavedTerminal;
    // Signals stay on, so Ctrl-C still arrives as SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      gRawMode = true;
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
  RestoreTerminal();
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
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
  if (!VEKMainLoop::HasPending() && gSignal == 0) {
    struct pollfd fds[2] = {{gWakeRead, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = keys_ ? 2 : 1;
    if (poll(fds, count, timeoutMs) > 0) {
      if (fds[0].revents & POLLIN) {
        // Wake-ups are single bytes and rarely more than a few wait; one
        // read takes them (any left only wake the next wait early).
        char drain[256];
        ssize_t ignored = read(gWakeRead, drain, sizeof drain);
        (void)ignored;
      }
      if (keys_ && (fds[1].revents & (POLLIN | POLLHUP))) ReadKeys();
    }
  }
  VEKMainLoop::ProcessPending();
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
  if (gResized != 0) {
    gResized = 0;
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
