// The facts of one file, checked against the file system itself and the
// bytes the test wrote; and which files have their header read.
#include <VEKWin32.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "VEKMMediaAudioFileFacts.h"
#include "testsupport/ScratchDirTest.h"
#include "testsupport/Wav.h"
#include "vekwin32/FaultInjection.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFileBytes;

// Global because the error handler is a plain function. SetUp empties it, and the table test below
// empties it again for each case.
std::vector<VEKAudioResult> g_reported;

void Record(VEKAudioResult result, void*) { g_reported.push_back(result); }

// A PCM file of `frames` silent frames.
std::string WavOf(std::uint32_t rate, std::uint16_t bits,
                  std::uint16_t channels, std::uint32_t frames) {
  testsupport::WavFormat format;
  format.rate = rate;
  format.bits = bits;
  format.channels = channels;
  // Widening the frame count first makes the product a size_t. For 16-bit stereo a frame is 4
  // bytes, so 44100 frames become 176400 zero bytes.
  return testsupport::WavImage(
      format, std::string(std::size_t{frames} * format.FrameBytes(), '\0'));
}

// Gives a test its scratch folder and records what the process-wide error handler hears, so a test
// can also show that nothing was reported.
class FileFactsTest : public testsupport::ScratchDirTest {
 protected:
  FileFactsTest() : ScratchDirTest("vekfacts") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    g_reported.clear();
    VEKMMediaAudioStream::SetErrorHandler(&Record, nullptr);
  }
  void TearDown() override {
    VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
  }
  std::string MakeWav(const std::string& name, std::uint32_t rate,
                      std::uint16_t bits, std::uint16_t channels,
                      std::uint32_t frames) const {
    return scratch_.Write(name, WavOf(rate, bits, channels, frames));
  }
};

// Builds the expected date text from a modification time in the local time zone, independently of
// the code under test.
std::string LocalDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y - %m/%d - %H:%M", &local);
  return text;
}

// The ending must be exactly ".wav" in lower case, with something before it. Null is a permitted
// argument and counts as no WAV name.
TEST(WavName, EndsInLowerCaseDotWavAfterAtLeastOneByte) {
  const struct {
    const char* path;
    bool wav;
  } cases[] = {
      {"a.wav", true},      {"dir/tone.wav", true}, {".wav", false},
      {"TONE.WAV", false},  {"tone.Wav", false},    {"tone.wave", false},
      {"tone.wav ", false}, {"tone.mp3", false},    {"", false},
      {"wav", false},       {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path == nullptr ? "null" : c.path);
    EXPECT_EQ(VEKMMediaAudioIsWavName(c.path), c.wav);
  }
}

// Checks the file system's part of the facts against stat and the header's part against the
// numbers the file was made with.
TEST_F(FileFactsTest, RealFileAgainstTheFileSystemAndItsHeader) {
  const std::string path = MakeWav("tone.wav", 44100, 16, 2, 44100);
  const Bytes before = ReadFileBytes(path);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);

  const VEKMMediaAudioFileFacts facts = VEKMMediaAudioGetFileFacts(
      path.c_str(), VEKMMediaAudioHeaderRead::WavNamesOnly);
  EXPECT_TRUE(facts.found);
  EXPECT_EQ(facts.name.str(), "tone.wav");
  EXPECT_EQ(facts.folder.str(), scratch_.Dir());
  EXPECT_EQ(facts.access.str(), "read write");
  EXPECT_EQ(facts.size, static_cast<std::uint32_t>(info.st_size));
  // 176400 bytes of samples plus the 44-byte header.
  EXPECT_EQ(facts.sizeText.str(), "176444 Bytes");
  EXPECT_EQ(facts.modificationTime, static_cast<std::int64_t>(info.st_mtime));
  EXPECT_EQ(facts.date.str(), LocalDate(info.st_mtime));

  EXPECT_TRUE(facts.wavName);
  EXPECT_TRUE(facts.headerRead);
  EXPECT_TRUE(facts.Opened());
  EXPECT_EQ(facts.header.sampleRate, 44100u);
  EXPECT_EQ(facts.header.bitsPerSample, 16u);
  EXPECT_EQ(facts.header.numberOfChannels, 2u);
  EXPECT_EQ(facts.header.frameLength, 44100u);
  EXPECT_EQ(facts.systemError, 0u);
  // The length is bare seconds without a unit: 44100 frames / 44100 per second.
  EXPECT_EQ(facts.lengthText.str(), "1.000");
  EXPECT_EQ(facts.format.str(), "44100Hz, 16-bit, Stereo");
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(ReadFileBytes(path), before);
}

