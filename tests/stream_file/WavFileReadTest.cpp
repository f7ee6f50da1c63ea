// Opening, reading and seeking existing files, good and damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"
#include "vekwin32/FaultInjection.h"

using namespace wavtest;

namespace {

// Drives VEKMMediaWavFile with WAV images that Riff assembles byte by byte, given either as files
// in a temporary folder or as blocks of memory. One table of damaged images goes through Open,
// OpenMemory and ProbeFile, which must agree on the code for each entry. The other tests take
// readable images, some with false sizes or extra chunks, and check positions, byte counts and
// what the file holds after Close. Injected faults are set by free functions and not by the object
// under test, so the fixture clears them after each test.
class WavFileRead : public TempDirTest {
 protected:
  // Clearing here also covers a test that an ASSERT ended early with a fault still armed, which
  // could otherwise strike a file call of the next test.
  void TearDown() override {
    vekwin32::testing::ClearFaults();
    TempDirTest::TearDown();
  }
  // A name used again gets new contents, so loops can put one case after another under the same
  // name. The returned full path is what the tests open.
  std::string Put(const std::string& name, const Bytes& bytes) {
    const std::string p = Path(name);
    WriteFile(p, bytes);
    return p;
  }
};

// The code is the result expected from opening the bytes. In the probe test, code 2 also marks the
// entry for which no file is written.
struct OpenFailure {
  const char* name;
  Bytes bytes;
  VEKAudioResult code;
};

// Every byte of the literal but its terminator (embedded NULs included).
template <std::size_t N>
Bytes Text(const char (&s)[N]) {
  // N counts the terminator, hence the minus one. The literal of FormTypeMissing gives 4 + 4 + 3 =
  // 11 bytes, where a strlen would stop after 5 at the first zero of the size field.
  return Bytes(s, s + N - 1);
}

// Returns a new vector on each call, so a caller may append cases of its own. In the table 4
// stands for bytes that are no RIFF WAVE file, 5 for chunks that are missing, misplaced or
// contradictory, 6 for a format chunk that is too short, and 7 for a sample format that is not
// taken.
std::vector<OpenFailure> OpenFailures() {
  // A format chunk body without its last field, the bits per sample: 2 + 2 + 4 + 4 + 2 = 14 bytes.
  // It serves twice below, once declared as 16 bytes with the file ending early, and once honestly
  // declared as 14.
  Bytes shortFmt;
  PutLe(shortFmt, 1, 2);
  PutLe(shortFmt, 1, 2);
  PutLe(shortFmt, 8000, 4);
  PutLe(shortFmt, 16000, 4);
  PutLe(shortFmt, 2, 2);
  return {
      {"Empty", {}, 4},
      {"Text", Text("just some words, not audio\n"), 4},
      {"TruncatedRiffHeader", Text("RIFF\x10"), 4},
      {"OtherForm", Riff("AVI ").Pcm16().Chunk("data", Pattern(8)).Image(), 4},
      {"FormTypeMissing", Text("RIFF\x04\0\0\0WAV"), 4},
      {"NoFmt", Riff().Chunk("data", Pattern(8)).Image(), 5},
      {"DataBeforeFmt", Riff().Chunk("data", Pattern(8)).Pcm16().Image(), 5},
      {"NoData", Riff().Pcm16().Chunk("LIST", Pattern(6)).Image(), 5},
      {"RiffSmallerThanFmt",
       Riff("WAVE", 4).Pcm16().Chunk("data", Pattern(8)).Image(), 5},
      {"ChunkNear4GBeforeFmt",
       Riff()
           .Chunk("junk", Pattern(6), 0xFFFFFFF0)
           .Pcm16()
           .Chunk("data", Pattern(8))
           .Image(),
       5},
      {"DataHeaderCutOff",
       [] {
         // Two bytes of the eight that a chunk header needs, so neither the full tag nor a size
         // can be read.
         Bytes b = Riff().Pcm16().Raw("da").Image();
         return b;
       }(),
       5},
      {"EndsInsideFormat",
       [&] {
         // The chunk claims 16 bytes, but 14 follow and no pad byte is added, so the file ends two
         // bytes inside the format.
         Bytes b = Riff().Chunk("fmt ", shortFmt, 16, false).Image();
         return b;
       }(),
       6},
      {"FmtDeclaresUnder16",
       Riff().Chunk("fmt ", shortFmt).Chunk("data", Pattern(8)).Image(), 6},
      {"Float64", Riff().Fmt(3, 1, 8000, 64).Chunk("data", Pattern(8)).Image(),
       7},
      {"Mp3Tag",
       Riff().Fmt(0x55, 2, 44100, 0).Chunk("data", Pattern(8)).Image(), 7},
      {"ExtensibleOfNoRegisteredKind",
       Riff()
           .Extensible(1, 2, 8000, 16, 16, false)
           .Chunk("data", Pattern(8))
           .Image(),
       7},
      {"ExtensibleCompressed",
       Riff()
           .Extensible(0x55, 2, 8000, 16, 16)
           .Chunk("data", Pattern(8))
           .Image(),
       7},
      {"ExtensibleWithoutItsExtension",
       Riff().Fmt(0xFFFE, 2, 8000, 16, 40).Chunk("data", Pattern(8)).Image(),
       6},
      {"ExtensibleValidBitsAboveContainer",
       Riff().Extensible(1, 2, 8000, 16, 24).Chunk("data", Pattern(8)).Image(),
       5},
  };
}

TEST_F(WavFileRead, OpenFailuresGiveTheirCodeAndLeaveTheObjectClosed) {
  for (const OpenFailure& c : OpenFailures()) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("bad.wav", c.bytes);
    VEKMMediaWavFile wav;
    EXPECT_EQ(wav.Open(path.c_str()), c.code);
    EXPECT_EQ(wav.mmioHandle, nullptr);
    EXPECT_EQ(wav.readOnly, 0);
    // Some of these images fail only after part of the header was read; nothing learned from it
    // may stay in the object.
    EXPECT_EQ(wav.dataSize, 0u);
    // 11 is what an object with no file gives, so the failed Open must have left nothing for Close
    // to do.
    EXPECT_EQ(wav.Close(), 11);
    EXPECT_EQ(ReadFile(path), c.bytes);
  }
}

