// vekaudio's command line: usage errors refused before any file is touched,
// help and version, the one-line failure report, info and devices.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "VEKFileInfo.h"
#include "VEKMMediaAudioStream.h"
#include "VEKTime.h"
#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;

// Selects the virtual device, so these runs need no sound hardware. Runs that don't open a device,
// such as info and help, leave it out.
const std::vector<std::string> kVirtual = {"VEK_WAVE_BACKEND=virtual",
                                           "VEK_VIRTUAL_PACING=unpaced"};

// A newline at the end adds no empty last element, and empty text gives an empty vector. Comparing
// the result with a one-element vector therefore demands exactly one line of output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The report the program must give for a failing open, from the library
// itself: "vekaudio: FILE: error CODE: MESSAGE", and the system's reason
// where there is one.
std::string ExpectedReport(const std::string& file, VEKAudioResult code,
                           const std::string& reason = {}) {
  // The code appears as a number, so code 7 gives "error 7: ". With an empty reason the brackets
  // are left out altogether.
  return "vekaudio: " + file + ": error " + std::to_string(code) + ": " +
         VEKMMediaAudioStream::GetErrorMessage(code).str() +
         (reason.empty() ? "" : " (" + reason + ")");
}

// Opens the file in the test's own process to learn which code the library gives for it. The
// expected report then follows the library instead of a number written down here.
VEKAudioResult OpenResult(const std::string& file) {
  VEKMMediaAudioStream stream;
  return stream.Open(VEKString(file));
}

// existing.wav holds one second of sound: 44100 frames of 4 bytes make the 176400 data bytes. The
// new.wav path is only a name, and nothing is created there during setup.
class CommandLine : public vektest::TempDir {
 protected:
  // The base fixture goes first, because the paths and the file written here lie in its folder.
  void SetUp() override {
    TempDir::SetUp();
    existing = Path("existing.wav");
    fresh = Path("new.wav");
    vektest::WriteFile(
        existing, vektest::WavFile(44100, 16, 2, vektest::Samples(176400, 1)));
  }
  std::string existing, fresh;
};

TEST_F(CommandLine, UsageErrorsExitTwoAndTouchNoFile) {
  // Markers for the two paths. The loop below replaces an argument only when the whole of it
  // equals a marker.
  const std::string E = "@existing", N = "@new";
  // Each entry should break one rule. Format options are refused together with --append or --at on
  // an existing file, even when they agree with it: --channels 2 is what existing.wav already has.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nosuch"},
      {"play"},
      {"play", E, "--bogus"},
      {"play", E, "--from", "-1"},
      {"play", E, "--from", "abc"},
      {"play", E, "--from", "nan"},
      {"play", E, "--from", "1.5"},  // past the end of the 1 s file
      {"play", E, "-D", "bad name"},
      {"play", E, "--loop=yes"},
      {"record", N, "--rate", "0"},
      {"record", N, "--rate"},
      {"record", N, "--bits", "7"},
      {"record", N, "--bits", "12"},
      {"record", N, "--channels", "0"},
      {"record", N, "--channels", "-2"},
      {"record", N, "--seconds", "-1"},
      {"record", N, "--at", "-0.5"},
      {"record", E, "--at", "5"},  // past the end
      {"record", E, "--append", "--at", "0"},
      {"record", E, "--append", "--rate", "8000"},
      {"record", E, "--at", "0", "--channels", "2"},
      {"info"},
      {"info", E, "--json=yes"},
      {"devices", E},
  };
  // Taken once and compared after every case, so a case that changes the file also makes those
  // after it fail.
  const std::string before = vektest::ReadText(existing);
  // Copied, not referenced, because the markers are replaced in place and the table is const.
  for (auto args : cases) {
    std::string shown;
    for (auto& a : args) {
      if (a == E) a = existing;
      if (a == N) a = fresh;
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    const Outcome o = vektest::Run(args, dir, kVirtual);
    EXPECT_TRUE(o.exited);
    // Status 2 is kept for usage errors; the test of run-time failures below demands a status that
    // is neither 0 nor 2.
    EXPECT_EQ(o.code, 2);
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(o.err.rfind("vekaudio", 0), 0u) << o.err;
    EXPECT_EQ(vektest::ReadText(existing), before);
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
}

// None of these runs selects a device, so help and version have to work without that setting.
TEST_F(CommandLine, HelpForTheProgramAndEachCommandAndTheVersion) {
  const Outcome all = vektest::Run({"--help"}, dir);
  EXPECT_EQ(all.code, 0);
  for (const char* command : {"play", "record", "info", "devices"}) {
    SCOPED_TRACE(command);
    // The two leading spaces and the one after the name look for the command as an indented entry,
    // not for the bare word somewhere in the prose.
    EXPECT_NE(all.out.find(std::string("  ") + command + " "),
              std::string::npos);
    const Outcome o = vektest::Run({command, "--help"}, dir);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind(std::string("Usage: vekaudio ") + command + " ", 0),
              0u);
    EXPECT_NE(o.out.find("--help"), std::string::npos);
    EXPECT_EQ(o.err, "");
  }
  const Outcome v = vektest::Run({"--version"}, dir);
  EXPECT_EQ(v.code, 0);
  // back() is reached only when the prefix matched, so it is never called on an empty string.
  EXPECT_TRUE(v.out.rfind("vekaudio ", 0) == 0 && v.out.back() == '\n')
      << v.out;
}

