// vekaudio's console on Windows (tools/vekaudio/TerminalWindows.cpp): keys
// written into a console's input arrive as the keys the commands act on,
// and Ctrl-C arrives as SIGINT, waking the wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "Terminal.h"

namespace {

using vekaudio::Key;

// A console of the test's own as standard input; false when the system
// gives none. The one the test was started with (none, or the emulator's
// stand-in for a terminal) is left first.
bool UseOwnConsole() {
  FreeConsole();
  if (!AllocConsole()) return false;
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return false;
  SetStdHandle(STD_INPUT_HANDLE, in);
  return true;
}

INPUT_RECORD KeyRecord(WORD virtualKey, wchar_t character, bool down) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  r.Event.KeyEvent.uChar.UnicodeChar = character;
  return r;
}

TEST(VekaudioConsole, TypedKeysArriveAsTheCommandsKeys) {
  if (!UseOwnConsole())
    GTEST_SKIP()
        << "no console to type into (Wine makes one only on a display)";
  vekaudio::EventLoop loop;
  ASSERT_TRUE(loop.WatchKeys());
  // Each key pressed and released; Shift alone types nothing; a mouse
  // record between them is taken and ignored.
  std::vector<INPUT_RECORD> typed;
  const struct {
    WORD key;
    wchar_t character;
  } keys[] = {{VK_SPACE, L' '}, {VK_LEFT, 0}, {VK_RIGHT, 0},
              {VK_SHIFT, 0},    {'Q', L'q'},  {'X', L'x'}};
  for (const auto& k : keys) {
    typed.push_back(KeyRecord(k.key, k.character, true));
    typed.push_back(KeyRecord(k.key, k.character, false));
  }
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  typed.insert(typed.begin() + 2, mouse);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), typed.data(),
                                 static_cast<DWORD>(typed.size()), &written));
  ASSERT_EQ(written, typed.size());

  std::vector<Key> got;
  for (int i = 0; i < 20 && got.size() < 5; ++i) {
    loop.Wait(100);
    for (Key k : loop.TakeKeys()) got.push_back(k);
  }
  const std::vector<Key> expected = {Key::Space, Key::Left, Key::Right,
                                     Key::Quit, Key::Other};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(loop.Signal(), 0);
}

TEST(VekaudioConsole, CtrlCIsSigintAndEndsTheWait) {
  if (!UseOwnConsole())
    GTEST_SKIP()
        << "no console to send Ctrl-C to (Wine makes one only on a display)";
  vekaudio::EventLoop loop;
  ASSERT_TRUE(loop.WatchKeys());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const DWORD start = GetTickCount();
  while (loop.Signal() == 0 && GetTickCount() - start < 5000) loop.Wait(5000);
  EXPECT_EQ(loop.Signal(), SIGINT);
  // The wait ended on the event, not on its 5 s limit.
  EXPECT_LT(GetTickCount() - start, 4000u);
}

}  // namespace