// The same images in memory give the same codes: the fuzzer's road is the
// files' road.
TEST_F(WavFileRead, MemoryImagesAreRefusedAsTheirFilesAre) {
  for (const OpenFailure& c : OpenFailures()) {
    SCOPED_TRACE(c.name);
    VEKMMediaWavFile wav;
    // For the Empty case data() may be a null pointer with length 0, and the answer must still be
    // 4.
    EXPECT_EQ(wav.OpenMemory(reinterpret_cast<const char*>(c.bytes.data()),
                             static_cast<std::uint32_t>(c.bytes.size())),
              c.code);
    EXPECT_EQ(wav.mmioHandle, nullptr);
    EXPECT_EQ(wav.readOnly, 0);
    EXPECT_EQ(wav.dataSize, 0u);
    EXPECT_EQ(wav.Close(), 11);
  }
  // A writable image takes writes and the header rewrite, within its block.
  Bytes image = Riff().Pcm16(1, 8000).Chunk("data", Pattern(100)).Image();
  const std::size_t length = image.size();
  VEKMMediaWavFile wav;
  // The object works directly on the vector's bytes, as the checks on image show, so the vector
  // must not be resized or destroyed before Close.
  ASSERT_EQ(wav.OpenWritableMemory(reinterpret_cast<char*>(image.data()),
                                   static_cast<std::uint32_t>(length)),
            0);
  // A write ends the data where the write ends: 4 bytes at the start of 100 leave a data size of
  // 4, not 100.
  ASSERT_EQ(wav.Write("\x01\x02\x03\x04", 4), 4);
  EXPECT_EQ(wav.dataSize, 4u);
  EXPECT_EQ(wav.Close(), 0);
  // The data size stands at 40: 12 bytes of RIFF header, 24 of format chunk and the 4 of the
  // "data" tag.
  EXPECT_EQ(GetLe32(image, 40), 4u) << "data size rewritten";
  // The RIFF size counts what follows it: 4 for the form type, 24 for the format chunk, 8 for the
  // data header, then the 4 data bytes.
  EXPECT_EQ(GetLe32(image, 4), 36u + 4u) << "RIFF size rewritten";
  EXPECT_EQ(image.size(), length);
  // The whole block of 144 bytes is given again, so 96 old sample bytes lie behind the new end.
  // The rewritten header must keep them out of the data.
  EXPECT_EQ(wav.OpenMemory(reinterpret_cast<const char*>(image.data()),
                           static_cast<std::uint32_t>(length)),
            0);
  EXPECT_EQ(wav.dataSize, 4u);
  EXPECT_EQ(wav.readOnly, 1);
  EXPECT_EQ(wav.Write("\x05", 1), -1) << "a read-only image is never written";
}

