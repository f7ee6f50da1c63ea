// What Create writes and what Close leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"
#include "vekwin32/FaultInjection.h"

using namespace wavtest;

namespace {

class WavFileWrite : public TempDirTest {
 protected:
  void TearDown() override {
    vekwin32::testing::ClearFaults();
    TempDirTest::TearDown();
  }
};

TEST_F(WavFileWrite, CreateThenCloseLeavesThe44ByteHeader) {
  const std::string path = Path("new.wav");
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Create(path.c_str(), 22050, 16, 2), 0);
  EXPECT_EQ(wav.dataOffset, 44u);
  EXPECT_EQ(wav.dataSize, 0u);
  EXPECT_EQ(wav.readOnly, 0);
  ASSERT_EQ(wav.Close(), 0);
  const Bytes expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57,
                          0x41, 0x56, 0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00,
                          0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x22, 0x56, 0x00,
                          0x00, 0x88, 0x58, 0x01, 0x00, 0x04, 0x00, 0x10, 0x00,
                          0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(ReadFile(path), expected);
  // After Close every field but path is 0.
  EXPECT_EQ(wav.dataOffset, 0u);
  EXPECT_EQ(wav.sampleRate, 0u);
  EXPECT_EQ(wav.mmioHandle, nullptr);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WavFileWrite, CreateReplacesAnExistingFileOnlyWithData) {
  const std::string path = Path("old.wav");
  const Bytes old = Pattern(5000);
  WriteFile(path, old);
  const std::vector<std::string> alone = {"old.wav"};
  // Closed with nothing written: the old file stays, nothing beside it.
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(wav.Write("", 0), 0);
  ASSERT_EQ(wav.Close(), 0);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(Names(dir_), alone);
  {
    // The destructor lets go the same way.
    VEKMMediaWavFile dropped;
    ASSERT_EQ(dropped.Create(path.c_str(), 8000, 8, 1), 0);
  }
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(Names(dir_), alone);

  // What a killed recording left beside it goes.
  WriteFile(Path(".old.1~"), Pattern(10));
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(ReadFile(Path(".old.1~")).size(), 44u);
  ASSERT_EQ(wav.Close(), 0);
  EXPECT_EQ(Names(dir_), alone);
  // What a live one holds stays: "oldfile" gets the same name beside it.
  WriteFile(Path("oldfile"), Pattern(10));
  VEKMMediaWavFile live;
  ASSERT_EQ(live.Create(Path("oldfile").c_str(), 8000, 8, 1), 0);
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{".old.1~", ".old.2~",
                                                   "old.wav", "oldfile"}));
  ASSERT_EQ(wav.Close(), 0);
  ASSERT_EQ(live.Close(), 0);
  EXPECT_EQ(ReadFile(Path("oldfile")), Pattern(10));
  std::filesystem::remove(Path("oldfile"));
  EXPECT_EQ(Names(dir_), alone);

  // The first bytes written take its place, with the header written and
  // the old file's access: a private file stays private.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(Names(dir_).size(), 2u);
  const Bytes s = Pattern(101, 4);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 101), 101);
  EXPECT_EQ(Names(dir_), alone);
  const Bytes during = ReadFile(path);
  ASSERT_GE(during.size(), 44u);
  EXPECT_EQ(std::string(during.begin(), during.begin() + 4), "RIFF");
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 101), 101);
  ASSERT_EQ(wav.Close(), 0);
  const Bytes b = ReadFile(path);
  ASSERT_EQ(b.size(), 44u + 202u);
  EXPECT_EQ(GetLe32(b, 40), 202u);
#if !defined(_WIN32)  // Windows has no such modes; its ACLs follow alike.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(GetLe32(b, 24), 8000u);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), b.begin() + 44));
  EXPECT_EQ(Names(dir_), alone);
}

