// The files people have: what other tools write (extensible records, float
// samples, more than two channels), sizes past 2 and 4 GiB and RF64, and the
// file of a recording that never closed. Independent tools make the inputs
// where they can (sox, ffmpeg, libsndfile) and libsndfile checks results.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

class WavFormats : public TempDirTest {
 protected:
  static bool Have(const char* tool) {
    const std::string probe =
        std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
  }
  // Runs a shell command line; true when it exits with 0.
  static bool Shell(const std::string& line) {
    const int status = std::system((line + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The first bytes of a file, however large it is.
  static Bytes ReadFileHead(const std::string& path) {
    Bytes b(64);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), 64);
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
  }
  static std::uint16_t FileTag(const std::string& path) {
    const Bytes b = ReadFile(path);
    return b.size() >= 22 ? GetLe16(b, 20) : 0;
  }
  // A sparse file: `header` at the start, `tail` at its end, `size` bytes.
  void Sparse(const std::string& path, const Bytes& header, std::uint64_t size,
              const Bytes& tail = {}) {
    WriteFile(path, header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    if (!tail.empty()) {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(size - tail.size()));
      f.write(reinterpret_cast<const char*>(tail.data()),
              static_cast<std::streamsize>(tail.size()));
    }
  }
  static Bytes ReadAt(VEKMMediaWavFile& wav, std::uint32_t offset,
                      std::uint32_t n) {
    Bytes b(n);
    if (wav.Seek(offset) != 0) return {};
    const std::int32_t got = wav.Read(reinterpret_cast<char*>(b.data()),
                                      static_cast<std::uint32_t>(n));
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return b;
  }
};

// sox writes the extensible record for 24- and 32-bit and for more than two
// channels, ffmpeg for more than two channels; both write float as tag 3 or
// as the extensible float sub-format. Each opens with its format, and the
// data is what libsndfile reads from the same file.
TEST_F(WavFormats, FilesOfOtherToolsOpenWithTheirFormat) {
  if (!Have("sox") || !Have("ffmpeg")) GTEST_SKIP() << "needs sox and ffmpeg";
  struct Case {
    const char* name;
    std::string command;  // %s: the output file
    std::uint32_t rate;
    std::uint16_t bits, channels, formatTag;
  };
  const std::string sox = "sox -n -r 44100 ";
  const std::string ff =
      "ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 0.2 ";
  const Case cases[] = {
      {"sox24", sox + "-b 24 -c 2 %s synth 0.2 sine 440", 44100, 24, 2, 1},
      {"sox32", sox + "-b 32 -c 1 %s synth 0.2 sine 440", 44100, 32, 1, 1},
      {"sox6ch", sox + "-b 16 -c 6 %s synth 0.2 sine 440", 44100, 16, 6, 1},
      {"soxFloat", sox + "-e floating-point -b 32 -c 2 %s synth 0.2 sine 440",
       44100, 32, 2, 3},
      {"ffmpeg6ch", ff + "-ac 6 -c:a pcm_s16le %s", 48000, 16, 6, 1},
      {"ffmpegFloat", ff + "-ac 2 -c:a pcm_f32le %s", 48000, 32, 2, 3},
      {"ffmpegFloat6ch", ff + "-ac 6 -c:a pcm_f32le %s", 48000, 32, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".wav");
    std::string command = c.command;
    command.replace(command.find("%s"), 2, "'" + path + "'");
    ASSERT_TRUE(Shell(command)) << command;
    const std::uint16_t written = FileTag(path);
    EXPECT_TRUE(written == 0xFFFE || written == c.formatTag) << written;

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    const std::uint32_t frameBytes = c.bits / 8u * c.channels;
    Bytes expected(static_cast<std::size_t>(info.frames) * frameBytes);
    ASSERT_EQ(sf_read_raw(sf, expected.data(),
                          static_cast<sf_count_t>(expected.size())),
              static_cast<sf_count_t>(expected.size()));
    sf_close(sf);

    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.sampleRate, c.rate);
    EXPECT_EQ(wav.bitsPerSample, c.bits);
    EXPECT_EQ(wav.numberOfChannels, c.channels);
    EXPECT_EQ(wav.formatTag, c.formatTag);
    ASSERT_EQ(wav.dataSize, expected.size());
    EXPECT_EQ(ReadAt(wav, 0, wav.dataSize), expected);
    EXPECT_EQ(wav.Close(), 0);
  }
}