TEST_F(CommandLine, FailuresGiveOneLineWithTheFileCodeAndMessage) {
  const std::string missing = Path("missing.wav");
  const std::string text = Path("text.wav");
  vektest::WriteFile(text, "this is not a sound file at all\n");
  const std::string readOnly = Path("readonly.wav");
  vektest::WriteFile(readOnly, vektest::ReadText(existing));
  // The mode changes after the content is written, since 0444 would deny an ordinary owner the
  // write.
  chmod(readOnly.c_str(), 0444);
  const std::string noFolder = Path("no/such/folder.wav");
  // Three seconds, 529200 data bytes. That is well beyond the 300000 bytes after which the virtual
  // device is told to fail, so the failure comes in the middle of playing.
  const std::string longer = Path("longer.wav");
  vektest::WriteFile(
      longer,
      vektest::WavFile(44100, 16, 2, vektest::Samples(44100 * 4 * 3, 2)));

  // The reason comes last and has a default, so cases without a system reason can simply omit it.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string file;
    VEKAudioResult code;
    std::string reason = {};
  };
  const std::string absent = "no such file or directory";
  // Where opening the file is what fails, the code comes from OpenResult, so the files must exist
  // in their final state before this table is built. Device and recording failures name their code
  // directly, because opening the file for reading would not show them.
  const std::vector<Case> cases = {
      {{"play", missing}, kVirtual, missing, OpenResult(missing), absent},
      {{"play", text}, kVirtual, text, OpenResult(text)},
      {{"info", missing}, {}, missing, OpenResult(missing), absent},
      // The device fails once the ring has gone round and hands everything
      // back.
      {{"play", longer},
       {"VEK_WAVE_BACKEND=virtual", "VEK_VIRTUAL_FAIL_AFTER_BYTES=300000"},
       longer,
       VEKAudioDeviceError},
      // ALSA with a PCM that does not exist: no device answers, and the
      // reason names it.
      {{"play", existing, "-D", "vek_no_such_pcm"},
       {"VEK_WAVE_BACKEND="},
       existing,
       VEKAudioFailedToOpenDevice,
       "unknown device 'vek_no_such_pcm'"},
      {{"record", noFolder, "-d", "1"},
       kVirtual,
       noFolder,
       VEKAudioFileCreateFailure,
       absent},
      {{"record", readOnly, "--append", "-d", "1"},
       kVirtual,
       readOnly,
       VEKAudioReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Guards the table itself: if the library opened one of the bad files, the expected report
    // would describe a success.
    ASSERT_NE(c.code, VEKAudioOK);
    const Outcome o = vektest::Run(c.args, dir, c.env);
    EXPECT_TRUE(o.exited);
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.code, 2);
    // Comparing the whole list catches extra lines as well as a wrong one.
    EXPECT_EQ(Lines(o.err), std::vector<std::string>{
                                ExpectedReport(c.file, c.code, c.reason)});
  }
  // The refused --append must not have altered the file, which started as a copy of existing.wav.
  EXPECT_EQ(vektest::ReadText(readOnly), vektest::ReadText(existing));
}

