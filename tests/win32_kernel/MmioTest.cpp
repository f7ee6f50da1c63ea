// mmio: chunk walk, chunk creation and ascent, buffered I/O, sharing, faults.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <random>
#include <vector>

#include "TestFiles.h"
#include "VEKWin32.h"
#include "vekwin32/FaultInjection.h"

using vekwin32::testing::FileFault;

namespace {

// Lowest byte first, whatever the host's byte order: 40 becomes 28 00 00 00.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A chunk header with a declared size and whatever payload the fixture wants
// (which may disagree with the size on purpose).
std::string Chunk(const char* id, std::uint32_t size,
                  const std::string& payload = "") {
  // The size field is written as given and no pad byte is added, so a fixture with an odd payload
  // appends its own '\0'. `id` must hold at least four characters.
  return std::string(id, 4) + Le32(size) + payload;
}
// A nonzero filler, so payload bytes can be told from pad bytes and zeroed gaps.
std::string Payload(std::size_t n) { return std::string(n, '\x5A'); }

// Gives each test a scratch directory with one file path in it, and checks that the test closes
// every handle it opens.
class Mmio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Ok());
    // The count is taken per test, so handles that were already open are not blamed on this one.
    handlesBefore_ = vekwin32::testing::LiveHandleCount();
    path_ = dir_.Path("t.wav");
    wide_ = Wide(path_);
  }
  // Faults are cleared first, so that one left armed by a failed test cannot reach the next. A
  // test that stops at an ASSERT before its mmioClose also shows up here as a leak.
  void TearDown() override {
    vekwin32::testing::ClearFaults();
    EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_)
        << "mmio handle leaked";
  }
  // Opens the fixture's own path. Without `info` the caller learns only that the open failed, not
  // why.
  HMMIO Open(DWORD flags, MMIOINFO* info = nullptr) {
    return mmioOpenW(wide_.data(), info, flags);
  }
  ScratchDir dir_;
  std::string path_;
  std::basic_string<WCHAR> wide_;
  unsigned handlesBefore_ = 0;
};

// One file image and what a search in it must give. `dataOffset` counts from the start of the file
// to the first payload byte, past the 8-byte chunk header.
struct WalkCase {
  const char* name;
  std::string bytes;
  FOURCC find;  // chunk looked for inside RIFF WAVE
  MMRESULT result;
  DWORD cksize, dataOffset;  // when found
};

const FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
const FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');

// Offsets follow from the layout: the RIFF header takes 0 to 8 and the form type 8 to 12, so the
// first sub-chunk starts at 12. In "plain", fmt fills 12 to 36 and the data header 36 to 44, hence
// 44. In "odd chunk before", 8 + 3 + 1 pad bytes end at 24, and the data payload starts at 32.
std::vector<WalkCase> WalkCases() {
  // Eight header bytes and 16 of payload: the 24 in the RIFF sizes below.
  const std::string fmt = Chunk("fmt ", 16, Payload(16));
  // The two huge sizes probe 32-bit overflow. The junk payload starts at 20; adding 0xFFFFFFFF and
  // a pad byte in 32 bits gives 20 again, which is exactly where the data header lies. A walk that
  // wrapped would therefore find the chunk, while the right answer is that it is not found.
  return {
      {"plain",
       Chunk("RIFF", 4 + 24 + 12, "WAVE" + fmt + Chunk("data", 4, "abcd")),
       kData, 0, 4, 44},
      // Odd size: skipped with its pad byte.
      {"odd chunk before",
       Chunk("RIFF", 4 + 12 + 12,
             "WAVE" + Chunk("odd ", 3, "xyz") + std::string(1, '\0') +
                 Chunk("data", 2, "ab")),
       kData, 0, 2, 32},
      {"list between",
       Chunk("RIFF", 4 + 24 + 12 + 10,
             "WAVE" + fmt + Chunk("LIST", 4, "INFO") + Chunk("data", 2, "ab")),
       kData, 0, 2, 56},
      // A sub-chunk header may not read the list's form type as a chunk.
      {"list hides its contents",
       Chunk("RIFF", 4 + 20,
             "WAVE" + Chunk("LIST", 12, "INFO" + Chunk("data", 0))),
       kData, MMIOERR_CHUNKNOTFOUND, 0, 0},
      {"fmt longer than 16",
       Chunk("RIFF", 4 + 26 + 10,
             "WAVE" + Chunk("fmt ", 18, Payload(18)) + Chunk("data", 2, "ab")),
       kData, 0, 2, 46},
      {"damaged size jumps past the end",
       Chunk("RIFF", 0xFFFFFFF0u,
             "WAVE" + Chunk("junk", 0xFFFFFFF0u, "..") + Chunk("data", 0)),
       kData, MMIOERR_CHUNKNOTFOUND, 0, 0},
      {"size 2^32-1 does not wrap",
       Chunk("RIFF", 0xFFFFFFFFu,
             "WAVE" + Chunk("junk", 0xFFFFFFFFu) + Chunk("data", 0)),
       kData, MMIOERR_CHUNKNOTFOUND, 0, 0},
      {"truncated sub-chunk header",
       Chunk("RIFF", 20, "WAVE" + fmt.substr(0, 5)), kFmt,
       MMIOERR_CHUNKNOTFOUND, 0, 0},
      {"data beyond the RIFF size stays outside",
       Chunk("RIFF", 4 + 24, "WAVE" + fmt) + Chunk("data", 2, "ab"), kData,
       MMIOERR_CHUNKNOTFOUND, 0, 0},
      {"data size beyond the file is taken as stated",
       Chunk("RIFF", 4 + 24 + 8, "WAVE" + fmt + Chunk("data", 100000, "ab")),
       kData, 0, 100000, 44},
  };
}

}  // namespace

