// The habits vekaudio shares with the common command-line players and
// recorders: several files in one play, clock times wherever a time is
// taken, and -v telling the path the sound takes.
#include <sstream>

#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;
using vektest::Program;

using Conventions = vektest::VirtualDeviceTest;

// Blank lines are kept as empty elements, so a stray one on stderr changes the count the tests
// compare.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// MakeWav returns the sound data it wrote, and the virtual device leaves what it was given in the
// file `played`. Comparing the two shows that nothing was lost, added or reordered between files.
TEST_F(Conventions, PlaysSeveralFilesOneAfterAnotherSkippingOneThatFails) {
  const std::string a = MakeWav(Path("a.wav"), 22050, 16, 1, 0.3, 1);
  const std::string b = MakeWav(Path("b.wav"), 22050, 16, 1, 0.2, 2);
  const std::string missing = Path("missing.wav");
  vektest::WriteFile(Path("text.wav"), "not a sound file\n");

  Outcome o =
      vektest::Run({"play", Path("a.wav"), Path("b.wav")}, dir, Virtual(true));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // EXPECT_TRUE around the comparison keeps raw sound data out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(vektest::ReadText(played) == a + b);

  // Each file that cannot be played is reported and skipped; the others
  // play, and the status says that one failed.
  std::filesystem::remove(played);
  // The bad files stand first and between the good ones, so skipping is tried both before any
  // sound and in the middle of the list.
  o = vektest::Run(
      {"play", missing, Path("a.wav"), Path("text.wav"), Path("b.wav")}, dir,
      Virtual(true));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(vektest::ReadText(played) == a + b);
  const auto errors = Lines(o.err);
  // Stops here if the count is wrong, since both elements are indexed next.
  ASSERT_EQ(errors.size(), 2u) << o.err;
  EXPECT_EQ(errors[0].rfind("vekaudio: " + missing + ": error ", 0), 0u);
  EXPECT_EQ(errors[1].rfind("vekaudio: " + Path("text.wav") + ": error ", 0),
            0u);

  // --from applies to each file.
  std::filesystem::remove(played);
  o = vektest::Run({"play", "--from", "0.1", Path("a.wav"), Path("b.wav")}, dir,
                   Virtual(true));
  EXPECT_EQ(o.code, 0) << o.err;
  // 0.1 s at 22050 Hz is 2205 frames of 2 bytes, so 4410 bytes are missing from the start of each
  // file.
  EXPECT_TRUE(vektest::ReadText(played) ==
              a.substr(2205 * 2) + b.substr(2205 * 2));

  // In a list, a file shorter than --from is skipped as one that cannot be
  // played (of a single file it is a usage error).
  std::filesystem::remove(played);
  o = vektest::Run({"play", "--from", "0.25", Path("a.wav"), Path("b.wav")},
                   dir, Virtual(true));
  EXPECT_EQ(o.code, 1);
  // a.wav's last 0.05 s, to the frame that 0.25 s rounds to.
  const std::string tail = vektest::ReadText(played);
  // a.wav has 6615 frames and 0.25 s is 5512.5 of them, so 1102 or 1103 remain: 2204 or 2206
  // bytes. The tolerance of 2 around 2205 accepts either rounding.
  EXPECT_NEAR(static_cast<double>(tail.size()), (6615 - 5512.5) * 2, 2);
  // Whichever way it rounded, what was heard must be the exact end of a.wav.
  EXPECT_TRUE(tail == a.substr(a.size() - tail.size()));
  EXPECT_EQ(Lines(o.err),
            std::vector<std::string>{"vekaudio play: --from 0.25: past the "
                                     "end of '" +
                                     Path("b.wav") + "' (0.200 s)"});
}