TEST_F(WavFileWrite, CreateWritesFormatFieldsUncheckedAndWrapped) {
  // bits 12, channels 0 and a rate whose byte rate overflows 32 bits are
  // written as the arithmetic gives them.
  struct Case {
    std::uint32_t rate;
    std::uint16_t bits, channels;
    std::uint32_t avg;
    std::uint16_t align;
  };
  const Case cases[] = {
      {44100, 16, 2, 176400, 4},
      {8000, 12, 2, 16000, 2},
      {8000, 16, 0, 0, 0},
      {0x80000000u, 16, 1, 0, 2},
      // the alignment wraps in 16 bits; the byte rate uses the
      // alignment as written, so the record stays consistent
      {1000, 32, 40000, 28928u * 1000u, 28928}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << "/" << c.bits << "/" << c.channels);
    const std::string path = Path("fmt" + std::to_string(++made) + ".wav");
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Create(path.c_str(), c.rate, c.bits, c.channels), 0);
    ASSERT_EQ(wav.Close(), 0);
    const Bytes b = ReadFile(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(GetLe16(b, 20), 1);
    EXPECT_EQ(GetLe16(b, 22), c.channels);
    EXPECT_EQ(GetLe32(b, 24), c.rate);
    EXPECT_EQ(GetLe32(b, 28), c.avg);
    EXPECT_EQ(GetLe16(b, 32), c.align);
    EXPECT_EQ(GetLe16(b, 34), c.bits);
  }
}

// A file to start from: either made by Create or an image opened by Open.
struct FixupCase {
  const char* name;
  bool create;              // else open `image`
  std::uint32_t dataBytes;  // image: bytes of the data chunk
  bool trailingList;        // image: a LIST chunk after the data
  std::uint32_t seek;       // where the write starts
  std::uint32_t write;      // bytes written
  std::uint32_t expectData;
  bool expectCut;  // the file ends at the data (+pad)
};

const FixupCase kFixups[] = {
    {"CreatedOdd", true, 0, false, 0, 1001, 1001, true},
    {"CreatedEven", true, 0, false, 0, 176400, 176400, true},
    {"ShrinkCutsTrailingChunk", false, 100000, true, 40000, 20000, 60000, true},
    {"GrowKeepsLength", false, 100000, true, 40000, 80000, 120000, false},
    {"ShrinkToOddKeepsPad", false, 1000, false, 0, 333, 333, true},
    {"AppendAtEnd", false, 1000, false, 1000, 501, 1501, true},
    {"RewriteSameSize", false, 1000, true, 0, 1000, 1000, false},
};

class WavFileFixup : public WavFileWrite,
                     public testing::WithParamInterface<FixupCase> {};

