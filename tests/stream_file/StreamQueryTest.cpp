// The stream's open, create and close, and its format, length, offset and
// state queries.
#include <gtest/gtest.h>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaAudioStreamImpl.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"
#include "vekwin32/FaultInjection.h"

using namespace wavtest;

namespace {

// Each test drives a VEKMMediaAudioStream through Open or Create, queries it, closes it, and often
// reads the file back from the temporary folder to see what reached the disk. The fixture takes a
// count of live handles before the test and compares it afterwards, so a path that forgets to
// release one fails whichever test ran it. Faults injected into the platform layer drive the error
// paths, and a second object opening the same file shows that the stream has let go of it. The
// last test needs no files and uses a stream stripped of its implementation object.
class StreamQuery : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handlesBefore_ = vekwin32::testing::LiveHandleCount();
  }
  // The test body's locals are already destroyed here, so a stream left open by a test has been
  // finished by its destructor before the count is compared. Faults are cleared first so that one
  // still armed cannot reach a later test.
  void TearDown() override {
    vekwin32::testing::ClearFaults();
    EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_)
        << "handle leaked";
    TempDirTest::TearDown();
  }
  // The size is given in bytes, not frames, so a caller can ask for data that ends inside a frame.
  std::string Wav(const std::string& name, std::uint16_t bits,
                  std::uint16_t channels, std::uint32_t rate,
                  std::size_t dataBytes) {
    const std::string p = Path(name);
    WriteFile(p, Riff()
                     .Fmt(1, channels, rate, bits)
                     .Chunk("data", Pattern(dataBytes))
                     .Image());
    return p;
  }
  unsigned handlesBefore_ = 0;
};

// With no file open the plain getters answer 0, while GetLength and GetOffset return 11 and leave
// their outputs alone. Close still succeeds, unlike VEKMMediaWavFile::Close, which gives 11 on a
// closed object.
TEST_F(StreamQuery, NewStream) {
  VEKMMediaAudioStream s;
  EXPECT_EQ(s.GetSampleRate(), 0u);
  EXPECT_EQ(s.GetBytesPerFrame(), 0);
  EXPECT_EQ(s.GetFrameOffset(), 0u);
  EXPECT_EQ(s.GetTimeOffset(), 0.0);
  EXPECT_EQ(s.GetTimeLength(), 0.0);
  EXPECT_EQ(s.IsPlaying(), 0);
  EXPECT_EQ(s.IsRecording(), 0);
  EXPECT_EQ(s.IsPaused(), 0);
  EXPECT_EQ(s.IsReadOnly(), 0);
  double sec = -1;
  std::uint32_t frames = 7;
  EXPECT_EQ(s.GetLength(&sec, &frames), 11);
  EXPECT_EQ(s.GetOffset(&sec, &frames), 11);
  EXPECT_EQ(sec, -1);
  EXPECT_EQ(frames, 7u);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(StreamQuery, CreatedFormats) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t bits, channels, bytesPerFrame;
  };
  // A frame is the whole bytes per sample times the channels: 24 bits give 3, times 6 channels is
  // 18; 12 bits give 1, times 2 is 2; 4 bits give 0, so the frame size is 0 too.
  for (const Case c :
       {Case{44100, 16, 2, 4}, Case{8000, 8, 1, 1}, Case{48000, 12, 2, 2},
        Case{8000, 4, 2, 0}, Case{96000, 24, 6, 18}}) {
    SCOPED_TRACE(c.bits);
    VEKMMediaAudioStream s;
    ASSERT_EQ(s.Create(Path("c.wav").c_str(), c.rate, c.bits, c.channels), 0);
    EXPECT_EQ(s.GetSampleRate(), c.rate);
    EXPECT_EQ(s.GetBitsPerSample(), c.bits);
    EXPECT_EQ(s.GetNumberOfChannels(), c.channels);
    EXPECT_EQ(s.GetBytesPerFrame(), c.bytesPerFrame);
    EXPECT_EQ(s.GetFrameLength(), 0u);
    EXPECT_EQ(s.GetTimeLength(), 0.0);
    EXPECT_EQ(s.IsReadOnly(), 0);
    EXPECT_EQ(s.Close(), 0);
    // Close resets the format, and a file without samples is just its 44-byte header.
    EXPECT_EQ(s.GetSampleRate(), 0u);
    EXPECT_EQ(ReadFile(Path("c.wav")).size(), 44u);
  }
}