// Mode 0444 changes the access text but doesn't stop the header from being read: 4000 frames at
// 8000 per second give "0.500".
TEST_F(FileFactsTest, ReadOnlyFile) {
  const std::string path = MakeWav("locked.wav", 8000, 8, 1, 4000);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const VEKMMediaAudioFileFacts facts = VEKMMediaAudioGetFileFacts(
      path.c_str(), VEKMMediaAudioHeaderRead::WavNamesOnly);
  EXPECT_EQ(facts.access.str(), "read only");
  EXPECT_TRUE(facts.Opened());
  EXPECT_EQ(facts.lengthText.str(), "0.500");
  EXPECT_EQ(facts.format.str(), "8000Hz, 8-bit, Mono");
}

// Whether the header is read, what a failing read leaves, and what reaches
// the error handler.
TEST_F(FileFactsTest, WhichHeadersAreReadAndWhatAFailureLeaves) {
  const std::string wav = WavOf(8000, 16, 1, 800);
  const std::string notRiff(64, 'x');
  scratch_.Write("clip.mp3", wav);
  scratch_.Write("garbage.wav", notRiff);
  // clip.mp3 appears twice to show what the read mode does: its header is skipped in the first
  // case and read in the second, while wavName stays false in both. A result of VEKAudioOK with
  // headerRead false means that nothing was tried, not that the file opened.
  const struct {
    const char* name;
    VEKMMediaAudioHeaderRead read;
    bool found, wavName, headerRead;
    VEKAudioResult result;
    unsigned long systemError;
    const char* format;
  } cases[] = {
      {"clip.mp3", VEKMMediaAudioHeaderRead::WavNamesOnly, true, false, false,
       VEKAudioOK, 0, ""},
      {"clip.mp3", VEKMMediaAudioHeaderRead::Always, true, false, true,
       VEKAudioOK, 0, "8000Hz, 16-bit, Mono"},
      {"garbage.wav", VEKMMediaAudioHeaderRead::WavNamesOnly, true, true, true,
       VEKAudioNotAWavFile, 0, ""},
      {"gone.wav", VEKMMediaAudioHeaderRead::WavNamesOnly, false, true, true,
       VEKAudioFileOpenFailure, ERROR_FILE_NOT_FOUND, ""},
      {"gone.mp3", VEKMMediaAudioHeaderRead::Always, false, false, true,
       VEKAudioFileOpenFailure, ERROR_FILE_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::string(c.name) +
        (c.read == VEKMMediaAudioHeaderRead::Always ? " always" : " wav only"));
    g_reported.clear();
    // Clears the thread's last error so that a code left over from an earlier case can't be taken
    // for this one's.
    SetLastError(0);
    const std::string path = Path(c.name);
    const VEKMMediaAudioFileFacts facts =
        VEKMMediaAudioGetFileFacts(path.c_str(), c.read);
    EXPECT_EQ(facts.found, c.found);
    EXPECT_EQ(facts.wavName, c.wavName);
    EXPECT_EQ(facts.headerRead, c.headerRead);
    EXPECT_EQ(facts.header.result, c.result);
    // Opened() needs both a header that was read and a good result, so the skipped clip.mp3
    // doesn't count as opened.
    EXPECT_EQ(facts.Opened(), c.headerRead && c.result == VEKAudioOK);
    // For garbage.wav neither branch applies: the read fails without an expected system error, and
    // the test leaves that value open.
    if (c.systemError != 0) {
      EXPECT_EQ(facts.systemError, c.systemError);
    } else if (c.result == VEKAudioOK) {
      EXPECT_EQ(facts.systemError, 0u);
    }
    EXPECT_EQ(facts.format.str(), c.format);
    // An empty format goes with an empty length; otherwise 800 frames at 8000 per second give
    // "0.100".
    EXPECT_EQ(facts.lengthText.str(), *c.format == 0 ? "" : "0.100");
    // A failure must be reported exactly once, and a good or skipped read not at all.
    EXPECT_EQ(g_reported, c.result == VEKAudioOK
                              ? std::vector<VEKAudioResult>{}
                              : std::vector<VEKAudioResult>{c.result});
    if (!c.found) {
      // Nothing of the file system: empty texts, size 0, writable.
      EXPECT_EQ(facts.name.str(), "");
      EXPECT_EQ(facts.folder.str(), "");
      EXPECT_EQ(facts.date.str(), "");
      EXPECT_EQ(facts.access.str(), "read write");
      EXPECT_EQ(facts.sizeText.str(), "0 Bytes");
    }
  }
  EXPECT_EQ(testsupport::ToText(ReadFileBytes(Path("clip.mp3"))), wav);
  EXPECT_EQ(testsupport::ToText(ReadFileBytes(Path("garbage.wav"))), notRiff);
}