TEST_P(WavFileFixup, CloseBringsHeaderAndLengthUpToDate) {
  const FixupCase& c = GetParam();
  const std::string path = Path("fix.wav");
  Bytes original;
  std::uint32_t dataOffset = 44;
  if (!c.create) {
    Riff riff;
    riff.Fmt(1, 2, 44100, 16, 18).Chunk("LIST", Pattern(10, 3));
    riff.Chunk("data", Pattern(c.dataBytes, 5));
    if (c.trailingList) riff.Chunk("LIST", Pattern(50, 9));
    original = riff.Image();
    WriteFile(path, original);
    dataOffset = 12 + 8 + 18 + 8 + 10 + 8;
  }
  VEKMMediaWavFile wav;
  ASSERT_EQ(c.create ? wav.Create(path.c_str(), 44100, 16, 2)
                     : wav.Open(path.c_str()),
            0);
  ASSERT_EQ(wav.dataOffset, dataOffset);
  ASSERT_EQ(wav.Seek(c.seek), 0);
  const Bytes samples = Pattern(c.write, 11);
  // Two blocks, as a worker would write them.
  const std::int32_t half = static_cast<std::int32_t>(c.write / 2);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(samples.data()), half),
            half);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(samples.data()) + half,
                      static_cast<std::int32_t>(c.write) - half),
            static_cast<std::int32_t>(c.write) - half);
  EXPECT_EQ(wav.dataSize, c.expectData);
  ASSERT_EQ(wav.Close(), 0);

  const Bytes b = ReadFile(path);
  const std::uint32_t pad = c.expectData & 1u;
  const std::uint32_t dataEnd = dataOffset + c.expectData + pad;
  ASSERT_GE(b.size(), dataEnd);
  EXPECT_EQ(GetLe32(b, dataOffset - 4), c.expectData);
  const bool changed = c.expectData != (c.create ? 0 : c.dataBytes);
  EXPECT_EQ(GetLe32(b, 4), changed ? dataEnd - 8 : GetLe32(original, 4));
  if (pad) {
    EXPECT_EQ(b[dataOffset + c.expectData], 0);
  }
  if (c.expectCut) {
    EXPECT_EQ(b.size(), dataEnd);
  } else {
    EXPECT_EQ(b.size(), std::max<std::size_t>(original.size(), dataEnd));
  }
  // Old bytes before the write survive, the written ones follow.
  for (std::uint32_t i = 0; i < c.seek; ++i)
    ASSERT_EQ(b[dataOffset + i], original[dataOffset + i]) << i;
  for (std::uint32_t i = 0; i < c.write; ++i)
    ASSERT_EQ(b[dataOffset + c.seek + i], samples[i]) << i;
  if (c.create) {
    EXPECT_EQ(GetLe32(b, 28), 176400u);
    EXPECT_EQ(GetLe16(b, 32), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WavFileFixup, testing::ValuesIn(kFixups),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WavFileWrite, DestructorFinishesTheFileLikeClose) {
  const std::string path = Path("dtor.wav");
  {
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
    const Bytes s = Pattern(77);
    ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 77), 77);
  }
  const Bytes b = ReadFile(path);
  ASSERT_EQ(b.size(), 44u + 78u);
  EXPECT_EQ(GetLe32(b, 40), 77u);
  EXPECT_EQ(GetLe32(b, 4), 36u + 78u);
}

TEST_F(WavFileWrite, ShrinkRewritesTheChunkThatWasOpenedNotAnEarlierDataChunk) {
  // A stray "data" chunk before "fmt ": Open takes the one after the format;
  // the close-time fix-up must rewrite that one and leave the stray alone.
  const std::string path = Path("two-data.wav");
  const Bytes stray = Pattern(20, 2);
  const Bytes image = Riff()
                          .Chunk("data", stray)
                          .Pcm16()
                          .Chunk("data", Pattern(400, 4))
                          .Image();
  WriteFile(path, image);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  const std::uint32_t dataOffset = 12 + 28 + 24 + 8;
  ASSERT_EQ(wav.dataOffset, dataOffset);
  ASSERT_EQ(wav.Seek(100), 0);
  const Bytes s = Pattern(50, 6);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 50), 50);
  ASSERT_EQ(wav.Close(), 0);
  const Bytes b = ReadFile(path);
  EXPECT_EQ(GetLe32(b, 16), 20u);  // the stray chunk's size, unchanged
  EXPECT_TRUE(std::equal(stray.begin(), stray.end(), b.begin() + 20));
  EXPECT_EQ(GetLe32(b, dataOffset - 4), 150u);
  EXPECT_EQ(b.size(), dataOffset + 150u);
  EXPECT_EQ(GetLe32(b, 4), dataOffset + 150u - 8);
}

TEST_F(WavFileWrite, WriteOnClosedOrReadOnlyObject) {
  VEKMMediaWavFile closed;
  const char byte = 1;
  EXPECT_EQ(closed.Write(&byte, 1), 0);
  EXPECT_EQ(closed.UpdateDataSize(), 11);

  VEKMMediaWavFile wav;
  const std::string path = Path("bad-args.wav");
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(wav.Write(&byte, -5), -1);
  EXPECT_EQ(wav.Write(nullptr, 3), -1);
  EXPECT_EQ(wav.dataSize, 0u);
  ASSERT_EQ(wav.Close(), 0);
  EXPECT_EQ(ReadFile(path).size(), 44u);
}