TEST_F(StreamQuery, OpenedLengths) {
  struct Case {
    std::uint16_t bits, channels;
    std::uint32_t rate;
    std::size_t bytes;
    std::uint16_t bytesPerFrame;
    std::uint32_t frames;
    double seconds;
  };
  // Frames are whole frames only, and seconds are frames divided by the rate: 88200 bytes / 2 =
  // 44100 frames, / 22050 = 2 s. With 16001 bytes and 2 per frame the last byte is dropped, giving
  // 8000. The rows with frame size 0 and rate 0 hold the two divisors at zero, where the answer
  // must be 0.
  const Case cases[] = {
      {16, 1, 22050, 88200, 2, 44100, 2.0},
      {12, 2, 8000, 16001, 2, 8000, 1.0},  // 12 bits take 1 byte per sample
      {4, 2, 8000, 1000, 0, 0, 0.0},       // under 8 bits: no whole byte
      {8, 1, 0, 500, 1, 500, 0.0},         // rate 0: no time
      {16, 2, 44100, 3, 4, 0, 0.0},        // less than one frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bits << "bit " << c.channels << "ch " << c.rate);
    VEKMMediaAudioStream s;
    ASSERT_EQ(s.Open(Wav("o.wav", c.bits, c.channels, c.rate, c.bytes).c_str()),
              0);
    EXPECT_EQ(s.GetBytesPerFrame(), c.bytesPerFrame);
    EXPECT_EQ(s.GetFrameLength(), c.frames);
    EXPECT_DOUBLE_EQ(s.GetTimeLength(), c.seconds);
    EXPECT_EQ(s.GetFrameOffset(), 0u);
    double sec = -1;
    std::uint32_t frames = 1234;
    ASSERT_EQ(s.GetLength(&sec, &frames), 0);
    EXPECT_EQ(frames, c.frames);
    EXPECT_DOUBLE_EQ(sec, c.seconds);
    // Both outputs are optional; with none the result still tells whether a file is open, which
    // later tests use as their check.
    EXPECT_EQ(s.GetLength(nullptr, nullptr), 0);
    // Set back to -1 because GetLength has just overwritten it, and the rate 0 case below must see
    // an untouched value.
    sec = -1;
    ASSERT_EQ(s.GetOffset(&sec, &frames), 0);
    EXPECT_EQ(frames, 0u);
    // With rate 0 the seconds are left as they were.
    EXPECT_DOUBLE_EQ(sec, c.rate ? 0.0 : -1.0);
    EXPECT_EQ(s.GetOffset(nullptr, nullptr), 0);
    EXPECT_EQ(s.Close(), 0);
  }
}

TEST_F(StreamQuery, MaximumRecordLengthIsNotImplementedAndWritesNothing) {
  VEKMMediaAudioStream s;
  double sec = 3.5;
  std::uint32_t frames = 99;
  // This value is 0x80004001, the Windows E_NOTIMPL code, written as a signed number. The getters
  // without a result code answer 0 instead.
  EXPECT_EQ(s.GetMaximumRecordLength(&sec, &frames),
            static_cast<VEKAudioResult>(-2147467263));
  EXPECT_EQ(sec, 3.5);
  EXPECT_EQ(frames, 99u);
  EXPECT_EQ(s.GetMaximumRecordTimeLength(), 0.0);
  EXPECT_EQ(s.GetMaximumRecordFrameLength(), 0u);
}

TEST_F(StreamQuery, ReadOnlyFile) {
  const std::string p = Wav("ro.wav", 16, 1, 8000, 100);
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  VEKMMediaAudioStream s;
  ASSERT_EQ(s.Open(p.c_str()), 0);
  EXPECT_NE(s.IsReadOnly(), 0);
  EXPECT_EQ(s.Close(), 0);
  // The flag belongs to the open file, so it has to be gone after Close.
  EXPECT_EQ(s.IsReadOnly(), 0);
}

