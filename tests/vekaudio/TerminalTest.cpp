// vekaudio and the terminal it runs on: every signal that would kill it
// ends a command cleanly (a recording's header complete, the terminal's
// modes back), Ctrl-Z and fg hand the terminal over and back, and a narrow
// terminal shows whole words.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "VekaudioTestSupport.h"

namespace {

using vektest::ExpectCompleteHeader;
using vektest::Outcome;
using vektest::Program;
using vektest::Tty;

using Terminal = vektest::VirtualDeviceTest;

constexpr tcflag_t kCooked = ICANON | ECHO;

// The signals whose default action would end the program; SIGINT and
// SIGTERM have tests of their own.
const int kStopSignals[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM};

TEST_F(Terminal, EverySignalThatWouldKillItEndsARecordingWithItsHeader) {
  for (const int sig : kStopSignals) {
    SCOPED_TRACE(strsignal(sig));
    const std::string file = Path("rec.wav");
    std::filesystem::remove(file);  // grown again only by this run
    // 6-byte frames do not divide the stream's buffers.
    Program p({"record", file, "-r", "48000", "-b", "24", "-c", "2"}, dir,
              Virtual(false));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(
        vektest::WaitFor([&] { return Size(file) > 44 + 2 * 32768; }, 10));
    p.Signal(sig);
    const Outcome o = p.Wait(5);
    EXPECT_TRUE(o.exited) << "killed by the signal";
    EXPECT_EQ(o.code, 0) << o.err;
    ExpectCompleteHeader(file, 6);
    const vektest::SoundFile s = vektest::ReadSound(file);
    EXPECT_GT(s.frames, 2 * 32768 / 6);
    EXPECT_EQ(vektest::FirstFrameOffCounter(s.data, 6), s.data.size() / 6);
  }
}

TEST_F(Terminal, ClosingTheTerminalEndsARecordingWithItsHeader) {
  const std::string file = Path("rec.wav");
  Program p({"record", file, "-c", "2"}, dir, Virtual(false), Tty(true));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(file) > 44 + 32768; }, 10));
  // The session's controlling process gets SIGHUP; the status line it then
  // writes has nowhere to go.
  p.HangUp();
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited) << "killed by SIGHUP";
  EXPECT_EQ(o.code, 0) << o.err;
  ExpectCompleteHeader(file, 4);
  EXPECT_GT(vektest::ReadSound(file).frames, 32768 / 4);
}

TEST_F(Terminal, EverySignalThatWouldKillItEndsAPlaybackAndRestoresTheModes) {
  const std::string file = Path("in.wav");
  MakeWav(file, 8000, 8, 1, 20.0);
  for (const int sig : kStopSignals) {
    SCOPED_TRACE(strsignal(sig));
    Program p({"play", file}, dir, Virtual(false), Tty(true));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(vektest::WaitFor(
        [&] { return (p.TerminalModes().c_lflag & kCooked) == 0; }, 10));
    p.Signal(sig);
    const Outcome o = p.Wait(5);
    EXPECT_TRUE(o.exited) << "killed by the signal";
    EXPECT_EQ(o.code, 128 + sig);
    EXPECT_EQ(p.TerminalModes().c_lflag & kCooked, kCooked);
  }
}