TEST_F(WavFileWrite, CreateFailures) {
  VEKMMediaWavFile wav;
  // The folder does not exist.
  EXPECT_EQ(wav.Create(Path("missing/x.wav").c_str(), 8000, 8, 1), 3);
  EXPECT_EQ(wav.mmioHandle, nullptr);
  // The platform refuses to open: 3, and nothing is deleted.
  const std::string keep = Path("keep.wav");
  WriteFile(keep, Pattern(300));
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioOpen, 1);
  EXPECT_EQ(wav.Create(keep.c_str(), 8000, 8, 1), 3);
  EXPECT_EQ(ReadFile(keep), Pattern(300));
  // The format record cannot be written: 15, and the half-made file is gone.
  const std::string broken = Path("broken.wav");
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioWrite, 1);
  EXPECT_EQ(wav.Create(broken.c_str(), 8000, 8, 1), 15);
  EXPECT_EQ(wav.mmioHandle, nullptr);
  EXPECT_FALSE(std::filesystem::exists(broken));
  // The same over an existing file: that one stays, and nothing beside it.
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioWrite, 1);
  EXPECT_EQ(wav.Create(keep.c_str(), 8000, 8, 1), 15);
  EXPECT_EQ(ReadFile(keep), Pattern(300));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"keep.wav"});
}

TEST_F(WavFileWrite, CloseShortensTheFileItHoldsNotWhatThePathNamesNow) {
  // The stream's file is renamed away or unlinked, and another program puts
  // a file of its own at the path: Close must leave that one whole.
  for (bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "renamed" : "unlinked");
    const std::string path = Path("held.wav");
    const std::string moved = Path("moved.wav");
    WriteFile(path, Riff().Pcm16().Chunk("data", Pattern(3000)).Image());
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    const Bytes s = Pattern(100, 7);
    ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 100), 100);
    if (renamed) {
      ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    } else {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    const Bytes other = Pattern(5000, 9);
    WriteFile(path, other);
    ASSERT_EQ(wav.Close(), 0);
    EXPECT_EQ(ReadFile(path), other);
    if (renamed) {
      // The file that was recorded into got its header and its cut.
      const Bytes b = ReadFile(moved);
      ASSERT_EQ(b.size(), 44u + 100u);
      EXPECT_EQ(GetLe32(b, 40), 100u);
      EXPECT_TRUE(std::equal(s.begin(), s.end(), b.begin() + 44));
    }
  }
}

TEST_F(WavFileWrite, FailedWriteKeepsDataSize) {
  VEKMMediaWavFile wav;
  const std::string path = Path("wfail.wav");
  ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
  const Bytes s = Pattern(100);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 100), 100);
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioWrite, 1);
  EXPECT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 100), -1);
  EXPECT_EQ(wav.dataSize, 100u);
  // A write whose position cannot be read back is a failed write too.
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioSeek, 1);
  EXPECT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 10), -1);
  EXPECT_EQ(wav.dataSize, 100u);
}

}  // namespace

namespace {

TEST_F(WavFileWrite,
       RiffSizeShorterThanItsChunksIsCorrectedWhenTheDataChanges) {
  // The RIFF size covers only the 44-byte header, the data chunk says 100.
  const std::string path = Path("short-riff.wav");
  WriteFile(path, Riff("WAVE", 36).Pcm16().Chunk("data", Pattern(100)).Image());
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  ASSERT_EQ(wav.dataSize, 100u);
  ASSERT_EQ(wav.Seek(100), 0);
  const Bytes s = Pattern(51, 3);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 51), 51);
  ASSERT_EQ(wav.Close(), 0);
  const Bytes b = ReadFile(path);
  ASSERT_EQ(b.size(), 44u + 152u);
  EXPECT_EQ(GetLe32(b, 40), 151u);
  EXPECT_EQ(GetLe32(b, 4), 36u + 152u);
  EXPECT_EQ(b.back(), 0);
}

}  // namespace
