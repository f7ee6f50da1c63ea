// The facts of one file, checked against the file system itself and the
// bytes the test wrote; and which files have their header read.
#include <VEKWin32.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "VEKMMediaAudioFileFacts.h"
#include "testsupport/ScratchDirTest.h"
#include "testsupport/Wav.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFileBytes;

std::vector<VEKAudioResult> g_reported;

void Record(VEKAudioResult result, void*) { g_reported.push_back(result); }

// A PCM file of `frames` silent frames.
std::string WavOf(std::uint32_t rate, std::uint16_t bits,
                  std::uint16_t channels, std::uint32_t frames) {
  testsupport::WavFormat format;
  format.rate = rate;
  format.bits = bits;
  format.channels = channels;
  return testsupport::WavImage(
      format, std::string(std::size_t{frames} * format.FrameBytes(), '\0'));
}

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

std::string LocalDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y - %m/%d - %H:%M", &local);
  return text;
}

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
  EXPECT_EQ(facts.lengthText.str(), "1.000");
  EXPECT_EQ(facts.format.str(), "44100Hz, 16-bit, Stereo");
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(ReadFileBytes(path), before);
}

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
    SetLastError(0);
    const std::string path = Path(c.name);
    const VEKMMediaAudioFileFacts facts =
        VEKMMediaAudioGetFileFacts(path.c_str(), c.read);
    EXPECT_EQ(facts.found, c.found);
    EXPECT_EQ(facts.wavName, c.wavName);
    EXPECT_EQ(facts.headerRead, c.headerRead);
    EXPECT_EQ(facts.header.result, c.result);
    EXPECT_EQ(facts.Opened(), c.headerRead && c.result == VEKAudioOK);
    if (c.systemError != 0) {
      EXPECT_EQ(facts.systemError, c.systemError);
    } else if (c.result == VEKAudioOK) {
      EXPECT_EQ(facts.systemError, 0u);
    }
    EXPECT_EQ(facts.format.str(), c.format);
    EXPECT_EQ(facts.lengthText.str(), *c.format == 0 ? "" : "0.100");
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

}  // namespace