// A memory file over `block` (null: one the open makes, of `size` bytes).
HMMIO OpenMemory(char* block, LONG size, DWORD flags, DWORD growBy = 0,
                 MMIOINFO* out = nullptr) {
  // With FOURCC_MEM no file name is needed: the block, its size and the growth step all come from
  // this structure.
  MMIOINFO info = {};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = block;
  info.cchBuffer = size;
  info.adwInfo[0] = growBy;
  HMMIO h = mmioOpenW(nullptr, &info, flags);
  // Copied after the open and also when it failed, so the caller can read wErrorRet.
  if (out) *out = info;
  return h;
}

// Reads the whole file through the handle, so the handle must allow reading. The length comes from
// a seek to the end; a failed seek or read gives an empty string. The position is left at the end,
// so a caller that goes on writing elsewhere must seek first.
std::string Contents(HMMIO h) {
  const LONG length = mmioSeek(h, 0, SEEK_END);
  std::string bytes(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  mmioSeek(h, 0, SEEK_SET);
  const LONG got = mmioRead(h, bytes.data(), length);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

TEST_F(Mmio, ChunkWalkOverGeneratedFixtures) {
  // Each fixture is walked twice, from disk and from memory, and both must give the same results.
  for (const bool inMemory : {false, true})
    for (const WalkCase& c : WalkCases()) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? " (memory)" : " (file)"));
      // A writable copy, since the memory file takes a plain char pointer. It lives until the
      // handle is closed at the end of the round.
      std::string block = c.bytes;
      if (!inMemory) WriteBytes(path_, c.bytes);
      HMMIO h = inMemory
                    ? OpenMemory(block.data(), static_cast<LONG>(block.size()),
                                 MMIO_READ)
                    : Open(MMIO_READ | MMIO_ALLOCBUF);
      ASSERT_NE(h, nullptr);
      MMCKINFO riff = {};
      // For a RIFF search the caller sets the form type; the descent fills in the chunk id.
      riff.fccType = kWave;
      ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
      EXPECT_EQ(riff.ckid, FOURCC_RIFF);
      EXPECT_EQ(riff.dwDataOffset, 8u);
      // Descending into a form also passes the 4-byte form type: 8 + 4 = 12, though the data
      // offset stays 8.
      EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12) << "not after the form type";
      MMCKINFO chunk = {};
      chunk.ckid = c.find;
      // Set on purpose before the search, so the check for 0 below proves that a descent clears
      // it. A flag left over would make a later ascent rewrite the size.
      chunk.dwFlags = MMIO_DIRTY;
      EXPECT_EQ(mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK), c.result);
      if (c.result == 0) {
        EXPECT_EQ(chunk.ckid, c.find);
        EXPECT_EQ(chunk.cksize, c.cksize);
        EXPECT_EQ(chunk.dwDataOffset, c.dataOffset);
        EXPECT_EQ(chunk.dwFlags, 0u);
        // An ordinary chunk has no form type, so the position is the data offset itself.
        EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), static_cast<LONG>(c.dataOffset));
      }
      EXPECT_EQ(mmioClose(h, 0), 0u);
    }
}

