// The terminal and the wait on Windows: the console in place of a terminal,
// console control events in place of signals, and an event object in place
// of the self-pipe. See Terminal.h for what each call promises.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Terminal.h"
#include "VEKMainLoop.h"

namespace vekaudio {
namespace {

// Set by Wake from any thread, also the console's control handler thread.
HANDLE gWake = nullptr;
volatile LONG gSignal = 0;

bool gRawMode = false;
DWORD gSavedMode = 0;

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void RestoreConsole() {
  if (gRawMode) {
    SetConsoleMode(Input(), gSavedMode);
    gRawMode = false;
  }
}

// Ctrl-C is SIGINT; Ctrl-Break and closing the console are SIGTERM, the
// requests to stop that a terminal's signals make elsewhere.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      InterlockedExchange(&gSignal, SIGINT);
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      InterlockedExchange(&gSignal, SIGTERM);
      break;
    default:
      return FALSE;
  }
  EventLoop::Wake();
  return TRUE;
}

void OnQueueWakeUp(void*) { EventLoop::Wake(); }

// The console draws the erase-to-end sequence once asked to; an old console
// that cannot gets the rest of the previous line blanked instead.
bool gVirtualTerminal = false;
bool gAskedVirtualTerminal = false;
std::size_t gLastLength = 0;

}  // namespace

EventLoop::EventLoop() {
  VEKMainLoop::SetMainThread();
  if (gWake == nullptr) gWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  VEKMainLoop::SetWakeUpHook(OnQueueWakeUp, nullptr);
}

bool EventLoop::WatchKeys() {
  if (keys_) return true;
  DWORD mode = 0;
  if (!GetConsoleMode(Input(), &mode)) return false;
  gSavedMode = mode;
  // Keys one at a time and unechoed; Ctrl-C still arrives as an event.
  const DWORD raw =
      (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
      ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(Input(), raw)) {
    gRawMode = true;
    static const int registered = std::atexit(RestoreConsole);
    (void)registered;
  }
  FlushConsoleInputBuffer(Input());
  keys_ = true;
  return true;
}

EventLoop::~EventLoop() {
  VEKMainLoop::SetWakeUpHook(nullptr, nullptr);
  RestoreConsole();
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

void EventLoop::Wake() {
  if (gWake != nullptr) SetEvent(gWake);
}

void EventLoop::Wait(int timeoutMs) {
  if (!VEKMainLoop::HasPending() && gSignal == 0 && gWake != nullptr) {
    HANDLE handles[2] = {gWake, Input()};
    const DWORD count = keys_ ? 2 : 1;
    const DWORD result = WaitForMultipleObjects(
        count, handles, FALSE,
        timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (keys_ && result == WAIT_OBJECT_0 + 1) ReadKeys();
  }
  VEKMainLoop::ProcessPending();
}

void EventLoop::ReadKeys() {
  // Every waiting record is taken, mouse and focus ones too: left unread
  // they would keep the input signalled.
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(Input(), &waiting) && waiting > 0) {
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputW(Input(), records, 32, &got) || got == 0) {
      keys_ = false;  // the console went away; stop watching it
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      if (!k.bKeyDown) continue;
      switch (k.wVirtualKeyCode) {
        case VK_SPACE:
          typed_.push_back(Key::Space);
          break;
        case VK_LEFT:
          typed_.push_back(Key::Left);
          break;
        case VK_RIGHT:
          typed_.push_back(Key::Right);
          break;
        case 'Q':
          typed_.push_back(Key::Quit);
          break;
        default:
          // Shift, Ctrl and the like type nothing.
          if (k.uChar.UnicodeChar != 0) typed_.push_back(Key::Other);
      }
    }
  }
}

std::vector<Key> EventLoop::TakeKeys() {
  std::vector<Key> out;
  out.swap(typed_);
  return out;
}

// A console has no job control: nothing stops and continues the program.
bool EventLoop::TakeContinued() { return false; }

int EventLoop::Signal() const { return static_cast<int>(gSignal); }

bool OutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(Output(), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void ShowStatusLine(const std::string& text) {
  if (!gAskedVirtualTerminal) {
    gAskedVirtualTerminal = true;
    DWORD mode = 0;
    gVirtualTerminal =
        GetConsoleMode(Output(), &mode) &&
        SetConsoleMode(Output(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  std::fputs("\r", stdout);
  std::fputs(text.c_str(), stdout);
  if (gVirtualTerminal) {
    std::fputs("\x1b[K", stdout);
  } else if (gLastLength > text.size()) {
    std::fprintf(stdout, "%*s", static_cast<int>(gLastLength - text.size()),
                 "");
  }
  gLastLength = text.size();
  std::fflush(stdout);
}

void EndStatusLine() {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  gLastLength = 0;
}

const char* PlatformHelpNote() {
  return "On Windows: sound goes through the system's default devices\n"
         "(waveform audio, chosen in the system's sound settings): --device\n"
         "takes only 'default', and 'devices' lists the system's devices.\n"
         "Keys are read from the console; Ctrl-C stops as SIGINT does,\n"
         "Ctrl-Break and closing the console window as SIGTERM. There is no\n"
         "job control (Ctrl-Z) and no other signal. -v names the wave mapper\n"
         "only. Without a console there are no keys and no status line.\n";
}

}  // namespace vekaudio