// Even Always attempts no header read on a null path, so the error handler hears nothing. The size
// and access texts are the same defaults as for a missing file.
TEST_F(FileFactsTest, NullPathIsNoFile) {
  for (const auto read : {VEKMMediaAudioHeaderRead::WavNamesOnly,
                          VEKMMediaAudioHeaderRead::Always}) {
    const VEKMMediaAudioFileFacts facts =
        VEKMMediaAudioGetFileFacts(nullptr, read);
    EXPECT_FALSE(facts.found);
    EXPECT_FALSE(facts.headerRead);
    EXPECT_FALSE(facts.Opened());
    EXPECT_EQ(facts.sizeText.str(), "0 Bytes");
    EXPECT_EQ(facts.access.str(), "read write");
  }
  EXPECT_TRUE(g_reported.empty());
}

// The test's own resolution of a folder, to compare with the library's.
std::string Resolved(const std::string& folder) {
  // With a null buffer realpath allocates the result, which is copied and then freed here. On
  // failure a message is returned instead, which makes the caller's comparison fail with a
  // readable reason.
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "realpath failed for " + folder;
  std::string text = real;
  std::free(real);
  return text;
}

// What a path names, judged from the file system and the first bytes,
// whatever the name says (every name here is a WAV name, so the header is
// read too and must not change the verdict).
TEST_F(FileFactsTest, ContentKindFromWhatThePathHolds) {
  std::string control = std::string(600, 'a');
  // The control byte at offset 520 would make the file data if it were looked at; the expected
  // verdict is still text.
  control[520] = '\x01';  // beyond the bytes that are judged
  scratch_.Write("tone.wav", WavOf(8000, 16, 1, 80));
  // The length 16 is given because the literal contains zero bytes, at which a string built from a
  // plain C literal would end. The form type after the size field is "AVI " where a WAV file has
  // "WAVE".
  scratch_.Write("movie.wav", std::string("RIFF\x10\0\0\0AVI LIST", 16));
  scratch_.Write("short.wav", std::string("RIFF\x04\0\0\0", 8));
  scratch_.Write("zeros.wav", std::string(64, '\0'));
  // A single DEL byte is enough to turn otherwise plain text into data.
  scratch_.Write("delete.wav", "plain\x7F");
  // UTF-8 letters, tabs, line ends and form feeds must all still count as text.
  scratch_.Write("notes.wav", "caf\xC3\xA9\tand\r\nform\ffeed\n");
  scratch_.Write("late.wav", control);
  scratch_.Write("empty.wav", "");
  ASSERT_EQ(mkdir(Path("folder.wav").c_str(), 0755), 0);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait forever;
  // it has to be recognised without one.
  ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0644), 0);
  // A name component longer than NAME_MAX makes the system refuse the path with ENAMETOOLONG. That
  // says nothing about whether a file exists, so the verdict is Unknown with the error kept, and
  // not Missing.
  const std::string tooLong = std::string(NAME_MAX + 1, 'n') + ".wav";
  const struct {
    std::string name;
    VEKMMediaAudioContent content;
    const char* text;
    int error;
  } cases[] = {
      {"tone.wav", VEKMMediaAudioContent::Wav, "WAV", 0},
      {"movie.wav", VEKMMediaAudioContent::RiffNotWav, "RIFF, not WAV", 0},
      // Too short for a form type: judged as bytes.
      {"short.wav", VEKMMediaAudioContent::Data, "data, not WAV", 0},
      {"zeros.wav", VEKMMediaAudioContent::Data, "data, not WAV", 0},
      {"delete.wav", VEKMMediaAudioContent::Data, "data, not WAV", 0},
      {"notes.wav", VEKMMediaAudioContent::Text, "text", 0},
      {"late.wav", VEKMMediaAudioContent::Text, "text", 0},
      {"empty.wav", VEKMMediaAudioContent::Empty, "empty file", 0},
      {"folder.wav", VEKMMediaAudioContent::Directory, "directory", 0},
      {"pipe.wav", VEKMMediaAudioContent::Special, "special file", 0},
      {"missing.wav", VEKMMediaAudioContent::Missing, "no such file", 0},
      // A file where a folder should be: nothing is there either.
      {"tone.wav/inside.wav", VEKMMediaAudioContent::Missing, "no such file",
       0},
      {tooLong, VEKMMediaAudioContent::Unknown, "", ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    // Shortened so that the overlong name doesn't flood a failure message.
    SCOPED_TRACE(c.name.substr(0, 40));
    const VEKMMediaAudioFileFacts facts = VEKMMediaAudioGetFileFacts(
        Path(c.name).c_str(), VEKMMediaAudioHeaderRead::WavNamesOnly);
    EXPECT_EQ(facts.content, c.content);
    EXPECT_STREQ(VEKMMediaAudioContentText(facts.content), c.text);
    EXPECT_EQ(facts.contentError, c.error);
  }
  EXPECT_EQ(testsupport::ToText(ReadFileBytes(Path("late.wav"))), control);
  // Whatever was opened to judge the cases above must have been closed again, including on the
  // refused paths.
  EXPECT_EQ(vekwin32::testing::LiveHandleCount(), 0u);
  // No path at all has a kind of its own, None, distinct from a path that leads nowhere.
  EXPECT_EQ(
      VEKMMediaAudioGetFileFacts(nullptr, VEKMMediaAudioHeaderRead::Always)
          .content,
      VEKMMediaAudioContent::None);
}