TEST_F(Mmio, MemoryFileIsItsBlock) {
  std::string block = "0123456789abcdef";
  MMIOINFO info = {};
  // The size is 16 without the string's terminating null, so that null is not part of the file.
  HMMIO h = OpenMemory(block.data(), 16, MMIO_READWRITE, 0, &info);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(info.wErrorRet, 0u);
  char got[8] = {};
  EXPECT_EQ(mmioRead(h, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "0123");
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 16) << "the whole block is the file";
  EXPECT_EQ(mmioRead(h, got, 4), 0) << "end of file";
  ASSERT_EQ(mmioSeek(h, 4, SEEK_SET), 4);
  EXPECT_EQ(mmioWrite(h, "WXYZ", 4), 4);
  EXPECT_EQ(mmioFlush(h, 0), 0u);
  EXPECT_EQ(block, "0123WXYZ89abcdef") << "writes land in the caller's block";
  // A chunk made and ascended in memory gets its size like one on disk.
  ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
  MMCKINFO ck = {};
  ck.ckid = mmioFOURCC('a', 'b', 'c', 'd');
  ASSERT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
  ASSERT_EQ(mmioWrite(h, "xyz", 3), 3);
  ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
  // Header and payload take 8 + 3 = 11 bytes. Byte 11 held 'b' from the old contents, and the
  // ascent must replace it with a zero pad.
  EXPECT_EQ(block.substr(0, 12), Chunk("abcd", 3, "xyz") + '\0');
  EXPECT_EQ(mmioClose(h, 0), 0u);
#if !defined(_WIN32)
  // Read-only: the stand-in never writes the block (the system's service
  // does not promise that: the WAV file refuses writes on its own).
  h = OpenMemory(block.data(), 16, MMIO_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioWrite(h, "q", 1), -1);
  EXPECT_EQ(Contents(h), block);
  EXPECT_EQ(mmioClose(h, 0), 0u);
#endif
}

#if !defined(_WIN32)  // the stand-in's own choices where Windows says none
// Each block below opens its own memory file: a fixed one of the caller's, a refused growing one,
// a growing one of the open's own, a fixed one of the open's own, and a negative size.
TEST_F(Mmio, MemoryFileGrowsOnlyWhenItsBlockIsItsOwnAndAllowedTo) {
  {
    // A caller's block: writes take what fits, then fail.
    std::string block(8, '.');
    HMMIO h = OpenMemory(block.data(), 8, MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    // Two bytes remain from position 6 of 8, so "abcd" is cut to "ab", and the next write, with no
    // room at all, fails with -1 instead of 0.
    ASSERT_EQ(mmioSeek(h, 6, SEEK_SET), 6);
    EXPECT_EQ(mmioWrite(h, "abcd", 4), 2);
    EXPECT_EQ(mmioWrite(h, "e", 1), -1);
    EXPECT_EQ(block, "......ab");
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 8);
    EXPECT_EQ(mmioClose(h, 0), 0u);
  }
  {
    // Growth of a caller's block is refused at the open.
    std::string block(8, '.');
    MMIOINFO info = {};
    // The step of 64 asks for growth, which would mean moving a block that the caller owns.
    EXPECT_EQ(OpenMemory(block.data(), 8, MMIO_READWRITE, 64, &info), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALPARAM);
  }
  {
    // A block of the open's own, created empty, growing in steps of 4.
    HMMIO h = OpenMemory(nullptr, 4, MMIO_READWRITE | MMIO_CREATE, 4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 0) << "MMIO_CREATE starts empty";
    MMCKINFO riff = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
    // An odd length, so that the ascent also has to add a pad byte while growing.
    const std::string payload = Payload(1001);
    MMCKINFO data = {};
    data.ckid = kData;
    ASSERT_EQ(mmioCreateChunk(h, &data, 0), 0u);
    ASSERT_EQ(mmioWrite(h, payload.data(), 1001), 1001);
    ASSERT_EQ(mmioAscend(h, &data, 0), 0u);
    ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
    // The form type, the data header and the padded payload make 4 + 8 + 1002 = 1014; with the
    // RIFF header the file is 1022 bytes long.
    EXPECT_EQ(Contents(h), Chunk("RIFF", 4 + 8 + 1002,
                                 "WAVE" + Chunk("data", 1001, payload) + '\0'));
    // A write past the end leaves zeros in the gap, as in a file.
    ASSERT_EQ(mmioSeek(h, 1030, SEEK_SET), 1030);
    EXPECT_EQ(mmioWrite(h, "z", 1), 1);
    EXPECT_EQ(Contents(h).substr(1022), std::string(8, '\0') + "z");
    EXPECT_EQ(mmioClose(h, 0), 0u);
  }
  {
    // Its own block without growth stays at its size; zeroed at first.
    HMMIO h = OpenMemory(nullptr, 4, MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Contents(h), std::string(4, '\0'));
    // Contents left the position at the end, where a fixed block has no room for a write.
    ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
    EXPECT_EQ(mmioWrite(h, "abcdef", 6), 4);
    EXPECT_EQ(Contents(h), "abcd");
    EXPECT_EQ(mmioClose(h, 0), 0u);
  }
  {
    // A negative size is no block.
    MMIOINFO info = {};
    EXPECT_EQ(OpenMemory(nullptr, -1, MMIO_READWRITE, 0, &info), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALPARAM);
  }
}
#endif

