// vekaudio play and record on the virtual device, run as a user runs them:
// every frame played once and in order, the recording's header complete
// however it was stopped, keys and signals on a terminal.
#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;
using vektest::Program;

using PlayRecord = vektest::VirtualDeviceTest;
using vektest::ExpectCompleteHeader;
using vektest::IsRepetitionOf;

TEST_F(PlayRecord,
       PlaysEveryFrameOnceInEachFormatAndWritesNoControlCharacters) {
  struct Format {
    std::uint32_t rate;
    std::uint16_t bits, channels;
  };
  for (const Format f : {Format{8000, 8, 1}, Format{44100, 16, 2},
                         Format{48000, 24, 2}, Format{22050, 32, 1}}) {
    SCOPED_TRACE(std::to_string(f.rate) + "/" + std::to_string(f.bits) + "/" +
                 std::to_string(f.channels));
    // Removes the previous format's output, so that a run which plays nothing cannot be judged by
    // old bytes.
    std::filesystem::remove(played);
    const std::string file = Path("in.wav");
    const std::string data = MakeWav(file, f.rate, f.bits, f.channels, 0.7);
    const Outcome o = vektest::Run({"play", file}, dir, Virtual(true));
    EXPECT_EQ(o.code, 0) << o.err;
    // Carriage returns and escape sequences belong to the progress line on a terminal; output that
    // is not a terminal must stay free of them.
    EXPECT_EQ(o.out.find_first_of("\r\x1b"), std::string::npos);
    EXPECT_EQ(o.err, "");
    // Comparing inside EXPECT_TRUE keeps raw sound bytes out of a failure message, which shows the
    // two sizes instead.
    EXPECT_TRUE(vektest::ReadText(played) == data)
        << Size(played) << " bytes played of " << data.size();
  }
}

TEST_F(PlayRecord, FromStartsAtThatFrame) {
  const std::string file = Path("in.wav");
  const std::string data = MakeWav(file, 44100, 16, 2, 1.0);
  const Outcome o =
      vektest::Run({"play", file, "--from", "0.25"}, dir, Virtual(true));
  EXPECT_EQ(o.code, 0) << o.err;
  // 0.25 s at 44100 Hz is frame 11025, and each frame has 4 bytes, so the first 44100 bytes must
  // be skipped.
  EXPECT_TRUE(vektest::ReadText(played) == data.substr(11025 * 4));
}

TEST_F(PlayRecord, LoopPlaysAgainUntilSigtermWhichEndsItCleanly) {
  const std::string file = Path("in.wav");
  const std::string data = MakeWav(file, 22050, 16, 1, 0.2);
  Program p({"play", file, "--loop"}, dir, Virtual(false));
  ASSERT_TRUE(p.Started());
  // More than three lengths of the file can only come from looping. EXPECT, not ASSERT, lets the
  // test go on to signal the program even if the wait runs out.
  EXPECT_TRUE(
      vektest::WaitFor([&] { return Size(played) > 3 * data.size(); }, 10));
  p.Signal(SIGTERM);
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited);
  // 128 plus the signal number is the shell's convention, here 143, but returned by a normal exit.
  EXPECT_EQ(o.code, 128 + SIGTERM);
  EXPECT_EQ(o.err, "");
  const std::string heard = vektest::ReadText(played);
  // Needed beside the repetition check, which would also accept a short or empty output.
  EXPECT_GT(heard.size(), 3 * data.size());
  EXPECT_TRUE(IsRepetitionOf(heard, data));
}

TEST_F(PlayRecord, SigintStopsAPlaybackAtOnce) {
  const std::string file = Path("in.wav");
  const std::string data = MakeWav(file, 44100, 16, 2, 10.0);
  Program p({"play", file}, dir, Virtual(false));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(played) > 0; }, 10));
  const auto signalled = vektest::Clock::now();
  p.Signal(SIGINT);
  const Outcome o = p.Wait(5);
  EXPECT_LT(vektest::Clock::now() - signalled, std::chrono::seconds(2));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 128 + SIGINT);
  const std::string heard = vektest::ReadText(played);
  // Half of the 10 s file is far more than should be heard before the signal, so reaching it means
  // the program played on.
  EXPECT_LT(heard.size(), data.size() / 2);
  // What was heard must be an unbroken beginning of the file: stopping early may shorten it but
  // not skip or repeat anything.
  EXPECT_EQ(data.compare(0, heard.size(), heard), 0);
}