TEST_F(Conventions, LoopPlaysTheListAgainUntilStopped) {
  const std::string a = MakeWav(Path("a.wav"), 22050, 16, 1, 0.15, 1);
  const std::string b = MakeWav(Path("b.wav"), 22050, 16, 1, 0.1, 2);
  // Real time keeps the output of an endless loop small; one round of the list lasts about 0.25 s.
  Program p({"play", "--loop", Path("a.wav"), Path("b.wav")}, dir,
            Virtual(false));
  ASSERT_TRUE(p.Started());
  // More than two full rounds prove that the list started over, and did so after its last file,
  // not after each one.
  EXPECT_TRUE(vektest::WaitFor(
      [&] { return Size(played) > 2 * (a.size() + b.size()); }, 10));
  p.Signal(SIGTERM);
  const Outcome o = p.Wait(5);
  // The shell's convention for a program ended by a signal: 128 + 15 = 143.
  EXPECT_EQ(o.code, 128 + SIGTERM);
  // Read only after the program has ended, because the file may have grown since the wait above.
  const std::string heard = vektest::ReadText(played);
  EXPECT_GT(heard.size(), 2 * (a.size() + b.size()));
  EXPECT_TRUE(vektest::IsRepetitionOf(heard, a + b));
}

// With no file that plays there is nothing to pace the loop, so it must end by itself. Two error
// lines mean that each file was tried just once.
TEST_F(Conventions, ALoopedListOfWhichNothingPlaysEnds) {
  const Outcome o =
      vektest::Run({"play", "--loop", Path("none1.wav"), Path("none2.wav")},
                   dir, Virtual(true));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Lines(o.err).size(), 2u) << o.err;
}

TEST_F(Conventions, TheProgressLineNamesEachFile) {
  MakeWav(Path("first.wav"), 8000, 8, 1, 1.2, 1);
  MakeWav(Path("second.wav"), 8000, 16, 2, 1.2, 2);
  // The terminal makes the program draw its progress line. Real time and 1.2 s of sound let the
  // clock move from 0:00 to 0:01.
  Program p({"play", Path("first.wav"), Path("second.wav")}, dir,
            Virtual(false), vektest::Tty(true));
  ASSERT_TRUE(p.Started());
  const Outcome o = p.Wait(10);
  EXPECT_EQ(o.code, 0) << o.err;
  const auto first = o.out.find("1/2 first.wav  0:00 / 0:01");
  const auto second = o.out.find("2/2 second.wav  0:00 / 0:01");
  EXPECT_NE(first, std::string::npos) << o.out;
  EXPECT_NE(second, std::string::npos) << o.out;
  // Meaningful only with the two checks above: npos is the largest value, so a missing second line
  // would pass this one.
  EXPECT_LT(first, second);
  // Each file's last line stays on the screen, complete, with its format.
  EXPECT_NE(o.out.find("1/2 first.wav  0:01 / 0:01"), std::string::npos);
  // ESC [K clears the rest of the line, and the newline after it keeps the finished line from
  // being overwritten. The terminal turns that newline into \r\n.
  EXPECT_NE(o.out.find("8000Hz, 8-bit, Mono\x1b[K\r\n"), std::string::npos);
  EXPECT_NE(o.out.find("8000Hz, 16-bit, Stereo\x1b[K\r\n"), std::string::npos);
}

// Clock times, wherever a time is taken: each form starts, records or
// places exactly that frame.
TEST_F(Conventions, ClockTimesAreTakenWhereverSecondsAre) {
  const std::string file = Path("in.wav");
  // One byte per frame, so the frame numbers below serve directly as byte offsets into the data.
  const std::string data = MakeWav(file, 8000, 8, 1, 8.0);
  struct From {
    const char* text;
    std::size_t frame;
  };
  // At 8000 Hz, 0:05.5 is 5.5 * 8000 = 44000 and 0:00:01.25 is 10000. Plain seconds such as 6.5
  // are still accepted.
  for (const From f : {From{"0:05.5", 44000}, From{"0:07", 56000},
                       From{"0:00:01.25", 10000}, From{"6.5", 52000}}) {
    SCOPED_TRACE(f.text);
    std::filesystem::remove(played);
    const Outcome o =
        vektest::Run({"play", file, "--from", f.text}, dir, Virtual(true));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(vektest::ReadText(played) == data.substr(f.frame));
  }

  // An hour at 100 Hz, unpaced: -d 1:00:00 is 360000 frames.
  const std::string rec = Path("rec.wav");
  Outcome o =
      vektest::Run({"record", rec, "-r", "100", "-b", "8", "-d", "1:00:00"},
                   dir, Virtual(true));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(vektest::ReadSound(rec).frames, 360000);
  o = vektest::Run({"record", rec, "-r", "8000", "-b", "8", "-d", "0:00.5"},
                   dir, Virtual(false));
  EXPECT_EQ(o.code, 0) << o.err;
  // The next recording starts inside this one, so its result means nothing unless these 4000
  // frames are there.
  ASSERT_EQ(vektest::ReadSound(rec).frames, 4000);
  // --at 0:00.25 keeps the first 2000 frames and records after them.
  o = vektest::Run({"record", rec, "--at", "0:00.25", "-d", "0:0.1"}, dir,
                   Virtual(false));
  EXPECT_EQ(o.code, 0) << o.err;
  // 0.25 s keeps 2000 frames and 0.1 s adds 800. The old frames 2800 to 3999 are gone: the file
  // ends where the new recording does.
  EXPECT_EQ(vektest::ReadSound(rec).frames, 2000 + 800);
}

