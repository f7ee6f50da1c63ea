// vekaudio with "-" as the file, in a shell pipeline: play and info read a
// WAV file from a pipe, record writes one into a pipe that sox and
// libsndfile read.
#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;

class Pipes : public vektest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "sox is not installed";
    played = Path("played.raw");
  }
  std::vector<std::string> Virtual(bool unpaced) const {
    return {"VEK_WAVE_BACKEND=virtual", "VEK_VIRTUAL_PLAYED_FILE=" + played,
            unpaced ? "VEK_VIRTUAL_PACING=unpaced" : "VEK_VIRTUAL_PACING="};
  }
  // vekaudio ARGS with `before` piped into it (a shell command, or empty)
  // and its output piped into `after` (or to the run's stdout file); the
  // code is vekaudio's exit status as the shell saw it.
  Outcome InPipe(const std::vector<std::string>& args,
                 const std::string& before, const std::string& after,
                 bool unpaced = true) {
    std::string script = "{ \"$0\" \"$@\"; echo $? > status; }";
    if (!before.empty()) script = before + " | " + script;
    if (!after.empty()) script += " | " + after;
    Outcome o = vektest::Run(args, dir, Virtual(unpaced), dir,
                             {"/bin/sh", "-c", script});
    const std::string status = vektest::ReadText(Path("status"));
    o.code = status.empty() ? -1 : std::stoi(status);
    return o;
  }
  std::string played;
};

// What a streaming writer leaves: both sizes 0xFFFFFFFF, a chunk before the
// data.
std::string StreamedWav(std::uint32_t rate, std::uint16_t bits,
                        std::uint16_t channels, const std::string& data) {
  std::string wav = vektest::WavFile(rate, bits, channels, data);
  const std::string list = std::string("LIST\x04\0\0\0INFO", 12);
  wav.insert(36, list);
  for (std::size_t at : {std::size_t{4}, std::size_t{40 + list.size()}})
    wav.replace(at, 4, "\xFF\xFF\xFF\xFF");
  return wav;
}

TEST_F(Pipes, PlayReadsStandardInputSampleExact) {
  const std::string data = vektest::Samples(22050 * 4 / 2, 3);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"sized", vektest::WavFile(22050, 16, 2, data)},
      {"placeholders", StreamedWav(22050, 16, 2, data)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(played);
    vektest::WriteFile(Path("in.wav"), c.file);
    const Outcome o = InPipe({"play", "-"}, "cat in.wav", "");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(vektest::ReadText(played) == data)
        << vektest::ReadText(played).size() << " bytes played of "
        << data.size();
  }
}

TEST_F(Pipes, PlayFromSkipsAheadAndLoopIsRefused) {
  const std::string data = vektest::Samples(8000 * 2, 5);
  vektest::WriteFile(Path("in.wav"), StreamedWav(8000, 16, 1, data));
  Outcome o = InPipe({"play", "-", "--from", "0.5"}, "cat in.wav", "");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(vektest::ReadText(played) == data.substr(4000 * 2));

  std::filesystem::remove(played);
  o = InPipe({"play", "-", "--loop"}, "cat in.wav", "");
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("--loop: standard input is read once"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(vektest::ReadText(played), "");
}

TEST_F(Pipes, PlayOfWhatIsNoWavFileNamesStandardInput) {
  const Outcome o = InPipe({"play", "-"}, "echo hello", "");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("vekaudio: standard input: error 4:", 0), 0u) << o.err;
}

TEST_F(Pipes, InfoDescribesStandardInputAndAnUnknownLength) {
  const std::string data = vektest::Samples(44100 * 2, 9);
  vektest::WriteFile(Path("sized.wav"), vektest::WavFile(44100, 16, 1, data));
  vektest::WriteFile(Path("streamed.wav"), StreamedWav(44100, 16, 1, data));
  Outcome o = InPipe({"info", "-"}, "cat sized.wav", "");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Name:       standard input"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Length:     1.000 s (44100 frames)"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("44100Hz, 16-bit, Mono"), std::string::npos);
  o = InPipe({"info", "-"}, "cat streamed.wav", "");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Length:     unknown"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Playable:   yes"), std::string::npos);
  o = InPipe({"info", "-", "--json"}, "cat streamed.wav", "");
  EXPECT_NE(o.out.find("\"length\":null,\"frames\":null"), std::string::npos)
      << o.out;
}

// The virtual device captures a frame counter; the pipe carries exactly
// the header with placeholder sizes and then those frames, with no text.
TEST_F(Pipes, RecordWritesAStreamedWavThatSoxAndLibsndfileRead) {
  const Outcome o =
      InPipe({"record", "-", "-r", "8000", "-b", "16", "-c", "2", "-d", "0.5"},
             "", "tee raw.wav | sox -t wav - out.wav", false);
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string raw = vektest::ReadText(Path("raw.wav"));
  ASSERT_GE(raw.size(), 44u);
  EXPECT_EQ(raw.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(raw.substr(4, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(raw.substr(40, 4), "\xFF\xFF\xFF\xFF");
  const std::string data = raw.substr(44);
  EXPECT_EQ(data.size() % 4, 0u);
  EXPECT_GE(data.size(), 4000u * 4);
  EXPECT_EQ(vektest::FirstFrameOffCounter(data, 4), data.size() / 4);
  // sox rewrote it as a file with sizes, frame for frame.
  const vektest::SoundFile s = vektest::ReadSound(Path("out.wav"));
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.rate, 8000);
  EXPECT_EQ(s.channels, 2);
  EXPECT_TRUE(s.data == data);
  // libsndfile on the streamed file itself.
  const vektest::SoundFile direct = vektest::ReadSound(Path("raw.wav"));
  ASSERT_TRUE(direct.opened);
  EXPECT_TRUE(direct.data == data);
}

// A reader that goes away ends the recording: no hang, and nothing made
// under the name "-".
TEST_F(Pipes, RecordEndsWhenTheReaderGoesAway) {
  const auto started = vektest::Clock::now();
  const Outcome o = InPipe({"record", "-", "-r", "8000"}, "",
                           "head -c 1000 >/dev/null", false);
  EXPECT_LT(vektest::Clock::now() - started, std::chrono::seconds(10));
  // SIGPIPE ends it as a stop does; where that signal is ignored, the
  // failed write does (error 15).
  EXPECT_TRUE(o.code == 0 || o.code == 1) << o.code << o.err;
  EXPECT_FALSE(std::filesystem::exists(Path("-")));
}

// Sound data is never written onto a terminal, and a pipe cannot be
// recorded into at a time.
TEST_F(Pipes, RecordRefusesATerminalAndAppending) {
  vektest::Program p({"record", "-", "-d", "0.2"}, dir, Virtual(false), true);
  ASSERT_TRUE(p.Started());
  Outcome o = p.Wait(10);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("standard output is a terminal"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("RIFF"), std::string::npos);
  o = InPipe({"record", "-", "--append"}, "", "cat > out.wav");
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("--append: standard output"), std::string::npos)
      << o.err;
  EXPECT_EQ(vektest::ReadText(Path("out.wav")), "");
}

}  // namespace