TEST_F(PlayRecord, RecordsExactlyTheFramesOfTheGivenSeconds) {
  struct Case {
    std::vector<std::string> options;
    int rate, channels, subtype;
    std::size_t frameBytes;
    sf_count_t frames;  // round(seconds x rate)
  };
  // Expected frames are seconds times rate, rounded: 1.5 * 22050 = 33075, and 0.1251 * 8000 =
  // 1000.8, which becomes 1001. The third gives 12000 frames of 6 bytes, 72000 bytes in all.
  const Case cases[] = {
      // The default format.
      {{"--seconds", "1.5"}, 22050, 1, SF_FORMAT_PCM_16, 2, 33075},
      // An odd number of data bytes, followed by the pad byte.
      {{"-r", "8000", "-b", "8", "-d", "0.1251"},
       8000,
       1,
       SF_FORMAT_PCM_U8,
       1,
       1001},
      // Frames that do not divide the stream's buffers.
      {{"-r", "48000", "-b", "24", "-c", "2", "-d", "0.25"},
       48000,
       2,
       SF_FORMAT_PCM_24,
       6,
       12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    // Every case records to the same name, so the later ones also show that a plain record
    // replaces the earlier file, whatever its format.
    const std::string file = Path("rec.wav");
    std::vector<std::string> args = {"record", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = vektest::Run(args, dir, Virtual(false));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const vektest::SoundFile s = vektest::ReadSound(file);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.subtype, c.subtype);
    EXPECT_EQ(s.frames, c.frames);
    // The virtual device records a counting signal. The helper gives the index of the first frame
    // that breaks the count, so a result equal to the number of frames means none was lost or
    // doubled.
    EXPECT_EQ(vektest::FirstFrameOffCounter(s.data, c.frameBytes),
              s.data.size() / c.frameBytes);
    ExpectCompleteHeader(file, c.frameBytes);
  }
}

TEST_F(PlayRecord, SigintEndsARecordingWithItsHeaderCompleteOnAWholeFrame) {
  // 6-byte frames do not divide the 32768-byte buffers.
  const std::string file = Path("rec.wav");
  Program p({"record", file, "-r", "48000", "-b", "24", "-c", "2"}, dir,
            Virtual(false));
  ASSERT_TRUE(p.Started());
  // Past the first buffer written to the file, then some.
  ASSERT_TRUE(
      vektest::WaitFor([&] { return Size(file) > 44 + 2 * 32768; }, 10));
  p.Signal(SIGINT);
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited);
  // For a recording SIGINT is the ordinary way to finish, hence 0; an interrupted playback returns
  // 128 + SIGINT.
  EXPECT_EQ(o.code, 0) << o.err;
  ExpectCompleteHeader(file, 6);
  const vektest::SoundFile s = vektest::ReadSound(file);
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.subtype, SF_FORMAT_PCM_24);
  // Integer division gives 10922 whole frames in two buffers.
  EXPECT_GT(s.frames, 2 * 32768 / 6);
  EXPECT_EQ(vektest::FirstFrameOffCounter(s.data, 6), s.data.size() / 6);
}