TEST_F(Mmio, FormsAreMatchedByIdAndType) {
  // The list's payload is the 4-byte type and INAM's 8 + 1 + 1 bytes, 14 in all. With its header
  // it takes 22 bytes, so the RIFF size is 4 + 22 = 26.
  const std::string list = Chunk(
      "LIST", 4 + 10, "INFO" + Chunk("INAM", 1, "x") + std::string(1, '\0'));
  WriteBytes(path_, Chunk("RIFF", 4 + 22, "AVI " + list) + "tail");
  HMMIO h = Open(MMIO_READ);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff = {};
  riff.fccType = kWave;
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF),
            MMIOERR_CHUNKNOTFOUND);
  // The second search has to start at the first header, wherever the failed one stopped.
  mmioSeek(h, 0, SEEK_SET);
  riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  EXPECT_EQ(riff.cksize, 26u);
  MMCKINFO info = {};
  info.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  ASSERT_EQ(mmioDescend(h, &info, &riff, MMIO_FINDLIST), 0u);
  EXPECT_EQ(info.ckid, FOURCC_LIST);
  EXPECT_EQ(info.cksize, 14u);
  // The list header lies at 12 to 20; its type INFO then ends at 24, where the next check expects
  // the position.
  EXPECT_EQ(info.dwDataOffset, 20u);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 24);
  // No flag: the header at the current position, whatever it is.
  MMCKINFO name = {};
  // INAM's header runs from 24 to 32, leaving the position on its single payload byte.
  ASSERT_EQ(mmioDescend(h, &name, &info, 0), 0u);
  EXPECT_EQ(name.ckid, mmioFOURCC('I', 'N', 'A', 'M'));
  EXPECT_EQ(name.cksize, 1u);
  // Ascending a read chunk skips its pad byte; the parent is then used up.
  EXPECT_EQ(mmioAscend(h, &name, 0), 0u);
  // The payload byte at 32 and its pad byte at 33 are both passed.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 34);
  MMCKINFO none = {};
  // The list ends at 20 + 14 = 34, the current position. The parent's bounds must stop the descent
  // here, or it would go on into the bytes behind the list.
  EXPECT_EQ(mmioDescend(h, &none, &info, 0), MMIOERR_CHUNKNOTFOUND);
  // The RIFF chunk ends at 8 + 26 = 34 too, so this ascent does not move the position.
  EXPECT_EQ(mmioAscend(h, &riff, 0), 0u);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 34);
  // Past the RIFF chunk lies "tail": four bytes, too short for a header.
  EXPECT_EQ(mmioDescend(h, &none, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);

  // A RIFF header cut before its form type is no form.
  WriteBytes(path_, Chunk("RIFF", 4, "WA"));
  h = Open(MMIO_READ);
  riff.fccType = kWave;
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF),
            MMIOERR_CHUNKNOTFOUND);
  mmioSeek(h, 0, SEEK_SET);
  // Even with no search flag, a RIFF header needs its form type before it can be descended into.
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
}