// Formats that are played, built byte by byte, and the refused ones, whose
// description says what the file holds.
TEST_F(WavFormats, FormatRecordsAreTakenOrRefusedWithWhatTheyAre) {
  struct Case {
    const char* name;
    Bytes image;
    VEKAudioResult code;
    std::uint16_t bits, formatTag;
    const char* description;
  };
  const Bytes data = Pattern(48);
  const Case cases[] = {
      {"Pcm16", Riff().Fmt(1, 2, 8000, 16).Chunk("data", data).Image(), 0, 16,
       1, "16-bit PCM"},
      {"Float32", Riff().Fmt(3, 2, 8000, 32).Chunk("data", data).Image(), 0, 32,
       3, "32-bit float"},
      {"ExtensiblePcm24",
       Riff().Extensible(1, 2, 8000, 24, 24).Chunk("data", data).Image(), 0, 24,
       1, "24-bit PCM"},
      // 20 valid bits in a 24-bit container: the container is what plays.
      {"ExtensiblePcm20In24",
       Riff().Extensible(1, 2, 8000, 24, 20).Chunk("data", data).Image(), 0, 24,
       1, "24-bit PCM"},
      {"ExtensibleFloat",
       Riff().Extensible(3, 2, 8000, 32, 32).Chunk("data", data).Image(), 0, 32,
       3, "32-bit float"},
      {"Float64", Riff().Fmt(3, 1, 8000, 64).Chunk("data", data).Image(), 7, 0,
       0, "64-bit float"},
      {"ExtensibleFloat64",
       Riff().Extensible(3, 1, 8000, 64, 64).Chunk("data", data).Image(), 7, 0,
       0, "64-bit float"},
      {"Mp3", Riff().Fmt(0x55, 2, 44100, 0).Chunk("data", data).Image(), 7, 0,
       0, "compressed (MPEG Layer III, tag 0x0055)"},
      {"ALaw", Riff().Fmt(6, 1, 8000, 8).Chunk("data", data).Image(), 7, 0, 0,
       "compressed (A-law, tag 0x0006)"},
      {"UnknownTag", Riff().Fmt(0x1234, 1, 8000, 8).Chunk("data", data).Image(),
       7, 0, 0, "compressed (tag 0x1234)"},
      {"ExtensibleAdpcm",
       Riff().Extensible(2, 2, 8000, 4, 4).Chunk("data", data).Image(), 7, 0, 0,
       "compressed (ADPCM, tag 0x0002)"},
      {"ExtensibleOfNoRegisteredKind",
       Riff().Extensible(1, 2, 8000, 16, 16, false).Chunk("data", data).Image(),
       7, 0, 0, "compressed (extensible, unknown sub-format)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("f.wav");
    WriteFile(path, c.image);
    VEKMMediaWavFile wav;
    EXPECT_EQ(wav.Open(path.c_str()), c.code);
    EXPECT_EQ(wav.bitsPerSample, c.bits);
    EXPECT_EQ(wav.formatTag, c.formatTag);
    if (c.code == 0) {
      EXPECT_EQ(wav.dataSize, data.size());
      EXPECT_EQ(ReadAt(wav, 0, 100), data);
    }
    wav.Close();
    EXPECT_EQ(VEKMMediaWavFile::DescribeFormat(path.c_str()), c.description);
    EXPECT_EQ(ReadFile(path), c.image);
  }
}

// Files between 2 and 4 GiB are read whole; the sizes are unsigned 32-bit.
TEST_F(WavFormats, FilesBetween2And4GiBAreReadWhole) {
  for (std::uint64_t dataBytes :
       {0x80000000ull, 0xC0000000ull, 0xFFFFFFB0ull}) {
    SCOPED_TRACE(dataBytes);
    const std::string path = Path("big.wav");
    Bytes header = Riff().Pcm16(2, 44100).Image();
    PutLe(header, 0x61746164, 4);  // "data"
    PutLe(header, dataBytes, 4);
    for (int i = 0; i < 4; ++i)
      header[4 + i] = static_cast<unsigned char>((36 + dataBytes) >> (8 * i));
    const Bytes tail = Pattern(1000, 5);
    Sparse(path, header, 44 + dataBytes, tail);

    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.dataSize, dataBytes);
    EXPECT_EQ(ReadAt(wav, static_cast<std::uint32_t>(dataBytes - 1000), 2000),
              tail);
    EXPECT_EQ(wav.Seek(static_cast<std::uint32_t>(dataBytes)), 0);
    EXPECT_EQ(wav.Close(), 0);
    // libsndfile agrees on the length.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), dataBytes / 4);
    sf_close(sf);
    std::filesystem::remove(path);
  }
}