// A recording killed outright (SIGKILL, as a power cut or the OOM killer
// would end it) leaves a file whose header covers what reached the disk up
// to about half a second, so every reader finds the sound; --append then
// records after it instead of cutting it away.
TEST_F(PlayRecord, KilledRecordingKeepsItsSoundAndAppendKeepsIt) {
  const std::string file = Path("killed.wav");
  Program p({"record", file, "-r", "44100", "-b", "16", "-c", "2"}, dir,
            Virtual(false));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(file) >= 44; }, 10));
  const auto created = vektest::Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  p.Signal(SIGKILL);
  const Outcome o = p.Wait(5);
  const double seconds =
      std::chrono::duration<double>(vektest::Clock::now() - created).count();
  EXPECT_FALSE(o.exited);

  const std::string bytes = vektest::ReadText(file);
  ASSERT_GT(bytes.size(), 44u);
  std::uint32_t shown = 0;
  for (int i = 3; i >= 0; --i)
    shown = shown << 8 | static_cast<unsigned char>(bytes[40 + i]);
  const std::uint64_t held = bytes.size() - 44;
  const std::uint32_t perSecond = 44100 * 4;
  // At most the last half second of what is on disk is not in the header,
  // and the disk lags the device by one buffer at most.
  EXPECT_LE(shown, held);
  EXPECT_LT(held - shown, perSecond / 2 + 32768u);
  EXPECT_GT(static_cast<double>(shown) / perSecond, seconds - 1.0)
      << "the header shows " << shown << " bytes after " << seconds << " s";
  EXPECT_EQ(shown % 4, 0u);
  const vektest::SoundFile killed = vektest::ReadSound(file);
  ASSERT_TRUE(killed.opened);
  EXPECT_EQ(static_cast<std::uint64_t>(killed.frames) * 4, shown);

  const Outcome appended = vektest::Run(
      {"record", file, "--append", "-d", "0.5"}, dir, Virtual(false));
  EXPECT_EQ(appended.code, 0) << appended.err;
  const vektest::SoundFile after = vektest::ReadSound(file);
  ASSERT_TRUE(after.opened);
  EXPECT_GE(after.frames, killed.frames + 22050);
  EXPECT_EQ(after.data.compare(0, killed.data.size(), killed.data), 0);
  ExpectCompleteHeader(file, 4);
}

// The file another recorder left when it was killed: its header still
// says RIFF 36 and data 0, with a second of sound after it. info gives that
// second, and --append records after it.
TEST_F(PlayRecord, AppendToAFileWhoseHeaderNeverClosedKeepsItsSound) {
  const std::string file = Path("foreign.wav");
  std::string image = vektest::WavFile(8000, 8, 1, "");
  const std::string sound = vektest::Samples(8000, 4);
  vektest::WriteFile(file, image + sound);
  const Outcome info = vektest::Run({"info", file}, dir);
  EXPECT_NE(info.out.find("  Length:     1.000 s (8000 frames)\n"),
            std::string::npos)
      << info.out;
  const Outcome o = vektest::Run({"record", file, "--append", "-d", "0.5"}, dir,
                                 Virtual(false));
  EXPECT_EQ(o.code, 0) << o.err;
  const vektest::SoundFile after = vektest::ReadSound(file);
  ASSERT_TRUE(after.opened);
  EXPECT_EQ(after.frames, 12000);
  EXPECT_EQ(after.data.compare(0, sound.size(), sound), 0);
  ExpectCompleteHeader(file, 1);
}

TEST_F(PlayRecord, AppendAndAtRecordIntoAnExistingFileKeepingItsFormat) {
  const std::string file = Path("rec.wav");
  auto record = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"record", file, "-r", "8000",
                                     "-b",     "8",  "-d", "0.5"};
    // With extra options the format options are left out, because giving a format along with
    // --append or --at is a usage error.
    if (!extra.empty()) args = {"record", file, "-d", "0.5"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = vektest::Run(args, dir, Virtual(false));
    EXPECT_EQ(o.code, 0) << o.err;
    return vektest::ReadSound(file);
  };
  const vektest::SoundFile first = record({});
  ASSERT_EQ(first.frames, 4000);
  // Every device open starts the virtual signal at frame 0 again, so the
  // appended part shows where it begins.
  const vektest::SoundFile appended = record({"--append"});
  ASSERT_EQ(appended.frames, first.frames + 4000);
  EXPECT_EQ(appended.rate, 8000);
  EXPECT_EQ(appended.subtype, SF_FORMAT_PCM_U8);
  EXPECT_EQ(appended.data.compare(0, first.data.size(), first.data), 0);
  // The appended part is checked by itself, since its count begins again at 0; over the whole file
  // the count would break at frame 4000.
  const std::string tail = appended.data.substr(first.data.size());
  EXPECT_EQ(vektest::FirstFrameOffCounter(tail, 1), tail.size());

  // --at replaces from that time, and the file ends where the recording does.
  const vektest::SoundFile at = record({"--at", "0.25"});
  EXPECT_EQ(at.data.compare(0, 2000, appended.data, 0, 2000), 0);
  const std::string rest = at.data.substr(2000);
  EXPECT_EQ(rest.size(), 4000u);
  EXPECT_EQ(vektest::FirstFrameOffCounter(rest, 1), rest.size());
  ExpectCompleteHeader(file, 1);
}