TEST_F(Mmio, CreatedChunksGetTheirSizesAndPadOnAscent) {
  // Stale bytes where the pad and the sizes go: ascent must overwrite them.
  for (DWORD extra : {DWORD{MMIO_CREATE}, DWORD{0}}) {
    // With MMIO_CREATE the open empties this file; without it the chunks are laid over the 64 old
    // bytes.
    WriteBytes(path_, std::string(64, '\xEE'));
    HMMIO h = Open(MMIO_READWRITE | MMIO_ALLOCBUF | extra);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff = {};
    riff.fccType = kWave;
    // The size of the RIFF chunk is not known yet. Creation marks it dirty, and the ascent puts
    // the size in once the contents are written.
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(riff.dwFlags, MMIO_DIRTY);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);
    // The fields are id, size, form type, data offset and flags. The size stated here already
    // matches the 16 bytes written next.
    MMCKINFO fmt = {kFmt, 16, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(h, &fmt, 0), 0u);
    EXPECT_EQ(mmioWrite(h, Payload(16).data(), 16), 16);
    ASSERT_EQ(mmioAscend(h, &fmt, 0), 0u);
    // Here the stated size is 0, so the ascent has to correct it to 3 in both the structure and
    // the file.
    MMCKINFO data = {kData, 0, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(h, &data, 0), 0u);
    // The form type ends at 12, the fmt chunk at 36, and the data header at 44.
    EXPECT_EQ(data.dwDataOffset, 44u);
    EXPECT_EQ(mmioWrite(h, "abc", 3), 3);
    ASSERT_EQ(mmioAscend(h, &data, 0), 0u);
    EXPECT_EQ(data.cksize, 3u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 48) << "not after the pad byte";
    // Inner chunks are ascended before the outer one, whose size is measured up to the position
    // they leave: 48 - 8 = 40, with the data chunk's pad byte counted.
    ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
    EXPECT_EQ(riff.cksize, 40u);
    EXPECT_EQ(mmioClose(h, 0), 0u);
    std::string expected =
        Chunk("RIFF", 40,
              "WAVE" + Chunk("fmt ", 16, Payload(16)) +
                  Chunk("data", 3, "abc") + std::string(1, '\0'));
    std::string bytes = ReadBytes(path_);
    // Without MMIO_CREATE the old file's tail stays behind the chunks.
    EXPECT_EQ(bytes.substr(0, 48), expected) << "flags " << extra;
    // The created file ends with the last pad byte; the overwritten one keeps 16 old bytes after
    // it.
    EXPECT_EQ(bytes.size(), extra ? 48u : 64u);
  }
}