TEST_F(Conventions, BadTimesAreUsageErrorsThatSayWhatATimeIs) {
  const std::string file = Path("in.wav");
  MakeWav(file, 8000, 8, 1, 1.0);
  const std::string rec = Path("rec.wav");
  // The loop takes the option from index 2 and its value from index 3, so every case needs exactly
  // this shape. Refused are seconds above 59, a fourth or an empty part, a fraction before the
  // last part, signs, exponents and hexadecimal.
  const std::vector<std::vector<std::string>> cases = {
      {"play", file, "--from", "1:75"},    {"play", file, "--from", "1:2:3:4"},
      {"play", file, "--from", ":30"},     {"play", file, "--from", "1:"},
      {"play", file, "--from", "1.5:00"},  {"play", file, "--from", "1e2"},
      {"play", file, "--from", "+1"},      {"record", rec, "-d", "0:-1"},
      {"record", rec, "-d", "1:00:60"},    {"record", rec, "-d", "0:0x10"},
      {"record", file, "--at", "0:00:5:"}, {"record", rec, "-d", "."},
  };
  const std::string before = vektest::ReadText(file);
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2] + " " + args[3]);
    const Outcome o = vektest::Run(args, dir, Virtual(true));
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("'" + args[3] + "' is not a time"), std::string::npos)
        << o.err;
    // The message has to show an example of a valid time as well as quote the bad one.
    EXPECT_NE(o.err.find("1:30"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(rec));
    EXPECT_EQ(vektest::ReadText(file), before);
  }
}

TEST_F(Conventions, VerboseTellsThePathTheSoundTakes) {
  const std::string file = Path("in.wav");
  MakeWav(file, 44100, 16, 2, 0.2);
  Outcome o = vektest::Run({"play", "-v", file}, dir, Virtual(true));
  EXPECT_EQ(o.code, 0) << o.err;
  // The path goes to stderr, and the full comparison allows nothing else there.
  EXPECT_EQ(Lines(o.err), std::vector<std::string>{
                              "vekaudio: " + file +
                              ": virtual: unpaced, ring 16384 frames; opened "
                              "at 44100 Hz, 16-bit, 2 channels"});
  const std::string rec = Path("rec.wav");
  o = vektest::Run({"record", rec, "--verbose", "-r", "8000", "-d", "0.1"}, dir,
                   Virtual(false));
  EXPECT_EQ(o.code, 0) << o.err;
  // Neither -b nor -c was given, so this also pins the recording defaults of 16 bits and one
  // channel, with "channel" in the singular.
  EXPECT_EQ(Lines(o.err),
            std::vector<std::string>{"vekaudio: " + rec +
                                     ": virtual: real time, ring 16384 frames; "
                                     "opened at 8000 Hz, 16-bit, 1 channel"});
  // ALSA names its PCM and the ring it set up.
  o = vektest::Run({"play", "-v", "-D", "null", file}, dir,
                   {"VEK_WAVE_BACKEND=alsa"});
  EXPECT_EQ(o.code, 0) << o.err;
  // Only the wording around the ring and period sizes is checked, since the numbers are ALSA's to
  // choose.
  EXPECT_EQ(o.err.rfind("vekaudio: " + file + ": alsa: PCM 'null', ring ", 0),
            0u)
      << o.err;
  EXPECT_NE(o.err.find(" ms) in periods of "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("; opened at 44100 Hz, 16-bit, 2 channels\n"),
            std::string::npos)
      << o.err;
}

}  // namespace