TEST_F(PlayRecord, OnATerminalTheProgressLineFollowsAndKeysPauseAndQuit) {
  const std::string file = Path("in.wav");
  MakeWav(file, 44100, 16, 2, 3.0);
  Program p({"play", file}, dir, Virtual(false), /*terminal=*/true);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("0:01 / 0:03") != std::string::npos; }, 10))
      << p.Screen();
  EXPECT_NE(p.Screen().find(" / 0:03 ["), std::string::npos);
  EXPECT_NE(p.Screen().find("44100Hz, 16-bit, Stereo"), std::string::npos);
  // The line is rewritten in place.
  EXPECT_NE(p.Screen().find('\r'), std::string::npos);

  p.Type(" ");
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("[paused]") != std::string::npos; }, 5));
  // Paused, the device plays nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The first sleep lets output already under way settle before the size is noted. In the 400 ms
  // after it, playing on at 176400 bytes per second would add about 70000 bytes.
  const auto atPause = Size(played);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Size(played), atPause);
  // Read while the program still runs: without ICANON a key arrives before Enter is pressed, and
  // without ECHO it does not disturb the progress line. Both must be back after the exit.
  const termios raw = p.TerminalModes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);

  p.Type(" ");
  EXPECT_TRUE(vektest::WaitFor([&] { return Size(played) > atPause; }, 5));
  p.Type("q");
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(p.TerminalModes().c_lflag & (ICANON | ECHO),
            tcflag_t{ICANON | ECHO});
}

TEST_F(PlayRecord, OnATerminalArrowsSeekFiveSeconds) {
  const std::string file = Path("in.wav");
  // At 8000 Hz, 8-bit mono, one byte is one frame, so offsets in the sound data divided by 8000
  // are seconds.
  const std::string data = MakeWav(file, 8000, 8, 1, 20.0);
  Program p({"play", file}, dir, Virtual(false), true);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(played) > 0; }, 10));
  p.Type(" ");  // pause, so the position stands still between the seeks
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("[paused]") != std::string::npos; }, 5));
  // Two right-arrow sequences in one write, so the program must separate them itself. From a pause
  // in the first second they lead to 0:10.
  p.Type("\x1b[C\x1b[C");
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("0:10 / 0:20") != std::string::npos; }, 5))
      << p.Screen();
  p.Type("\x1b[D");
  ASSERT_TRUE(vektest::WaitFor(
      [&] {
        // Screen() keeps earlier output, and 0:05 may already have been shown on the way to 0:10.
        // Only a 0:05 located after the first 0:10 proves the step back.
        const auto back = p.Screen().rfind("0:05 / 0:20");
        return back != std::string::npos &&
               back > p.Screen().find("0:10 / 0:20");
      },
      5));
  const auto before = Size(played);
  p.Type(" ");
  // Waiting for more than 4000 new bytes ensures that the 2000-byte slice taken below is complete.
  ASSERT_TRUE(
      vektest::WaitFor([&] { return Size(played) > before + 4000; }, 5));
  p.Type("q");
  EXPECT_EQ(p.Wait(5).code, 0);
  // After the pause the device went on at 5 s and some.
  const std::string heard = vektest::ReadText(played);
  const std::string resumed = heard.substr(before, 2000);
  // Looks up the resumed sound in the source to learn where playback went on. The result must lie
  // from 40000 up to 48000: 5 s plus the part of a second played before the pause.
  const std::size_t at = data.find(resumed);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(at, 5u * 8000);
  EXPECT_LT(at, 6u * 8000);
}