// The payload grows in place from four bytes to five, which changes both the size of the data
// chunk and that of the RIFF chunk around it.
TEST_F(Mmio, AscentRewritesTheSizeOfADirtyDescendedChunk) {
  WriteBytes(path_, Chunk("RIFF", 4 + 12, "WAVE" + Chunk("data", 4, "abcd")));
  HMMIO h = Open(MMIO_READWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff = {};
  riff.fccType = kWave;
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  MMCKINFO data = {kData, 0, 0, 0, 0};
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(mmioWrite(h, "12345", 5), 5);
  // mmioWrite does not get the chunk structure and so cannot mark it. Without the flag set by
  // hand, the ascent would treat the chunk as one that was only read and leave the size at 4.
  data.dwFlags |= MMIO_DIRTY;
  ASSERT_EQ(mmioAscend(h, &data, 0), 0u);
  riff.dwFlags |= MMIO_DIRTY;
  // The data now ends at 25 and its pad at 26, so the RIFF size becomes 26 - 8 = 18.
  ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_EQ(ReadBytes(path_),
            Chunk("RIFF", 18,
                  "WAVE" + Chunk("data", 5, "12345") + std::string(1, '\0')));
}

TEST_F(Mmio, ReadOnlyHandleCannotCreateOrWrite) {
  WriteBytes(path_, "abc");
  HMMIO h = Open(MMIO_READ);
  ASSERT_NE(h, nullptr);
  MMCKINFO chunk = {kData, 0, 0, 0, 0};
  EXPECT_EQ(mmioCreateChunk(h, &chunk, 0), MMIOERR_CANNOTWRITE);
  EXPECT_EQ(mmioWrite(h, "x", 1), -1);
  char buffer[8];
  // A read that meets the end returns the bytes it got, 3 of the 8 asked for.
  EXPECT_EQ(mmioRead(h, buffer, 8), 3);
  EXPECT_EQ(mmioRead(h, buffer, 8), 0) << "end of file is 0, not an error";
  EXPECT_EQ(mmioRead(h, buffer, -1), -1);
  EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 3);
  // 99 is none of the three seek origins.
  EXPECT_EQ(mmioSeek(h, 2, 99), -1);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_EQ(ReadBytes(path_), "abc");

  HMMIO w = Open(MMIO_WRITE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(mmioRead(w, buffer, 1), -1) << "write-only handle read";
  EXPECT_EQ(mmioClose(w, 0), 0u);
}

// Random reads, writes and seeks through the buffer against a plain model
// of the file: catches stale windows, lost dirty bytes and off-by-ones at
// buffer edges.
TEST_F(Mmio, BufferedIoStaysCoherentWithTheFile) {
  // 0 opens without MMIO_ALLOCBUF. Sizes 1 and 7 make even short transfers cross buffer edges, 64
  // is smaller than the longest transfer, and 8192 is larger than any single one.
  for (LONG bufferSize : {0, 1, 7, 64, 8192}) {
    SCOPED_TRACE(testing::Message() << "buffer " << bufferSize);
    std::string model(300, '\0');
    for (std::size_t i = 0; i < model.size(); ++i)
      model[i] = static_cast<char>(i * 7);
    WriteBytes(path_, model);
    MMIOINFO info = {};
    info.cchBuffer = bufferSize;
    HMMIO h = Open(MMIO_READWRITE | (bufferSize ? MMIO_ALLOCBUF : 0), &info);
    ASSERT_NE(h, nullptr);
    // The seed depends only on the buffer size, so a failing step can be reproduced.
    std::mt19937 rng(bufferSize + 1);
    std::size_t pos = 0;
    for (int step = 0; step < 2000; ++step) {
      // About a third of the lengths are drawn from 0 to 199 and the rest from 0 to 19.
      // Zero-length transfers are included and must leave the position alone.
      const std::size_t n = rng() % 3 == 0 ? rng() % 200 : rng() % 20;
      switch (rng() % 3) {
        case 0: {
          std::string data(n, '\0');
          for (char& ch : data) ch = static_cast<char>(rng());
          ASSERT_EQ(mmioWrite(h, data.data(), static_cast<LONG>(n)),
                    static_cast<LONG>(n));
          // A write may start inside the file and run past its end, so the model is extended
          // before the bytes are replaced.
          if (pos + n > model.size()) model.resize(pos + n, '\0');
          model.replace(pos, n, data);
          pos += n;
          break;
        }
        case 1: {
          std::string got(n, '\0');
          LONG r = mmioRead(h, got.data(), static_cast<LONG>(n));
          // At the end a read gives 0; just before it, only what is left. With 300 bytes and the
          // position at 290, asking for 20 returns 10.
          std::size_t expect =
              pos >= model.size() ? 0 : std::min(n, model.size() - pos);
          ASSERT_EQ(r, static_cast<LONG>(expect)) << "step " << step;
          ASSERT_EQ(got.substr(0, expect), model.substr(pos, expect))
              << "step " << step;
          pos += expect;
          break;
        }
        default: {
          // Nine of the possible targets lie past the end. They are turned into a seek to the end,
          // so the position never leaves the file.
          const std::size_t target = rng() % (model.size() + 10);
          if (target > model.size()) {
            ASSERT_EQ(mmioSeek(h, 0, SEEK_END),
                      static_cast<LONG>(model.size()));
            pos = model.size();
          } else {
            // A relative seek, often backward, so it also checks the position that the handle
            // itself keeps.
            ASSERT_EQ(
                mmioSeek(h, static_cast<LONG>(target) - static_cast<LONG>(pos),
                         SEEK_CUR),
                static_cast<LONG>(target));
            pos = target;
          }
        }
      }
    }
    ASSERT_EQ(mmioClose(h, 0), 0u);
    // Compared after the close, since bytes may wait in the buffer until then.
    EXPECT_EQ(ReadBytes(path_), model);
  }
}

TEST_F(Mmio, BufferedWritesReachTheDiskAtFlushSeekAndClose) {
  HMMIO h = Open(MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioWrite(h, "abc", 3), 3);
  // ReadBytes looks at the path and not through the handle, so it sees only what has left the
  // buffer.
  EXPECT_EQ(ReadBytes(path_), "") << "small writes are expected to be buffered";
  EXPECT_EQ(mmioFlush(h, 0), 0u);
  EXPECT_EQ(ReadBytes(path_), "abc");
  EXPECT_EQ(mmioWrite(h, "de", 2), 2);
  // Even a seek that moves nowhere, used just to ask for the position, writes the buffer out.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 5);
  EXPECT_EQ(ReadBytes(path_), "abcde");
  EXPECT_EQ(mmioWrite(h, "f", 1), 1);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_EQ(ReadBytes(path_), "abcdef");
}

#if !defined(_WIN32)  // a file-size limit makes the flush fail
TEST_F(Mmio, FailedFlushIsReportedAtCloseAndTheHandleReleased) {
  // A real failure: the file may not grow past 4 KiB.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  HMMIO h = Open(MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  // Done before the limit is lowered. Position 8192 lies beyond the coming 4096-byte limit, so
  // writing the buffer out there must fail.
  ASSERT_EQ(mmioSeek(h, 8192, SEEK_SET), 8192);
  struct rlimit small = old;
  // Only the soft limit is lowered; with the hard limit unchanged, the old value can be set again
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // This succeeds because the eight bytes only go into the buffer. The failure comes to light at
  // the close.
  EXPECT_EQ(mmioWrite(h, "buffered", 8), 8);
  MMRESULT closed = mmioClose(h, 0);
  // The limit and the signal handler are restored before the result is checked, so a failed check
  // cannot leave them in force.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(closed, MMIOERR_CANNOTWRITE);
  char c;
  // The close reported an error but must still have released the handle: reading, closing again
  // and CloseHandle all have to refuse it.
  EXPECT_EQ(mmioRead(h, &c, 1), -1) << "handle still usable after close";
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_INVALHANDLE);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(h)));

  // An injected one behaves the same.
  h = Open(MMIO_READWRITE);
  ASSERT_NE(h, nullptr);
  // Nothing was written this time, so the error can come only from the injected fault. The leak
  // check in TearDown covers this handle as well.
  vekwin32::testing::InjectFault(FileFault::MmioFlush, 1);
  EXPECT_EQ(mmioClose(h, 0), MMIOERR_CANNOTWRITE);
}
#endif