// The header probe refuses what Open refuses, with the same code, and
// reports it to the error handler once; it changes no file either.
TEST_F(WavFileRead, ProbeGivesOpensCodesAndFacts) {
  // Static so that the handler, a lambda without captures, can reach it.
  static std::vector<VEKAudioResult> heard;
  VEKMMediaAudioStream::SetErrorHandler(
      [](VEKAudioResult code, void*) { heard.push_back(code); }, nullptr);
  std::vector<OpenFailure> cases = OpenFailures();
  // Has no image: its code 2 makes the loop use a path where nothing was written.
  cases.push_back({"Missing", {}, 2});
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    const std::string path =
        c.code == 2 ? Path("missing.wav") : Put("bad.wav", c.bytes);
    EXPECT_EQ(VEKMMediaAudioStream::ProbeFile(path.c_str()).result, c.code);
    // Compared before the plain Open below, so the single entry comes from the probe alone.
    EXPECT_EQ(heard, std::vector<VEKAudioResult>{c.code});
    VEKMMediaWavFile wav;
    EXPECT_EQ(wav.Open(path.c_str()), c.code);
    if (c.code != 2) {
      EXPECT_EQ(ReadFile(path), c.bytes);
    }
  }
  heard.clear();
  const std::string good =
      Put("good.wav",
          Riff().Fmt(3, 2, 48000, 32).Chunk("data", Pattern(88)).Image());
  const VEKMMediaAudioStream::FileProbe probe =
      VEKMMediaAudioStream::ProbeFile(good.c_str());
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(good.c_str()), 0);
  EXPECT_EQ(probe.result, 0);
  EXPECT_EQ(probe.sampleRate, stream.GetSampleRate());
  EXPECT_EQ(probe.bitsPerSample, stream.GetBitsPerSample());
  EXPECT_EQ(probe.numberOfChannels, stream.GetNumberOfChannels());
  EXPECT_EQ(probe.formatTag, stream.GetFormatTag());
  EXPECT_EQ(probe.frameLength, stream.GetFrameLength());
  // A frame is 2 channels of 4 bytes, so 88 bytes make 11 frames.
  EXPECT_EQ(probe.frameLength, 11u);
  EXPECT_DOUBLE_EQ(probe.timeLength, stream.GetTimeLength());
  EXPECT_TRUE(heard.empty());
  // The handler is set for the class and not for one stream, so it would outlast this test and go
  // on filling the list.
  VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
}