TEST_F(PlayRecord, CtrlCOnATerminalEndsARecordingAndRestoresTheTerminal) {
  const std::string file = Path("rec.wav");
  Program p({"record", file, "-c", "2"}, dir, Virtual(false), true);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(file) > 44 + 32768; }, 10));
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("dBFS") != std::string::npos; }, 5))
      << p.Screen();
  EXPECT_NE(p.Screen().find("REC "), std::string::npos);
  EXPECT_NE(p.Screen().find(" Bytes"), std::string::npos);
  // One level per channel.
  EXPECT_NE(p.Screen().find("L "), std::string::npos);
  EXPECT_NE(p.Screen().find("R "), std::string::npos);
  // The terminal turns this byte into a signal only while its ISIG mode is on, so the program must
  // leave that on when it switches off line input and echo.
  p.Type("\x03");  // the terminal sends SIGINT
  const Outcome o = p.Wait(5);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(p.TerminalModes().c_lflag & (ICANON | ECHO),
            tcflag_t{ICANON | ECHO});
  // 16-bit samples, the default, on two channels make 4-byte frames.
  ExpectCompleteHeader(file, 4);
}

}  // namespace

namespace {

// On a terminal the meter shows each channel's peak of what was recorded
// (a sine at a quarter of full scale: -12.0 dBFS), and a pause inside a
// duration leaves the count whole: the file holds exactly the frames of
// the duration, recorded around the pause.
TEST_F(PlayRecord, MeterShowsTheLevelsAndAPauseKeepsTheDurationExact) {
  const std::string file = Path("rec.wav");
  std::vector<std::string> env = Virtual(false);
  env.push_back("VEK_VIRTUAL_CAPTURE_TONE=1000");
  Program p({"record", file, "-r", "8000", "-c", "2", "-d", "2.5"}, dir, env,
            /*terminal=*/true);
  ASSERT_TRUE(p.Started());
  // One buffer holds about a second at this rate; the level comes with it.
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("R -12.0 dBFS") != std::string::npos; }, 10))
      << p.Screen();
  EXPECT_NE(p.Screen().find("L -12.0 dBFS"), std::string::npos);
  p.Type(" ");
  ASSERT_TRUE(vektest::WaitFor(
      [&] { return p.Screen().find("paused ") != std::string::npos; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.Type(" ");
  const Outcome o = p.Wait(10);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << o.err;
  ExpectCompleteHeader(file, 4);
  const vektest::SoundFile s = vektest::ReadSound(file);
  EXPECT_EQ(s.frames, 20000);
  EXPECT_EQ(s.data.size(), 20000u * 4);
  // The final line gives what the file holds.
  EXPECT_NE(p.Screen().rfind("REC 0:02.5"), std::string::npos) << p.Screen();
}

// The size on the status line is the file's: a new or replaced file shows
// its header and the data recorded (never the old file's size), one
// recorded into shows what the file system has. The last line shows the
// size the file ends with.
TEST_F(PlayRecord, TheStatusLineShowsTheSizeOfTheFileBeingRecorded) {
  MakeWav(Path("replaced.wav"), 8000, 16, 1, 3);
  MakeWav(Path("appended.wav"), 8000, 16, 1, 3);
  const std::string oldSize = std::to_string(Size(Path("replaced.wav")));
  const struct {
    std::string name;
    std::vector<std::string> options;
  } cases[] = {
      {"new.wav", {"-r", "8000"}},
      {"replaced.wav", {"-r", "8000"}},
      {"appended.wav", {"--append"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(c.name);
    std::vector<std::string> args = {"record", file, "-d", "0.5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Program p(args, dir, Virtual(false), true);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(10).code, 0);
    const std::string screen = p.Screen();
    const std::size_t end = screen.rfind(" Bytes");
    ASSERT_NE(end, std::string::npos) << screen;
    const std::size_t start = screen.find_last_not_of("0123456789", end - 1);
    EXPECT_EQ(screen.substr(start + 1, end - start - 1),
              std::to_string(Size(file)))
        << screen;
    if (c.name == "replaced.wav") {
      EXPECT_EQ(screen.find(" " + oldSize + " Bytes"), std::string::npos)
          << screen;
    }
  }
}

}  // namespace
