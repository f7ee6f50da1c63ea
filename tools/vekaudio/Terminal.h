// The terminal and the wait of a running command: keys read unbuffered
// from a terminal, the signals that would end the program turned into
// events, job control (Ctrl-Z, fg) that hands the terminal back and takes
// it again, and one wait that returns when any of those or a main-thread
// message arrives.
//
// Everything here runs on the main thread except Wake, which any thread and
// a signal handler may call.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

enum class Key { Space, Left, Right, Quit, Other };

class EventLoop {
 public:
  // Makes the calling thread the framework's main thread, routes SIGINT,
  // SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1 and SIGALRM into the loop,
  // restores the terminal's modes on SIGTSTP before the stop and takes them
  // again on SIGCONT, and hooks the main-thread queue's wake-up onto it,
  // until destruction.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sleeps until a message, key, signal or Wake arrives, or `timeoutMs`
  // passes (-1: no limit); then delivers the main-thread queue's messages.
  void Wait(int timeoutMs);
  // When standard input is a terminal: reads it unbuffered and without echo
  // until destruction, and collects the keys typed. Returns whether it is.
  bool WatchKeys();
  // Keys typed since the last call.
  std::vector<Key> TakeKeys();
  // The stop signal that arrived, or 0.
  int Signal() const;
  // Whether the program was continued (SIGCONT) since the last call: what
  // it shows on the terminal is to be drawn again.
  bool TakeContinued();
  // Any thread, also a signal handler: ends the current Wait.
  static void Wake();

 private:
  void ReadKeys();
  bool keys_ = false;
  bool continued_ = false;
  bool foreground_ = true;    // as found at the last continue
  std::string pendingBytes_;  // an escape sequence split across reads
  std::vector<Key> typed_;
};

// True when standard output is a terminal: only then are control
// characters written.
bool OutputIsTerminal();
// The terminal's width in columns (80 when unknown), asked of the terminal
// again only after a resize (SIGWINCH, while an EventLoop exists).
int TerminalColumns();

// A part of a status line. When the line is wider than the terminal, whole
// pieces give way, those of the highest `drop` first (the last of equals);
// a piece of drop 0 always stays, so what it says is never cut in two.
struct LinePiece {
  std::string text;
  int drop;
};
// The pieces that fit in `columns`, in their order; cut at `columns` only
// when the pieces that always stay are wider.
std::string FitLine(const std::vector<LinePiece>& pieces, int columns);

// Overwrites the current line of the terminal with `text`.
void ShowStatusLine(const std::string& text);
// Ends the status line, so that what follows starts on a line of its own.
void EndStatusLine();

// What the terminal and the devices cannot do on this system, printed
// under every help; empty where everything works.
const char* PlatformHelpNote();

}  // namespace vekaudio