#if !defined(_WIN32)  // FIFOs and fork
TEST_F(WavFileRead, OpenOfWhatIsNoRegularFileGivesCode2WithoutBlocking) {
  const std::string missing = Path("missing.wav");
  const std::string dir = Path("dir.wav");
  const std::string fifo = Path("fifo.wav");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {missing, dir, fifo}) {
    SCOPED_TRACE(path);
    // In a child with an alarm: an open that blocks (a FIFO without a
    // writer) fails the test instead of hanging it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      VEKMMediaWavFile wav;
      // The result travels to the parent as the exit status. _exit leaves at once, without running
      // the exit handlers and buffer flushes the child copied from the test program.
      _exit(wav.Open(path.c_str()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An open that blocks is ended by the alarm's signal, so the child does not count as exited
    // and the message names the signal.
    ASSERT_TRUE(WIFEXITED(status))
        << "child died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}
#endif

TEST_F(WavFileRead, AcceptedLayouts) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t dataOffset, dataSize;
  };
  const Bytes data = Pattern(1000, 8);
  // The expected offsets add up whole chunks, each an 8-byte header plus its body, padded to an
  // even length. With the odd chunks that is 12 + (8 + 3 + 1) + 24 + (8 + 5 + 1) + 8 = 70; a
  // format of 21 bytes takes 30 and gives 50. A RIFF size of 36 ends right at offset 44, yet the
  // 1000 bytes behind it still count as data.
  const Case cases[] = {
      {"Plain", Riff().Pcm16(2, 22050).Chunk("data", data).Image(), 44, 1000},
      {"Fmt18AndListBeforeData",
       Riff()
           .Fmt(1, 2, 22050, 16, 18)
           .Chunk("LIST", Pattern(26))
           .Chunk("data", data)
           .Image(),
       12 + 26 + 34 + 8, 1000},
      {"OddChunksBeforeFmtAndData",
       Riff()
           .Chunk("junk", Pattern(3))
           .Pcm16(2, 22050)
           .Chunk("cue ", Pattern(5))
           .Chunk("data", data)
           .Image(),
       12 + 12 + 24 + 14 + 8, 1000},
      {"RiffSizeCoversOnlyTheHeader",
       Riff("WAVE", 36).Pcm16(2, 22050).Chunk("data", data).Image(), 44, 1000},
      {"FmtWithTrailingOddBytes",
       Riff().Fmt(1, 2, 22050, 16, 21).Chunk("data", data).Image(), 12 + 30 + 8,
       1000},
      {"ChunksAfterData",
       Riff()
           .Pcm16(2, 22050)
           .Chunk("data", data)
           .Chunk("LIST", Pattern(12))
           .Image(),
       44, 1000},
  };
  // Layouts are the header reading's business: memory images, opened
  // writable so that a close that rewrote anything would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that c.bytes stays untouched for the comparison after Close.
    Bytes image = c.bytes;
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.OpenWritableMemory(reinterpret_cast<char*>(image.data()),
                                     static_cast<std::uint32_t>(image.size())),
              0);
    EXPECT_EQ(wav.readOnly, 0);
    EXPECT_EQ(wav.dataOffset, c.dataOffset);
    EXPECT_EQ(wav.dataSize, c.dataSize);
    EXPECT_EQ(wav.dataSizeAtOpen, c.dataSize);
    EXPECT_EQ(wav.bytesLeft, c.dataSize);
    EXPECT_EQ(wav.sampleRate, 22050u);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.numberOfChannels, 2);
    // Positioned at the first sample byte; reads stop at the data's end.
    Bytes got(c.dataSize + 100);
    std::uint32_t total = 0;
    // 333 does not divide 1000: three full reads, one of a single byte, then 0 ends the loop.
    for (std::int32_t n;
         (n = wav.Read(reinterpret_cast<char*>(got.data()) + total, 333)) > 0;)
      total += static_cast<std::uint32_t>(n);
    // In ChunksAfterData a read that ran past the data would count bytes of the LIST chunk here.
    EXPECT_EQ(total, c.dataSize);
    got.resize(total);
    EXPECT_EQ(got, data);
    EXPECT_EQ(wav.Close(), 0);
    EXPECT_EQ(image, c.bytes);
  }
}

TEST_F(WavFileRead, ReadAndSeekBounds) {
  const Bytes data = Pattern(1000, 2);
  const std::string path = Put(
      "rs.wav",
      Riff().Pcm16().Chunk("data", data).Chunk("LIST", Pattern(40)).Image());
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  Bytes buf(4096);
  char* p = reinterpret_cast<char*>(buf.data());
  // The LIST chunk follows in the file, but a read is cut to the bytes left in the data.
  EXPECT_EQ(wav.Read(p, 4096), 1000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
  EXPECT_EQ(wav.Read(p, 4096), 0);
  // The end itself is a valid position with nothing left to read; one byte further is refused with
  // 8 and does not move the position.
  EXPECT_EQ(wav.Seek(1000), 0);
  EXPECT_EQ(wav.bytesLeft, 0u);
  EXPECT_EQ(wav.Seek(1001), 8);
  EXPECT_EQ(wav.bytesLeft, 0u);
  ASSERT_EQ(wav.Seek(990), 0);
  EXPECT_EQ(wav.bytesLeft, 10u);
  EXPECT_EQ(wav.Read(p, 4096), 10);
  EXPECT_EQ(buf[0], data[990]);
  // A failed platform seek: code 1, nothing moves.
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioSeek, 1);
  EXPECT_EQ(wav.Seek(0), 1);
  // Still 0 from the read that reached the end, not the 1000 that a successful seek to the start
  // would give.
  EXPECT_EQ(wav.bytesLeft, 0u);
  // A read error: -1, bytesLeft unchanged; the next read works again.
  ASSERT_EQ(wav.Seek(500), 0);
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::MmioRead, 1);
  EXPECT_EQ(wav.Read(p, 100), -1);
  EXPECT_EQ(wav.bytesLeft, 500u);
  // The fault was armed for one call, and the failed read did not use up any data, so this one
  // delivers its full 100 bytes.
  EXPECT_EQ(wav.Read(p, 100), 100);
  EXPECT_EQ(wav.Close(), 0);
}

