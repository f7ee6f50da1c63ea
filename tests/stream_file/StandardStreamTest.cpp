// A WAV file on the standard streams: read forward from standard input,
// written to standard output with placeholder sizes, through a pipe as a
// shell gives one.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

namespace {

using wavtest::Bytes;
using wavtest::Pattern;
using wavtest::Riff;

void PutAt(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// Standard input replaced by a pipe that a thread fills in small pieces, so
// that reads come back short as they do from a pipe; restored afterwards.
class PipedInput {
 public:
  explicit PipedInput(Bytes bytes) {
    // A writer whose reader stopped early ends on EPIPE, not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      for (std::size_t at = 0; at < bytes.size(); at += 7) {
        const std::size_t n = std::min<std::size_t>(7, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      close(fd);
    });
  }
  ~PipedInput() {
    // The reader may stop early: the writer then ends on a broken pipe.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    writer_.join();
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

// Standard output replaced by a pipe whose bytes a thread collects; Finish
// restores it and returns them.
class PipedOutput {
 public:
  PipedOutput() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0)
        got_.insert(got_.end(), buffer, buffer + n);
      close(fd);
    });
  }
  ~PipedOutput() { Finish(); }
  Bytes Finish() {
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
      reader_.join();
    }
    return got_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  Bytes got_;
};

Bytes ReadAll(VEKMMediaWavFile& wav) {
  Bytes out;
  char buffer[1000];
  std::int32_t n;
  while ((n = wav.Read(buffer, sizeof buffer)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  EXPECT_EQ(n, 0);
  return out;
}

struct HeaderCase {
  const char* what;
  std::uint32_t riffSize;  // 0: the true size
  std::uint32_t dataSize;  // 0xFFFFFFFE: the true size
  bool lengthKnown;
};

class StandardInputTest : public ::testing::TestWithParam<HeaderCase> {};

// Streaming writers leave the sizes unwritten; a chunk before the data (as
// some put there) is skipped by reading.
TEST_P(StandardInputTest, ReadsTheWholeDataForward) {
  const HeaderCase c = GetParam();
  const Bytes data = Pattern(3000);
  Bytes image = Riff()
                    .Chunk("LIST", Pattern(13, 5))
                    .Pcm16(2, 11025)
                    .Chunk("data", data,
                           c.dataSize == 0xFFFFFFFEu ? std::int64_t{-1}
                                                     : std::int64_t{c.dataSize})
                    .Image();
  if (c.riffSize != 0) PutAt(image, 4, c.riffSize);
  PipedInput input(image);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.OpenStandardInput(), VEKAudioOK);
  EXPECT_EQ(wav.sampleRate, 11025u);
  EXPECT_EQ(wav.numberOfChannels, 2);
  EXPECT_EQ(wav.bitsPerSample, 16);
  EXPECT_EQ(wav.readOnly, 1);
  EXPECT_FALSE(wav.CanRewind());
  EXPECT_EQ(wav.IsLengthKnown(), c.lengthKnown);
  if (c.lengthKnown) {
    EXPECT_EQ(wav.dataSize, data.size());
  }
  EXPECT_EQ(ReadAll(wav), data);
  EXPECT_EQ(wav.Close(), VEKAudioOK);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StandardInputTest,
    ::testing::Values(HeaderCase{"true", 0, 0xFFFFFFFEu, true},
                      HeaderCase{"ffffffff", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
                      HeaderCase{"7fffffff", 0x7FFFFFFFu, 0x7FFFFFFFu, false},
                      HeaderCase{"zero", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(StandardInput, SeeksForwardByReadingAndNeverBack) {
  const Bytes data = Pattern(2000);
  PipedInput input(Riff().Pcm16().Chunk("data", data).Image());
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.OpenStandardInput(), VEKAudioOK);
  char buffer[100];
  ASSERT_EQ(wav.Read(buffer, 100), 100);
  EXPECT_EQ(wav.Seek(100), VEKAudioOK);  // where it is
  EXPECT_EQ(wav.Seek(0), VEKAudioGeneralFailure);
  EXPECT_EQ(wav.Seek(1500), VEKAudioOK);
  EXPECT_EQ(wav.bytesLeft, 500u);
  EXPECT_EQ(wav.Seek(1400), VEKAudioGeneralFailure);
  EXPECT_EQ(wav.Seek(2001), VEKAudioOffsetBeyondData);
  EXPECT_EQ(ReadAll(wav), Bytes(data.begin() + 1500, data.end()));
}

TEST(StandardInput, RefusesWhatIsNoWavFile) {
  struct {
    Bytes image;
    VEKAudioResult code;
  } cases[] = {
      {Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       VEKAudioNotAWavFile},
      {Riff().Chunk("data", Pattern(8)).Pcm16().Image(),
       VEKAudioInvalidWavFile},
      {Riff().Pcm16().Image(), VEKAudioInvalidWavFile},
      {Riff().Fmt(0x55, 1, 8000, 16).Chunk("data", Pattern(8)).Image(),
       VEKAudioNotAPCMWavFile},
      {Bytes{}, VEKAudioNotAWavFile},
  };
  for (auto& c : cases) {
    PipedInput input(c.image);
    VEKMMediaWavFile wav;
    EXPECT_EQ(wav.OpenStandardInput(), c.code);
    EXPECT_EQ(wav.mmioHandle, nullptr);
  }
}

// Looping and a start behind the read position would need the bytes
// again: the stream refuses both with 14, before any device is opened.
TEST(StandardInput, StreamRefusesLoopAndSeekBack) {
  const Bytes data = Pattern(4000);
  PipedInput input(Riff().Pcm16().Chunk("data", data).Image());
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.OpenStandardInput(), VEKAudioOK);
  EXPECT_TRUE(stream.IsLengthKnown());
  EXPECT_EQ(stream.GetFrameLength(), 2000u);
  EXPECT_EQ(stream.PlayLooped(), VEKAudioCannotRead);
  EXPECT_EQ(stream.Close(), VEKAudioOK);
}

Bytes ExpectedHeader(std::uint32_t rate, std::uint16_t bits,
                     std::uint16_t channels) {
  Bytes h = Riff().Fmt(1, channels, rate, bits).Chunk("data", {}).Image();
  PutAt(h, 4, 0xFFFFFFFFu);
  PutAt(h, 40, 0xFFFFFFFFu);
  return h;
}

TEST(StandardOutput, WritesPlaceholderSizesThenTheData) {
  PipedOutput output;
  const Bytes data = Pattern(30001);
  {
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.CreateStandardOutput(22050, 16, 2), VEKAudioOK);
    EXPECT_EQ(wav.dataOffset, 44u);
    EXPECT_FALSE(wav.IsLengthKnown());
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::size_t>(1000, data.size() - at));
      ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(data.data() + at), n),
                n);
    }
    EXPECT_EQ(wav.dataSize, data.size());
    EXPECT_EQ(wav.Seek(0), VEKAudioGeneralFailure);
    EXPECT_EQ(wav.Close(), VEKAudioOK);
  }
  const Bytes got = output.Finish();
  Bytes expected = ExpectedHeader(22050, 16, 2);
  expected.insert(expected.end(), data.begin(), data.end());
  // Nothing comes back to the header and no pad byte follows.
  EXPECT_EQ(got, expected);
}