TEST_F(CommandLine, InfoShowsWhatThePropertiesDialogShows) {
  // 12000 one-byte frames at 8000 Hz give the 1.500 s expected below. The byte 0x80 is the
  // midpoint of unsigned 8-bit samples, that is silence.
  const std::string readOnly = Path("ro.wav");
  vektest::WriteFile(readOnly,
                     vektest::WavFile(8000, 8, 1, std::string(12000, '\x80')));
  chmod(readOnly.c_str(), 0444);
  const Outcome o = vektest::Run({"info", existing, readOnly}, dir);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");

  // The date depends on when the fixture wrote the file, so the expected text is built from the
  // library's own file information.
  VEKFileInformation fi{};
  ASSERT_EQ(VEKGetFileInfo(existing.c_str(), fi), 0);
  const std::string date = VEKTime(fi.modificationTime)
                               .ConvertToString("%Y - %m/%d - %H:%M", 0)
                               .str();
  const std::vector<std::string> lines = Lines(o.out);
  // The size is the 176400 data bytes plus a 44-byte header. The folder is made canonical because
  // the temporary one may be reached through a symbolic link.
  const std::vector<std::string> first = {
      existing,
      "  Name:       existing.wav",
      "  Path:       " + std::filesystem::canonical(dir).string(),
      "  Access:     read write",
      "  Date:       " + date,
      "  Type:       WAV",
      "  Size:       176444 Bytes",
      "  Length:     1.000 s (44100 frames)",
      "  Attributes: 44100Hz, 16-bit, Stereo",
      "  Playable:   yes",
  };
  // Makes the iterator range below valid, and the extra line shows that the report goes on after
  // the first file.
  ASSERT_GE(lines.size(), first.size() + 1);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + first.size()),
      first);
  // Cuts the output at the second file's heading, so that the checks below cannot be met by lines
  // of the first block. If the heading is missing, substr throws and the test fails.
  const std::string second(o.out.substr(o.out.find(readOnly + "\n")));
  EXPECT_NE(second.find("  Access:     read only\n"), std::string::npos);
  EXPECT_NE(second.find("  Length:     1.500 s (12000 frames)\n"),
            std::string::npos);
  EXPECT_NE(second.find("  Attributes: 8000Hz, 8-bit, Mono\n"),
            std::string::npos);
}

// Float and more than two channels are named in the format line; a format
// that is refused says beside the catalog's message what the file holds.
TEST_F(CommandLine, FormatLineNamesFloatAndChannelsAndRefusalsTheFormat) {
  // Builds an ordinary WAV image and then changes only its format tag. The data length, rate / 10
  // * 8, is 0.1 s for 8-byte frames (35280 bytes at 44100 Hz); with 12-byte frames at 48000 Hz,
  // 38400 bytes still make 3200 whole frames.
  auto tagged = [](std::uint32_t rate, std::uint16_t bits,
                   std::uint16_t channels, char tag) {
    std::string image = vektest::WavFile(rate, bits, channels,
                                         vektest::Samples(rate / 10 * 8, 3));
    // Offset 20 follows the 12-byte RIFF header and the 8-byte head of the fmt chunk: the low byte
    // of the little-endian tag. 1 is PCM, 3 is float and 0x55 is MPEG Layer III.
    image[20] = tag;
    return image;
  };
  const std::string f32 = Path("f32.wav"), six = Path("six.wav"),
                    f64 = Path("f64.wav"), mp3 = Path("mp3.wav");
  vektest::WriteFile(f32, tagged(44100, 32, 2, 3));
  vektest::WriteFile(six, tagged(48000, 16, 6, 1));
  vektest::WriteFile(f64, tagged(44100, 64, 1, 3));
  vektest::WriteFile(mp3, tagged(44100, 16, 2, 0x55));
  const Outcome o = vektest::Run({"info", f32, six, f64}, dir);
  EXPECT_NE(o.out.find("  Attributes: 44100Hz, 32-bit float, Stereo\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("  Attributes: 48000Hz, 16-bit, 6 channels\n"),
            std::string::npos)
      << o.out;
  const std::string refused =
      VEKMMediaAudioStream::GetErrorMessage(VEKAudioNotAPCMWavFile).str();
  // The literal 7 pins the number users see, while the message comes from the catalog.
  EXPECT_NE(
      o.out.find("  Playable:   no, error 7: " + refused + " (64-bit float)\n"),
      std::string::npos)
      << o.out;
  const Outcome played = vektest::Run({"play", mp3}, dir, kVirtual);
  // The reason contains brackets of its own, hence the two closing ones at the end.
  EXPECT_EQ(Lines(played.err), std::vector<std::string>{
                                   ExpectedReport(mp3, VEKAudioNotAPCMWavFile) +
                                   " (compressed (MPEG Layer III, tag "
                                   "0x0055))"});
  // The float file plays to its end.
  const Outcome f32Played = vektest::Run({"play", f32}, dir, kVirtual);
  EXPECT_EQ(f32Played.code, 0) << f32Played.err;
}

TEST_F(CommandLine, InfoNamesTheAbsoluteFolderOfARelativeName) {
  const std::string folder = std::filesystem::canonical(dir).string();
  // The folder has to exist, because the system resolves "sub/.." only through a real directory.
  std::filesystem::create_directory(Path("sub"));
  for (const char* name :
       {"existing.wav", "./existing.wav", "sub/../existing.wav"}) {
    SCOPED_TRACE(name);
    // The last argument makes the test's folder the program's working folder, which the relative
    // names need.
    const Outcome text = vektest::Run({"info", name}, dir, {}, dir);
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\n  Name:       existing.wav\n  Path:       " +
                            folder + "\n"),
              std::string::npos)
        << text.out;
    const Outcome json = vektest::Run({"info", "--json", name}, dir, {}, dir);
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("\"folder\":\"" + folder + "\""), std::string::npos)
        << json.out;
  }
}