TEST_F(FileFactsTest, FileThatCannotBeOpenedIsUnreadable) {
  const std::string path = scratch_.Write("notes.txt", "some text\n");
  // No header to read for this name: the first open is the look at it.
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::CreateFile, 1);
  const VEKMMediaAudioFileFacts refused = VEKMMediaAudioGetFileFacts(
      path.c_str(), VEKMMediaAudioHeaderRead::WavNamesOnly);
  // Faults are cleared before the second half, so that there the refusal comes from the file mode
  // alone.
  vekwin32::testing::ClearFaults();
  // The file is found although it can't be opened: existence and readability are separate facts.
  EXPECT_TRUE(refused.found);
  EXPECT_EQ(refused.content, VEKMMediaAudioContent::Unreadable);
  EXPECT_STREQ(VEKMMediaAudioContentText(refused.content), "unreadable file");

  // Root ignores the permission bits, so the rest would fail for it. The injected refusal above
  // has been checked by then.
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(VEKMMediaAudioGetFileFacts(path.c_str(),
                                       VEKMMediaAudioHeaderRead::WavNamesOnly)
                .content,
            VEKMMediaAudioContent::Unreadable);
}

// The folder as an absolute path, however the path names it.
TEST_F(FileFactsTest, FullFolderWhateverThePathIsRelativeTo) {
  scratch_.Write("tone.wav", WavOf(8000, 16, 1, 80));
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // The link points back to the folder it lies in, so the third path below still ends at the same
  // tone.wav.
  ASSERT_EQ(symlink(scratch_.Dir().c_str(), Path("link").c_str()), 0);
  // The scratch folder may itself be reached through a link, so the expected value is resolved as
  // well.
  const std::string real = Resolved(scratch_.Dir());
  const std::string paths[] = {
      Path("tone.wav"),
      Path("sub/../tone.wav"),
      Path("./sub/../link/tone.wav"),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const VEKMMediaAudioFileFacts facts = VEKMMediaAudioGetFileFacts(
        path.c_str(), VEKMMediaAudioHeaderRead::WavNamesOnly);
    EXPECT_EQ(facts.fullFolder.str(), real);
    EXPECT_EQ(facts.name.str(), "tone.wav");
  }

  // A bare name is in the current folder, which has no folder text.
  char* cwd = getcwd(nullptr, 0);
  // getcwd allocates this buffer, and the test frees it after changing back.
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(Path("sub").c_str()), 0);
  scratch_.Write("sub/here.wav", "");
  const VEKMMediaAudioFileFacts bare =
      VEKMMediaAudioGetFileFacts("here.wav", VEKMMediaAudioHeaderRead::Always);
  const VEKMMediaAudioFileFacts dot = VEKMMediaAudioGetFileFacts(
      "../tone.wav", VEKMMediaAudioHeaderRead::Always);
  // The working folder belongs to the whole process, so it is restored before the checks. The
  // facts already hold their texts by then.
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
  // folder repeats what the path says, which is nothing for a bare name and ".." for
  // "../tone.wav", while fullFolder is resolved against the working folder at the time of the
  // call.
  EXPECT_EQ(bare.folder.str(), "");
  EXPECT_EQ(bare.fullFolder.str(), real + "/sub");
  EXPECT_EQ(dot.folder.str(), "..");
  EXPECT_EQ(dot.fullFolder.str(), real);
}

}  // namespace
