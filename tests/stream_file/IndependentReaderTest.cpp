// Files this library writes, read by an independent reader (libsndfile),
// and files that reader writes, opened here.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

class IndependentReader : public TempDirTest {};

// Writes pieces through Create, Write and Close, then compares both the header fields and the raw
// sample bytes that libsndfile finds.
TEST_F(IndependentReader, ReadsWhatWeWrite) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t bits, channels;
    std::uint32_t bytes;
    int subtype;
  };
  // The sizes pick the edges: 1001 bytes is an odd data length, which RIFF pads to an even one,
  // and 0 bytes leaves a file without samples.
  const Case cases[] = {{44100, 16, 2, 176400, SF_FORMAT_PCM_16},
                        {8000, 8, 1, 1001, SF_FORMAT_PCM_U8},
                        {48000, 24, 2, 6 * 1000, SF_FORMAT_PCM_24},
                        {22050, 16, 1, 0, SF_FORMAT_PCM_16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << "/" << c.bits << "/" << c.channels);
    // A file of its own each: one that exists is replaced only by data.
    const std::string path = Path("ours" + std::to_string(c.rate) + ".wav");
    const Bytes samples = Pattern(c.bytes, c.bits);
    {
      VEKMMediaWavFile wav;
      ASSERT_EQ(wav.Create(path.c_str(), c.rate, c.bits, c.channels), 0);
      // 176400 bytes take five writes of 32768 and a last one of 12560; with 0 bytes the loop
      // makes no write.
      for (std::uint32_t at = 0; at < c.bytes; at += 32768) {
        const std::int32_t n = static_cast<std::int32_t>(
            std::min<std::uint32_t>(32768, c.bytes - at));
        ASSERT_EQ(
            wav.Write(reinterpret_cast<const char*>(samples.data()) + at, n),
            n);
      }
      ASSERT_EQ(wav.Close(), 0);
    }
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
    EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
    EXPECT_EQ(info.channels, c.channels);
    const std::uint32_t frameBytes = c.bits / 8 * c.channels;
    EXPECT_EQ(info.frames, c.bytes / frameBytes);
    // sf_read_raw needs a multiple of the frame size. The four spare frames let surplus data show
    // in the count: a pad byte taken for a sample would give 1002 instead of 1001.
    Bytes back(c.bytes + 4 * frameBytes);  // whole frames, more than there are
    EXPECT_EQ(
        sf_read_raw(sf, back.data(), static_cast<sf_count_t>(back.size())),
        static_cast<sf_count_t>(c.bytes));
    back.resize(c.bytes);
    EXPECT_EQ(back, samples);
    sf_close(sf);
  }
}

TEST_F(IndependentReader, WeOpenWhatItWrites) {
  const std::string path = Path("theirs.wav");
  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 3;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  std::vector<short> frames(3 * 1234);
  // The cast wraps past the 16-bit range: i = 1427 gives 32799, stored as -32737.
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = static_cast<short>(i * 37 - 20000);
  ASSERT_EQ(sf_writef_short(sf, frames.data(), 1234), 1234);
  // Set after the samples were written, so the text lands behind them and dataSize must exclude
  // it.
  sf_set_string(sf, SF_STR_COMMENT, "a LIST chunk after the data");
  sf_close(sf);

  // Kept to show that opening, reading and closing leave the file's bytes unchanged.
  const Bytes before = ReadFile(path);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  EXPECT_EQ(wav.sampleRate, 32000u);
  EXPECT_EQ(wav.numberOfChannels, 3);
  EXPECT_EQ(wav.bitsPerSample, 16);
  ASSERT_EQ(wav.dataSize, 3u * 2u * 1234u);
  std::vector<short> back(frames.size());
  // Asks for 100 bytes beyond the data; the result must stop at 7404, which is all that back can
  // hold.
  EXPECT_EQ(wav.Read(reinterpret_cast<char*>(back.data()), wav.dataSize + 100),
            static_cast<std::int32_t>(3 * 2 * 1234));
  EXPECT_EQ(back, frames);
  EXPECT_EQ(wav.Close(), 0);
  EXPECT_EQ(ReadFile(path), before);
}

}  // namespace