// A plain RIFF file over 4 GiB whose sizes wrapped (a writer that kept
// counting in 32 bits): its sound is everything that 32-bit positions
// reach, never the remainder the wrapped size gives.
TEST_F(WavFormats, PlainRiffOver4GiBTakesWhat32BitSizesReach) {
  const std::uint64_t dataBytes = 0x100000000ull + 980;
  const std::string path = Path("huge.wav");
  Bytes header = Riff("WAVE", static_cast<std::uint32_t>(36 + dataBytes))
                     .Pcm16(2, 44100)
                     .Image();
  PutLe(header, 0x61746164, 4);
  PutLe(header, static_cast<std::uint32_t>(dataBytes), 4);
  Sparse(path, header, 44 + dataBytes);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  // Data and pad byte end at or below 0xFFFFFFFE; whole frames.
  const std::uint32_t reach = (VEKMMediaWavFile::kMaxDataEnd - 44 - 1) / 4 * 4;
  EXPECT_EQ(wav.dataSize, reach);
  EXPECT_EQ(wav.Close(), 0);
  // Only read: the header stays as it was.
  EXPECT_EQ(GetLe32(ReadFileHead(path), 40), 980u);
}

// RF64: the sizes are in the "ds64" chunk. libsndfile writes a small one;
// a sparse one of 5 GiB is read up to what 32-bit positions reach. Either
// is read-only: nothing here rewrites ds64.
TEST_F(WavFormats, Rf64FilesAreRead) {
  const std::string small = Path("small.rf64");
  const Bytes samples = Pattern(4000, 3);
  {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(small.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // Without this libsndfile writes a plain RIFF header for a small file.
    sf_command(sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_FALSE);
    ASSERT_EQ(sf_write_raw(sf, samples.data(), samples.size()),
              static_cast<sf_count_t>(samples.size()));
    sf_close(sf);
  }
  ASSERT_EQ(ReadFileHead(small)[0], 'R');
  ASSERT_EQ(ReadFileHead(small)[1], 'F');
  {
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(small.c_str()), 0);
    EXPECT_EQ(wav.sampleRate, 22050u);
    EXPECT_EQ(wav.numberOfChannels, 2);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.readOnly, 1);
    ASSERT_EQ(wav.dataSize, samples.size());
    EXPECT_EQ(ReadAt(wav, 0, 8000), samples);
    EXPECT_EQ(wav.Write(reinterpret_cast<const char*>(samples.data()), 4), -1);
    EXPECT_EQ(wav.Close(), 0);
  }

  const std::string big = Path("big.rf64");
  const std::uint64_t dataBytes = 5ull << 30;
  Bytes header;
  auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i)
      header.push_back(static_cast<unsigned char>(t[i]));
  };
  text("RF64");
  PutLe(header, 0xFFFFFFFFu, 4);
  text("WAVE");
  text("ds64");
  PutLe(header, 28, 4);
  PutLe(header, 72 - 8 + dataBytes, 8);
  PutLe(header, dataBytes, 8);
  PutLe(header, dataBytes / 4, 8);
  PutLe(header, 0, 4);  // table length
  Bytes fmt = Riff().Pcm16(2, 44100).Image();
  header.insert(header.end(), fmt.begin() + 12, fmt.end());
  text("data");
  PutLe(header, 0xFFFFFFFFu, 4);
  ASSERT_EQ(header.size(), 80u);
  Sparse(big, header, header.size() + dataBytes);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(big.c_str()), 0);
  EXPECT_EQ(wav.dataOffset, 80u);
  EXPECT_EQ(wav.dataSize, VEKMMediaWavFile::kMaxDataEnd - 80 - 1);
  EXPECT_EQ(wav.readOnly, 1);
  EXPECT_EQ(wav.Close(), 0);
}