TEST_F(Mmio, OpenFailuresNameTheirReason) {
  MMIOINFO info = {};
  EXPECT_EQ(Open(MMIO_READ, &info), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
  // Here the directory is missing too, which has its own error code, distinct from that of a
  // missing file in an existing directory.
  std::basic_string<WCHAR> deep = Wide(dir_.Path("no/such.wav"));
  EXPECT_EQ(mmioOpenW(deep.data(), &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_PATHNOTFOUND);

  WriteBytes(path_, "0123456789");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  for (DWORD flags :
       {MMIO_READWRITE, MMIO_WRITE, MMIO_CREATE | MMIO_READWRITE}) {
    // Cleared in each round, so that an error from the round before cannot satisfy the check.
    info = {};
    EXPECT_EQ(Open(flags | MMIO_DENYWRITE | MMIO_ALLOCBUF, &info), nullptr)
        << flags;
    EXPECT_EQ(info.wErrorRet, MMIOERR_ACCESSDENIED);
  }
  // The MMIO_CREATE round must be refused before the file is emptied.
  EXPECT_EQ(ReadBytes(path_), "0123456789");
  // Read-only files can be open in several readers that deny writing.
  HMMIO a = Open(MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  HMMIO b = Open(MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  mmioClose(a, 0);
  mmioClose(b, 0);
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);

  EXPECT_EQ(Open(MMIO_READ | MMIO_PARSE, &info), nullptr);
  EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALFLAG);
  // Two access modes at once are contradictory, so the open is refused.
  EXPECT_EQ(Open(MMIO_WRITE | MMIO_READWRITE, &info), nullptr);

  // Fails one open only; the same call succeeds right after.
  vekwin32::testing::InjectFault(FileFault::MmioOpen, 1);
  EXPECT_EQ(Open(MMIO_READ, &info), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
  HMMIO h = Open(MMIO_READ, &info);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(info.hmmio, h);
  // `info` was not cleared after the failure, so a successful open has to overwrite the old error
  // itself.
  EXPECT_EQ(info.wErrorRet, 0u);
  mmioClose(h, 0);
}

TEST_F(Mmio, SharingFlagsConflictAsDeclared) {
  WriteBytes(path_, "0123456789");
  struct Case {
    DWORD first, second;
    bool secondOpens;
  };
  // Conflicts count in both directions: the second open may want what the first denies, as in the
  // third row, or deny what the first already uses, as in the fifth. The last row pairs a refusal
  // with MMIO_CREATE, which must not empty the file.
  const Case cases[] = {
      {MMIO_READWRITE | MMIO_DENYWRITE, MMIO_READWRITE | MMIO_DENYWRITE, false},
      {MMIO_READWRITE | MMIO_DENYWRITE, MMIO_READ | MMIO_DENYNONE, true},
      {MMIO_READ | MMIO_DENYWRITE, MMIO_WRITE | MMIO_DENYNONE, false},
      {MMIO_READ | MMIO_EXCLUSIVE, MMIO_READ | MMIO_DENYNONE, false},
      {MMIO_READ | MMIO_DENYNONE, MMIO_READ | MMIO_EXCLUSIVE, false},
      {MMIO_READ | MMIO_DENYREAD, MMIO_READ | MMIO_DENYNONE, false},
      {MMIO_READ | MMIO_DENYREAD, MMIO_WRITE | MMIO_DENYNONE, true},
      {MMIO_READWRITE | MMIO_COMPAT, MMIO_READWRITE | MMIO_COMPAT, true},
      {MMIO_READWRITE | MMIO_DENYWRITE,
       MMIO_CREATE | MMIO_READWRITE | MMIO_DENYNONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.first << " then " << c.second);
    HMMIO first = Open(c.first);
    ASSERT_NE(first, nullptr);
    MMIOINFO info = {};
    HMMIO second = Open(c.second, &info);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (second) {
      mmioClose(second, 0);
    } else {
      EXPECT_EQ(info.wErrorRet, MMIOERR_SHARINGVIOLATION);
    }
    // Closed in each round, so the next pair starts with no other handle on the file.
    mmioClose(first, 0);
    EXPECT_EQ(ReadBytes(path_), "0123456789")
        << "a refused open changed the file";
  }
}

#if !defined(_WIN32)  // the system's own service takes signed offsets
// Positions are unsigned 32-bit: a file of 3 GiB is read at its end, seeks
// from the start take the offset as unsigned, and a file over 4 GiB is
// read up to there while its end cannot be told.
TEST_F(Mmio, PositionsReachFourGiB) {
  // The first size, 0xC0000000, is past the signed 32-bit range but fits an unsigned one; the
  // second does not fit 32 bits at all.
  for (const std::uint64_t size : {3ull << 30, (4ull << 30) + 100}) {
    SCOPED_TRACE(size);
    WriteBytes(path_, Chunk("RIFF", 4, "WAVE"));
    // Extending by truncate normally makes a sparse file, so the gigabytes take up hardly any disk
    // space.
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size)), 0);
    HMMIO h = Open(MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    // Sixteen bytes before the end of the 3 GiB file. As a LONG it is negative, so the results are
    // cast back to unsigned before they are compared.
    const std::uint32_t at = 0xBFFFFFF0u;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  mmioSeek(h, static_cast<LONG>(at), SEEK_SET)),
              at);
    EXPECT_EQ(mmioWrite(h, "tail", 4), 4);
    EXPECT_EQ(static_cast<std::uint32_t>(mmioSeek(h, 0, SEEK_CUR)), at + 4);
    // An offset from the current position is signed, unlike one from the start: -4 really goes
    // back four bytes.
    EXPECT_EQ(static_cast<std::uint32_t>(mmioSeek(h, -4, SEEK_CUR)), at);
    char back[4] = {};
    EXPECT_EQ(mmioRead(h, back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "tail");
    const LONG end = mmioSeek(h, 0, SEEK_END);
    if (size < (4ull << 30))
      EXPECT_EQ(static_cast<std::uint32_t>(end), size);
    else
      EXPECT_EQ(end, -1);
    // The highest position that can be returned: one more would be 0xFFFFFFFF, which as a LONG is
    // the -1 that reports failure. The step of 1 below must therefore be refused.
    EXPECT_EQ(static_cast<std::uint32_t>(
                  mmioSeek(h, static_cast<LONG>(0xFFFFFFFEu), SEEK_SET)),
              0xFFFFFFFEu);
    EXPECT_EQ(mmioSeek(h, 1, SEEK_CUR), -1);
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  }
}
#endif