TEST_F(CommandLine, InfoJsonGivesOneObjectPerFile) {
  const std::string text = Path("text.wav");
  // Starts with the right four letters but is no WAV file, so recognising "RIFF" alone is not
  // enough.
  vektest::WriteFile(text, "RIFF, but nothing more");
  const Outcome o = vektest::Run({"info", "--json", existing, text}, dir);
  // One failing file makes the status 1, although the other was reported in full and both get an
  // object.
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Lines(o.err),
            std::vector<std::string>{ExpectedReport(text, OpenResult(text))});
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  for (const auto& line : lines)
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  // Each field is searched for on its own, so the order of the fields is left open.
  for (const char* field :
       {"\"name\":\"existing.wav\"", "\"access\":\"read write\"",
        "\"type\":\"WAV\"", "\"size\":176444", "\"length\":1.000000",
        "\"frames\":44100", "\"sampleRate\":44100", "\"bitsPerSample\":16",
        "\"channels\":2", "\"format\":\"44100Hz, 16-bit, Stereo\"",
        "\"playable\":true", "\"result\":0"})
    EXPECT_NE(lines[0].find(field), std::string::npos) << field;
  EXPECT_NE(lines[1].find("\"playable\":false"), std::string::npos);
  EXPECT_NE(lines[1].find("\"result\":" + std::to_string(OpenResult(text))),
            std::string::npos);
  // The message is the catalog's, as JSON text.
  EXPECT_NE(lines[1].find(
                "\"message\":\"" +
                VEKMMediaAudioStream::GetErrorMessage(OpenResult(text)).str()),
            std::string::npos);
}

TEST_F(CommandLine, DevicesMarksTheOneTheDefaultOpens) {
  // Without -D the mark belongs on "default"; with -D null it must move to that PCM.
  for (const std::string pcm : {"", "null"}) {
    SCOPED_TRACE(pcm);
    std::vector<std::string> args = {"devices"};
    if (!pcm.empty()) args.insert(args.end(), {"-D", pcm});
    // The variable is emptied so that a value inherited from the tester's environment cannot
    // change which PCM is the default.
    const Outcome o = vektest::Run(args, dir, {"VEK_ALSA_PCM="});
    EXPECT_EQ(o.code, 0) << o.err;
    // The PCMs: all lines without a server's list, else those below its
    // heading.
    auto lines = Lines(o.out);
    const auto head = std::find(lines.begin(), lines.end(), "ALSA PCMs:");
    // Erases through the heading itself, so that a marked entry in the server's list is not
    // counted.
    if (head != lines.end()) lines.erase(lines.begin(), head + 1);
    std::vector<std::string> marked;
    for (const auto& line : lines)
      if (line.rfind("* ", 0) == 0)
        marked.push_back(line.substr(2, line.find(' ', 2) - 2));
    // The name runs from index 2 to the next space: in "* null x" the space is at 6, giving 4
    // characters. Without a space the count is huge and substr stops at the line's end. Exactly
    // one mark is allowed.
    EXPECT_EQ(marked, std::vector<std::string>{pcm.empty() ? "default" : pcm})
        << o.out;
  }
}

}  // namespace