TEST_F(WavFileRead, ClosedObjectAnswers) {
  VEKMMediaWavFile wav;
  char b[4];
  // With no file the data size is 0, so position 0 is within range and fails for want of a file,
  // while position 1 already fails the range check with 8.
  EXPECT_EQ(wav.Seek(0), 1);
  EXPECT_EQ(wav.Seek(1), 8);
  EXPECT_EQ(wav.Read(b, 4), 0);
  EXPECT_EQ(wav.Write(b, 4), 0);
  EXPECT_EQ(wav.Close(), 11);
  EXPECT_EQ(wav.UpdateDataSize(), 11);
  // Never opened: no path, so nothing can be cut.
  EXPECT_EQ(wav.Truncate(), 15);
}

TEST_F(WavFileRead, DataSizeClaimingMoreThanTheFileHoldsIsWhatItHolds) {
  // Streaming writers that could not seek back leave 0xFFFFFFFF or
  // 0x7FFFFFFF; others are damaged sizes, some past the 32-bit reach.
  for (std::uint32_t declared :
       {5000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFD0u, 0x80000000u}) {
    SCOPED_TRACE(declared);
    // The file really holds 44 + 600 bytes, without padding; only the declared size changes from
    // case to case.
    const Bytes image =
        Riff().Pcm16().Chunk("data", Pattern(600), declared, false).Image();
    const std::string path = Put("claims.wav", image);
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.dataSize, 600u);
    EXPECT_EQ(wav.dataSizeAtOpen, 600u);
    std::vector<char> buf(8192);
    EXPECT_EQ(wav.Read(buf.data(), 8192), 600);
    EXPECT_EQ(wav.Read(buf.data(), 8192), 0);
    EXPECT_EQ(wav.bytesLeft, 0u);
    // The limit is the 600 bytes found, not the declared size. The largest offset is tried next
    // because 44 + 0xFFFFFFFF wraps to 43 in 32 bits, which would look like a place inside the
    // file.
    EXPECT_EQ(wav.Seek(601), 8);
    // The end of the data would wrap in 32 bits: still refused cleanly.
    EXPECT_EQ(wav.Seek(0xFFFFFFFFu), 8);
    EXPECT_EQ(wav.Seek(100), 0);
    EXPECT_EQ(wav.Close(), 0);
    // Only read: the file keeps its header as it was.
    EXPECT_EQ(ReadFile(path), image);
  }
}

TEST_F(WavFileRead, DataCutAfterOpenIsAReadFailureNotTheEnd) {
  // Open held the data to what the file had; what another program cuts
  // off afterwards is owed data that cannot be read. Larger than any read
  // buffer, so the reads reach the file.
  const std::uint32_t size = 400000;
  const std::string path =
      Put("cut.wav", Riff().Pcm16().Chunk("data", Pattern(size)).Image());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // nothing written at Close
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  std::vector<char> buf(4096);
  ASSERT_EQ(wav.Read(buf.data(), 4096), 4096);
  // Leaves 8192 of the 400000 data bytes, of which the first 4096 have been read.
  std::filesystem::resize_file(path, 44 + 8192);
  std::uint32_t total = 4096;
  std::int32_t n = 0;
  while ((n = wav.Read(buf.data(), 4096)) > 0) total += n;
  // 0 would mean that the data was read to its end; here bytes are still owed, so the loop must
  // stop on the error.
  EXPECT_EQ(n, -1);
  // No exact total is expected, since bytes buffered before the cut may still be delivered.
  EXPECT_LT(total, size);
  EXPECT_EQ(wav.Close(), 0);
}