// The file of a recording that never closed: RIFF 36 (or 0) and data 0 with
// sound after the header. Its sound is the whole frames it holds; a file
// that truly holds no sound and a chunk after it keeps data 0.
TEST_F(WavFormats, RecordingThatNeverClosedGivesTheFramesItHolds) {
  const Bytes sound = Pattern(1003, 9);  // 250 frames of 4 bytes and 3 more
  auto image = [&](std::uint32_t riffSize, const Bytes& after) {
    Bytes b = Riff("WAVE", riffSize).Pcm16(2, 44100).Image();
    PutLe(b, 0x61746164, 4);
    PutLe(b, 0, 4);
    b.insert(b.end(), after.begin(), after.end());
    return b;
  };
  Bytes list = Riff().Chunk("LIST", Pattern(30)).Image();
  list.erase(list.begin(), list.begin() + 12);  // the chunk alone
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t dataSize;
  };
  const Case cases[] = {
      {"Riff36", image(36, sound), 1000},
      {"Riff0", image(0, sound), 1000},
      {"TrailingChunkNotCovered", image(36, list), 0},
      {"TrailingChunkCovered", image(36 + 38, list), 0},
      {"FewerBytesThanAFrame", image(36, Pattern(3)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("rec.wav");
    WriteFile(path, c.image);
    {
      VEKMMediaWavFile wav;
      ASSERT_EQ(wav.Open(path.c_str()), 0);
      EXPECT_EQ(wav.dataSize, c.dataSize);
      EXPECT_EQ(ReadAt(wav, 0, 2000),
                Bytes(sound.begin(), sound.begin() + c.dataSize));
      EXPECT_EQ(wav.Close(), 0);
    }
    // Only read: nothing changed.
    EXPECT_EQ(ReadFile(path), c.image);
  }
  // Appending keeps the sound that was there, and the header becomes whole.
  const std::string path = Path("rec.wav");
  WriteFile(path, image(36, sound));
  {
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    ASSERT_EQ(wav.Seek(wav.dataSize), 0);
    const Bytes more = Pattern(400, 4);
    ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(more.data()), 400), 400);
    EXPECT_EQ(wav.Close(), 0);
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 350);
  Bytes back(1400);
  EXPECT_EQ(sf_read_raw(sf, back.data(), 1400), 1400);
  sf_close(sf);
  EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + 1000, back.begin()));
  EXPECT_EQ(ReadFile(path).size(), 44u + 1400);
}

// While a file is written, its header follows the data at least every
// half second of sound, so a writer that is killed leaves a file that says
// what it holds.
TEST_F(WavFormats, HeaderFollowsTheDataWhileWriting) {
  const std::string path = Path("live.wav");
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Create(path.c_str(), 44100, 16, 2), 0);
  const Bytes block = Pattern(32768);
  const std::uint32_t halfSecond = 44100 * 4 / 2;
  std::uint32_t written = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(block.data()), 32768),
              32768);
    written += 32768;
    // What another reader sees on disk at this moment.
    const Bytes head = ReadFileHead(path);
    const std::uint32_t shown = GetLe32(head, 40);
    EXPECT_LE(shown, written);
    EXPECT_LT(written - shown, halfSecond) << "after block " << i;
    EXPECT_EQ(GetLe32(head, 4), 36 + shown);
  }
  // A reader in the middle gets what the header shows.
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_GE(static_cast<std::uint64_t>(info.frames) * 4, written - halfSecond);
  sf_close(sf);
  EXPECT_EQ(wav.Close(), 0);
  EXPECT_EQ(GetLe32(ReadFileHead(path), 40), written);
}

}  // namespace