TEST_F(StreamQuery, OpenOfAnotherFileClosesTheFirstAndAFailedOpenLeavesNone) {
  const std::string a = Wav("a.wav", 16, 2, 44100, 400);
  const std::string b = Wav("b.wav", 8, 1, 8000, 300);
  VEKMMediaAudioStream s;
  ASSERT_EQ(s.Open(a.c_str()), 0);
  ASSERT_EQ(s.Open(b.c_str()), 0);
  EXPECT_EQ(s.GetFrameLength(), 300u);
  VEKMMediaWavFile probe;  // a is released: it can be opened for writing
  EXPECT_EQ(probe.Open(a.c_str()), 0);
  EXPECT_EQ(probe.Close(), 0);
  // The current file is closed before the new one is tried, so a failed Open does not fall back to
  // b: the stream ends with no file and a zero format.
  EXPECT_EQ(s.Open(Path("missing.wav").c_str()), 2);
  EXPECT_EQ(s.GetLength(nullptr, nullptr), 11);
  EXPECT_EQ(s.GetSampleRate(), 0u);
  // Opening b succeeds only because the failed Open above released it.
  EXPECT_EQ(probe.Open(b.c_str()), 0);
}

TEST_F(StreamQuery, CreateOverAnOpenFileFinishesIt) {
  VEKMMediaAudioStream s;
  ASSERT_EQ(s.Create(Path("first.wav").c_str(), 8000, 8, 1), 0);
  ASSERT_EQ(s.Create(Path("second.wav").c_str(), 8000, 16, 2), 0);
  // Read while the stream is already on the second file: the first header must be complete on disk
  // by the time the second Create returns.
  EXPECT_EQ(ReadFile(Path("first.wav")).size(), 44u);
  EXPECT_EQ(s.GetBytesPerFrame(), 4);
}

TEST_F(StreamQuery, DestructionFinishesTheFile) {
  {
    VEKMMediaAudioStream s;
    ASSERT_EQ(s.Create(Path("d.wav").c_str(), 8000, 8, 1), 0);
  }
  VEKMMediaWavFile probe;
  // The probe opens only after the inner block has ended, so the destructor alone must have
  // written a valid header and released the file.
  EXPECT_EQ(probe.Open(Path("d.wav").c_str()), 0);
}

TEST_F(StreamQuery, LengthsOfAFileWhoseDataSizeClaimsTooMuchAreWhatItHolds) {
  // 1000 bytes of 16-bit stereo at 8000 Hz: 250 frames, 31.25 ms.
  for (std::uint32_t declared : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
    SCOPED_TRACE(declared);
    const std::string path = Path("stream.wav");
    const Bytes image = Riff()
                            .Fmt(1, 2, 8000, 16)
                            .Chunk("data", Pattern(1000), declared, false)
                            .Image();
    WriteFile(path, image);
    VEKMMediaAudioStream s;
    ASSERT_EQ(s.Open(path.c_str()), 0);
    EXPECT_EQ(s.GetFrameLength(), 250u);
    EXPECT_DOUBLE_EQ(s.GetTimeLength(), 0.03125);
    double seconds = 0;
    std::uint32_t frames = 0;
    ASSERT_EQ(s.GetLength(&seconds, &frames), 0);
    EXPECT_EQ(frames, 250u);
    // One frame past the 250 really present. The declared size must not widen the range.
    EXPECT_EQ(s.SetFrameOffset(251), 8);
    EXPECT_EQ(s.Close(), 0);
    // Nothing was written, so Close leaves even the wrong declared size as it was.
    EXPECT_EQ(ReadFile(path), image);
  }
}

TEST_F(StreamQuery, CreateOnAFullDiskIsCannotWriteAndLeavesNoFile) {
  // The header is buffered; the disk refuses it at the first flush.
  const std::string path = Path("full.wav");
  VEKMMediaAudioStream s;
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::DiskFull, 1, 0);
  EXPECT_EQ(s.Create(path.c_str(), 44100, 16, 2), 15);
  vekwin32::testing::ClearFaults();
  // A failed Create leaves the stream as if no file had been opened, and the half-made file is
  // removed.
  EXPECT_EQ(s.GetLength(nullptr, nullptr), 11);
  EXPECT_EQ(s.GetSampleRate(), 0u);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A disk with room again: the same stream creates the file.
  EXPECT_EQ(s.Create(path.c_str(), 44100, 16, 2), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(ReadFile(path).size(), 44u);
}