TEST_F(Mmio, InjectedIoFaultsHitOnlyTheNamedCalls) {
  WriteBytes(path_, Chunk("RIFF", 4 + 12, "WAVE" + Chunk("data", 4, "abcd")));
  HMMIO h = Open(MMIO_READWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  // Calls 2 and 3 of mmioRead fail; the chunk walk in between does not count.
  vekwin32::testing::InjectFault(FileFault::MmioRead, 2, 2);
  char buffer[4];
  EXPECT_EQ(mmioRead(h, buffer, 1), 1);
  MMCKINFO riff = {};
  riff.fccType = kWave;
  mmioSeek(h, 0, SEEK_SET);
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  EXPECT_EQ(mmioRead(h, buffer, 1), -1);
  EXPECT_EQ(mmioRead(h, buffer, 1), -1);
  // The descent stopped at 12, and the failed reads must not have moved the position, so this gets
  // the id of the data chunk and ends at 16.
  EXPECT_EQ(mmioRead(h, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "data");

  vekwin32::testing::InjectFault(FileFault::MmioWrite, 1);
  EXPECT_EQ(mmioWrite(h, "x", 1), -1);
  EXPECT_EQ(mmioWrite(h, "x", 1), 1);
  // A count of 0 sets no end: seeks go on failing until ClearFaults.
  vekwin32::testing::InjectFault(FileFault::MmioSeek, 1, 0);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), -1);
  vekwin32::testing::ClearFaults();
  // The four bytes read and the one written give 12 + 4 + 1 = 17. The failed write and seeks must
  // not have changed it.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 17);
  vekwin32::testing::InjectFault(FileFault::MmioFlush, 1);
  // The single fault is spent here, so the close that follows can still write the buffered byte
  // and succeed.
  EXPECT_EQ(mmioFlush(h, 0), MMIOERR_CANNOTWRITE);
  EXPECT_EQ(mmioClose(h, 0), 0u);
}