TEST_F(WavFileRead, StreamingHeaderRecordedOverIsFixedUpAndCut) {
  // A header that says "unknown length": recording over it from the start
  // makes a proper file of what was written.
  const std::string path =
      Put("stream.wav", Riff("WAVE", 0xFFFFFFFFu - 1)
                            .Pcm16()
                            .Chunk("data", Pattern(900), 0xFFFFFFFFu, false)
                            .Image());
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  const Bytes s = Pattern(300, 4);
  ASSERT_EQ(wav.Write(reinterpret_cast<const char*>(s.data()), 300), 300);
  ASSERT_EQ(wav.Close(), 0);
  const Bytes b = ReadFile(path);
  // 44 + 300: the 600 old sample bytes behind the recording are cut off. As 300 is even, no pad
  // byte is added.
  ASSERT_EQ(b.size(), 344u);
  EXPECT_EQ(GetLe32(b, 40), 300u);
  EXPECT_EQ(GetLe32(b, 4), 336u);
}

TEST_F(WavFileRead, ReadOnlyFileIsReadButNeverWritten) {
  const Bytes image = Riff().Pcm16().Chunk("data", Pattern(501)).Image();
  const std::string path = Put("ro.wav", image);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(path.c_str()), 0);
  EXPECT_EQ(wav.readOnly, 1);
  const char b[4] = {1, 2, 3, 4};
  // A read-only file answers -1, unlike a closed object, whose Write gives 0. The two calls below
  // differ likewise, with 16 for read-only.
  EXPECT_EQ(wav.Write(b, 4), -1);
  EXPECT_EQ(wav.dataSize, 501u);
  EXPECT_EQ(wav.UpdateDataSize(), 16);
  EXPECT_EQ(wav.Truncate(), 16);
  ASSERT_EQ(wav.Seek(0), 0);
  EXPECT_EQ(wav.Close(), 0);
  EXPECT_EQ(ReadFile(path), image);
}

TEST_F(WavFileRead, OpenedAndClosedWritableFileIsLeftByteForByte) {
  const Bytes images[] = {
      Riff()
          .Pcm16()
          .Chunk("data", Pattern(777), -1, false)
          .Image(),  // odd, no pad byte
      Riff("WAVE", 36).Pcm16().Chunk("data", Pattern(100)).Image(),
      Riff()
          .Pcm16()
          .Chunk("data", Pattern(64))
          .Chunk("LIST", Pattern(9))
          .Image(),
  };
  // Each image holds something that a tidying Close would change: a missing pad byte after 777
  // data bytes, a RIFF size of 36 that leaves out 100 data bytes, or a chunk behind the data.
  for (const Bytes& image : images) {
    const std::string path = Put("rw.wav", image);
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.readOnly, 0);
    std::vector<char> buf(1000);
    // Asks for more than any of the images holds and then seeks back, so that neither reaching the
    // end nor moving away from it counts as a change to be written.
    wav.Read(buf.data(), 1000);
    ASSERT_EQ(wav.Seek(10), 0);
    EXPECT_EQ(wav.Close(), 0);
    EXPECT_EQ(ReadFile(path), image);
  }
}

TEST_F(WavFileRead, ReopenClosesThePreviousFileFirst) {
  const std::string a =
      Put("a.wav", Riff().Pcm16().Chunk("data", Pattern(10)).Image());
  const std::string b =
      Put("b.wav", Riff().Pcm16(1, 11025).Chunk("data", Pattern(20)).Image());
  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Open(a.c_str()), 0);
  ASSERT_EQ(wav.Open(b.c_str()), 0);
  EXPECT_EQ(wav.dataSize, 20u);
  // a is no longer held: another writable open succeeds.
  VEKMMediaWavFile other;
  EXPECT_EQ(other.Open(a.c_str()), 0);
  // The previous file is given up even when the new one cannot be opened: the object ends closed
  // and does not fall back to b.
  EXPECT_EQ(wav.Open(Path("none.wav").c_str()), 2);
  EXPECT_EQ(wav.mmioHandle, nullptr);
  EXPECT_EQ(other.Open(b.c_str()), 0);
}

}  // namespace