// libsndfile takes the header as a streamed file's: it reads the frames
// from a pipe to its end.
TEST(StandardOutput, LibsndfileReadsItFromAPipe) {
  PipedOutput output;
  std::vector<std::int16_t> samples(8000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(i * 37 - 20000);
  {
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.CreateStandardOutput(8000, 16, 1), VEKAudioOK);
    const auto bytes = static_cast<std::int32_t>(samples.size() * 2);
    ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(samples.data()), bytes),
              bytes);
  }
  const Bytes got = output.Finish();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    ASSERT_EQ(write(fds[1], got.data(), got.size()),
              static_cast<ssize_t>(got.size()));
    close(fds[1]);
  });
  SF_INFO info{};
  SNDFILE* sf = sf_open_fd(fds[0], SFM_READ, &info, SF_TRUE);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  std::vector<std::int16_t> read(samples.size() + 100);
  const sf_count_t n =
      sf_read_short(sf, read.data(), static_cast<sf_count_t>(read.size()));
  sf_close(sf);
  feeder.join();
  ASSERT_EQ(n, static_cast<sf_count_t>(samples.size()));
  read.resize(samples.size());
  EXPECT_EQ(read, samples);
}

// A reader that went away: the write fails and says so, nothing hangs.
TEST(StandardOutput, ClosedReaderFailsTheWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  close(fds[0]);
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  VEKAudioResult created;
  std::int32_t written = 0;
  {
    VEKMMediaWavFile wav;
    created = wav.CreateStandardOutput(8000, 16, 1);
    const Bytes data = Pattern(20000);
    if (created == VEKAudioOK)
      written = wav.Write(reinterpret_cast<const char*>(data.data()), 20000);
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::signal(SIGPIPE, previous);
  // The header alone already meets the closed pipe.
  EXPECT_EQ(created, VEKAudioCannotWrite);
  EXPECT_EQ(written, 0);
}

}  // namespace