// Ctrl-Z, then fg, as a shell's job: stopped, the terminal is as the shell
// gave it; continued, the keys work again and the status line comes back.
TEST_F(Terminal, CtrlZHandsTheTerminalBackAndContinuingTakesItAgain) {
  const std::string in = Path("in.wav");
  MakeWav(in, 8000, 8, 1, 30.0);
  const std::string rec = Path("rec.wav");
  struct Case {
    std::vector<std::string> args;
    const char* shows;  // on the status line
  };
  const Case cases[] = {{{"play", in}, " / 0:30"}, {{"record", rec}, "REC "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Tty tty(true);
    tty.jobControl = true;
    Program p(c.args, dir, Virtual(false), tty);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(vektest::WaitFor(
        [&] { return p.Screen().find(c.shows) != std::string::npos; }, 10))
        << p.Screen();
    ASSERT_EQ(p.TerminalModes().c_lflag & kCooked, 0u);

    p.Type("\x1a");  // the terminal sends SIGTSTP to its foreground job
    ASSERT_TRUE(vektest::WaitFor([&] { return p.State() == 'T'; }, 5))
        << "not stopped: " << p.State();
    EXPECT_EQ(p.TerminalModes().c_lflag & kCooked, kCooked)
        << "stopped with the terminal in raw mode";
    const std::size_t before = p.Screen().size();

    p.Signal(SIGCONT);  // fg: the job is still the foreground group
    ASSERT_TRUE(vektest::WaitFor([&] { return p.State() != 'T'; }, 5));
    EXPECT_TRUE(vektest::WaitFor(
        [&] { return (p.TerminalModes().c_lflag & kCooked) == 0; }, 5))
        << "the keys were not taken again";
    EXPECT_TRUE(vektest::WaitFor(
        [&] { return p.Screen().find(c.shows, before) != std::string::npos; },
        5))
        << "no status line after the continue";

    // The keys work: q ends the command.
    p.Type("q");
    const Outcome o = p.Wait(5);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(p.TerminalModes().c_lflag & kCooked, kCooked);
  }
  ExpectCompleteHeader(rec, 2);
}

// Ctrl-Z, bg, then fg: in the background the program plays on and leaves
// the terminal alone (a read of it would stop the job again), and fg gives
// it the keys back.
TEST_F(Terminal, InTheBackgroundItLeavesTheTerminalToTheShell) {
  const std::string in = Path("in.wav");
  MakeWav(in, 8000, 8, 1, 30.0);
  Tty tty(true);
  tty.jobControl = true;
  Program p({"play", in}, dir, Virtual(false), tty);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return (p.TerminalModes().c_lflag & kCooked) == 0; }, 10));
  p.Type("\x1a");
  ASSERT_TRUE(vektest::WaitFor([&] { return p.State() == 'T'; }, 5));

  // bg: the shell keeps the terminal and continues the job.
  ASSERT_TRUE(p.HandTerminal(false));
  p.Signal(SIGCONT);
  ASSERT_TRUE(vektest::WaitFor([&] { return p.State() != 'T'; }, 5));
  const auto playing = Size(played);
  // What the user types is the shell's.
  p.Type("ls\n");
  EXPECT_TRUE(vektest::WaitFor([&] { return Size(played) > playing; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(p.State(), 'T') << "stopped by reading the shell's terminal";
  EXPECT_EQ(p.TerminalModes().c_lflag & kCooked, kCooked);

  // fg: the job gets the terminal and a SIGCONT, and takes the keys (the
  // shell's "ls" it then reads as keys of no meaning).
  ASSERT_TRUE(p.HandTerminal(true));
  p.Signal(SIGCONT);
  EXPECT_TRUE(vektest::WaitFor(
      [&] { return (p.TerminalModes().c_lflag & kCooked) == 0; }, 5));
  p.Type("q");
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(p.TerminalModes().c_lflag & kCooked, kCooked);
}

// What the terminal showed, one status line per rewrite.
std::vector<std::string> StatusLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(screen);
  while (std::getline(in, line, '\r')) {
    for (const std::string end : {"\x1b[K", "\n"}) {
      const auto at = line.find(end);
      if (at != std::string::npos) line.erase(at);
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// 40 columns: every line fits in 39 (the last column would wrap), and what
// it shows is whole: the state, the levels' unit, each bar.
TEST_F(Terminal, ANarrowTerminalShowsTheStateWordsWhole) {
  const std::string in = Path("in.wav");
  MakeWav(in, 44100, 16, 2, 30.0);
  const std::string rec = Path("rec.wav");
  struct Case {
    std::vector<std::string> args;
    const char* paused;  // the state word once paused
  };
  const Case cases[] = {{{"play", in}, "[paused]"},
                        {{"record", rec, "-c", "2"}, "paused "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Tty tty(true);
    tty.columns = 40;
    Program p(c.args, dir, Virtual(false), tty);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(vektest::WaitFor(
        [&] { return StatusLines(p.Screen()).size() >= 2; }, 10));
    p.Type(" ");
    ASSERT_TRUE(vektest::WaitFor(
        [&] { return p.Screen().find(c.paused) != std::string::npos; }, 5))
        << p.Screen();
    p.Type("q");
    EXPECT_EQ(p.Wait(5).code, 0);
    for (const std::string& line : StatusLines(p.Screen())) {
      SCOPED_TRACE(line);
      EXPECT_LE(line.size(), 39u);
      // A state word or the unit never cut at the end of the line.
      for (const std::string whole : {"[paused]", "paused", "REC", "dBFS"})
        for (std::size_t n = 1; n < whole.size(); ++n)
          EXPECT_FALSE(line.size() >= n &&
                       line.compare(line.size() - n, n, whole, 0, n) == 0)
              << "ends in a cut '" << whole << "'";
      // Each bar whole.
      EXPECT_EQ(std::count(line.begin(), line.end(), '['),
                std::count(line.begin(), line.end(), ']'));
    }
    // The clock stays beside the state.
    const auto lines = StatusLines(p.Screen());
    EXPECT_NE(lines.front().find(c.args[0] == "play" ? " / 0:30" : "REC 0:"),
              std::string::npos)
        << lines.front();
  }
}

}  // namespace