TEST_F(StreamQuery, StopEventFailureIsNoMoreMemory) {
  VEKMMediaAudioStream s;
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::EventCreate, 1);
  // The WAV file itself is good; only the event is refused. Open must then undo what it has done,
  // and the handle count in TearDown checks that nothing stays behind.
  EXPECT_EQ(s.Open(Wav("e.wav", 16, 1, 8000, 10).c_str()), 23);
  EXPECT_EQ(s.GetLength(nullptr, nullptr), 11);
  EXPECT_EQ(s.Create(Path("e2.wav").c_str(), 8000, 8, 1), 0);
}

TEST_F(StreamQuery, IsThreadRunning) {
  EXPECT_FALSE(VEKMMediaAudioStreamImpl::IsThreadRunning(nullptr));
  // Auto-reset and not signalled, so the thread below stays blocked until SetEvent and is certain
  // to be alive at the first check.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID e) -> DWORD {
        HANDLE h = e;
        WaitForMultipleObjects(1, &h, FALSE, INFINITE);
        return 0;
      },
      event, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(VEKMMediaAudioStreamImpl::IsThreadRunning(thread));
  SetEvent(event);
  // Without this wait the thread might still be finishing when the next line expects it to have
  // stopped.
  WaitForSingleObject(thread, INFINITE);
  EXPECT_FALSE(VEKMMediaAudioStreamImpl::IsThreadRunning(thread));
  CloseHandle(thread);
  // A closed handle cannot be queried: not running.
  EXPECT_FALSE(VEKMMediaAudioStreamImpl::IsThreadRunning(thread));
  CloseHandle(event);
}

// A stream whose implementation object is missing, as after a failed
// allocation at construction.
class NoImplStream : public VEKMMediaAudioStream {
 public:
  // The base constructor has already made the object, so it is deleted here before the pointer is
  // cleared. The base destructor then runs with a null pointer.
  NoImplStream() {
    delete impl;
    impl = nullptr;
  }
};

TEST(StreamNoImpl, EveryOperationAnswersOne) {
  NoImplStream s;
  double d = 5;
  std::uint32_t u = 5;
  // A braced list is evaluated from left to right, so Open and Create come first and the later
  // calls show that neither brought an implementation into being. The index printed on failure is
  // the position in this list, with Open as 0.
  const VEKAudioResult codes[] = {
      s.Open("x.wav"),
      s.Create("x.wav", 8000, 8, 1),
      s.Close(),
      s.IsReadOnly(),
      static_cast<VEKAudioResult>(s.GetSampleRate()),
      s.GetBitsPerSample(),
      s.GetNumberOfChannels(),
      s.GetBytesPerFrame(),
      static_cast<VEKAudioResult>(s.GetFrameLength()),
      s.GetLength(&d, &u),
      static_cast<VEKAudioResult>(s.GetMaximumRecordFrameLength()),
      s.GetMaximumRecordLength(&d, &u),
      s.Play(),
      s.PlayLooped(),
      s.Record(),
      s.Pause(),
      s.Resume(),
      s.Stop(),
      s.IsPlaying(),
      s.IsRecording(),
      s.IsPaused(),
      s.SetTimeOffset(1.0),
      s.SetFrameOffset(1),
      static_cast<VEKAudioResult>(s.GetFrameOffset()),
      s.GetOffset(&d, &u),
      s.NotifyEndOfPlayback(nullptr, nullptr),
      s.NotifyCursorPosition(10, nullptr, nullptr),
      s.RemoveEndOfPlaybackNotification(),
      s.RemoveCursorPositionNotification()};
  for (std::size_t i = 0; i < std::size(codes); ++i)
    EXPECT_EQ(codes[i], 1) << "call " << i;
  // The getters that return a double cannot join the list of codes; they give the same answer as
  // 1.0.
  EXPECT_EQ(s.GetTimeLength(), 1.0);
  EXPECT_EQ(s.GetTimeOffset(), 1.0);
  EXPECT_EQ(s.GetMaximumRecordTimeLength(), 1.0);
  // Several calls above were handed these two variables, and none may write to them when it fails.
  EXPECT_EQ(d, 5);
  EXPECT_EQ(u, 5u);
}

}  // namespace
