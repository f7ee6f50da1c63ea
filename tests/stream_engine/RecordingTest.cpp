// Recording from the virtual input device into the WAV file: the captured
// signal lands in the file in order, the start and write failures, the end
// of a recording at the size limit of the file, and a recording that ends
// by itself at a frame count.
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "EngineTestSupport.h"
#include "VEKMMediaAudioEngine.h"

namespace enginetest {
namespace {

// The capture signal is one byte stream over every device opened in a test,
// so a resumed recording (a new device) continues it: a gap or a repeat at a
// pause shows as a mismatch.
std::atomic<std::uint64_t> capturedSoFar{0};

class RecordingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    capturedSoFar = 0;
  }
  void Configure(Pacing pacing,
                 std::function<void(vt::VirtualDeviceConfig&)> more = {}) {
    vt::VirtualDeviceConfig config;
    config.pacing = pacing;
    config.captureSignal = [](std::uint64_t, char* out, std::size_t n) {
      const std::uint64_t from = capturedSoFar.fetch_add(n);
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(PatternByte(from + i, 99));
    };
    if (more) more(config);
    vt::ConfigureVirtualDevice(config);
  }
  // A new file at the given format, recording.
  void CreateAndRecord(VEKMMediaAudioStream& stream, const std::string& path,
                       std::uint32_t rate = 8000, std::uint16_t bits = 8,
                       std::uint16_t channels = 1) {
    ASSERT_EQ(stream.Create(path.c_str(), rate, bits, channels), 0);
    ASSERT_EQ(stream.Record(), 0);
  }
  static Bytes Signal(std::uint64_t from, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = PatternByte(from + i, 99);
    return out;
  }
};

// Capture across several buffers and two pauses: the file holds every
// delivered byte once, in order, whatever the boundaries.
TEST_F(RecordingTest, SignalLandsInOrderAcrossBuffersAndPauses) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path));
  const std::uint32_t chunks[] = {70000, 1, 32767, 40000};
  std::uint32_t total = 0;
  for (std::uint32_t frames : chunks) {
    vt::AdvanceVirtualClock(frames);
    total += frames;
    ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == total; }));
    ASSERT_EQ(stream.Pause(), 0);
    EXPECT_EQ(stream.IsPaused(), 1);
    EXPECT_EQ(stream.IsRecording(), 0);
    EXPECT_EQ(stream.GetFrameLength(), total);
    ASSERT_EQ(stream.Resume(), 0);
  }
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetFrameLength(), total);
  EXPECT_DOUBLE_EQ(stream.GetTimeLength(), total / 8000.0);
  ASSERT_EQ(stream.Close(), 0);
  const WavContents wav = ReadWav(path);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.data, Signal(0, total));
}

// The device goes on capturing between the position a pause reads and the
// moment the worker stops; all of that is in the file, and the resumed
// recording continues after it rather than overwriting it.
TEST_F(RecordingTest, PauseKeepsWhatWasCapturedDuringTheStop) {
  // Real time at a high frame rate, so the device surely captures while a
  // pause stops the worker.
  Configure(Pacing::RealTime);
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path, 96000, 16, 8));
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t from = stream.GetFrameOffset();
    ASSERT_TRUE(
        Eventually([&] { return stream.GetFrameOffset() > from + 1000; }));
    ASSERT_EQ(stream.Pause(), 0);
    ASSERT_EQ(stream.Resume(), 0);
  }
  ASSERT_EQ(stream.Stop(), 0);
  ASSERT_EQ(stream.Close(), 0);
  const WavContents wav = ReadWav(path);
  ASSERT_TRUE(wav.valid);
  EXPECT_GT(wav.data.size(), 3u * 1000 * 16);
  EXPECT_TRUE(wav.data == Signal(0, wav.data.size()))
      << wav.data.size() << " bytes";
}

// Nothing fills a buffer: everything comes from the partial one at the stop.
TEST_F(RecordingTest, StopWritesThePartialBuffer) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path));
  vt::AdvanceVirtualClock(8000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameLength() == 8000; }));
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetFrameLength(), 8000u);
  EXPECT_DOUBLE_EQ(stream.GetTimeLength(), 1.0);
  EXPECT_EQ(stream.GetFrameOffset(), 0u);
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_EQ(ReadWav(path).data, Signal(0, 8000));
}

// 24-bit frames do not divide a 32768-byte buffer: the device fills whole
// frames, and the file gets every one of them, in order, across buffers.
TEST_F(RecordingTest, Packed24BitLandsFrameForFrameAcrossBuffers) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec24.wav");
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path, 48000, 24, 2));
  const std::uint32_t frames = 30000;  // about 5.5 buffers
  vt::AdvanceVirtualClock(frames);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameLength() == frames; }));
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_TRUE(events.Errors().empty());
  EXPECT_EQ(stream.GetFrameLength(), frames);
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_EQ(ReadWav(path).data, Signal(0, 6 * frames));
}

// Recording into an opened file from a frame replaces the data from there
// and the file ends where the recording ended.
TEST_F(RecordingTest, RecordingInsideExistingDataReplacesTheRest) {
  Configure(Pacing::ManualClock);
  const Bytes old = Pattern(20000, 7);
  const std::string path = dir.Wav("old.wav", old, 8000, 8, 1);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  ASSERT_EQ(stream.SetFrameOffset(5000), 0);
  ASSERT_EQ(stream.Record(), 0);
  vt::AdvanceVirtualClock(3000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 8000; }));
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetFrameLength(), 8000u);
  ASSERT_EQ(stream.Close(), 0);
  Bytes expected(old.begin(), old.begin() + 5000);
  const Bytes recorded = Signal(0, 3000);
  expected.insert(expected.end(), recorded.begin(), recorded.end());
  const WavContents wav = ReadWav(path);
  EXPECT_TRUE(wav.valid);
  EXPECT_EQ(wav.data, expected);
  EXPECT_EQ(wav.fileSize, 44u + 8000u);
}

TEST_F(RecordingTest, ReadOnlyFileRefusesWith16AndAPlaybackGoesOn) {
  Configure(Pacing::ManualClock);
  const std::string path = dir.Wav("ro.wav", Pattern(40000));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  ASSERT_EQ(stream.IsReadOnly(), 1);
  ASSERT_EQ(stream.Play(), 0);
  EXPECT_EQ(stream.Record(), 16);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{16});
  EXPECT_EQ(stream.IsPlaying(), 1);
  EXPECT_EQ(stream.IsRecording(), 0);
}

TEST_F(RecordingTest, StartFailuresReportTheirCodeAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(vt::VirtualDeviceConfig&)> arm;
    VEKAudioResult code;
  };
  const Case cases[] = {
      {"format refused", [](auto& c) { c.refuseAllFormats = true; }, 9},
      {"open fails", [](auto& c) { c.failOpen = true; }, 10},
      {"start fails", [](auto& c) { c.failInputStart = true; }, 10},
      {"no worker thread",
       [](auto&) { vt::InjectFault(vt::FileFault::ThreadCreate, 1); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ResetVirtualDevice();
    events.Clear();
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Create(dir.File("rec.wav").c_str(), 8000, 8, 1), 0);
    const unsigned handles = vt::LiveHandleCount();
    Configure(Pacing::ManualClock, c.arm);
    EXPECT_EQ(stream.Record(), c.code);
    vt::ClearFaults();
    EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{c.code});
    EXPECT_EQ(stream.IsRecording(), 0);
    EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
    EXPECT_EQ(vt::LiveHandleCount(), handles);
  }
}

// A write error ends the recording with 15 on the worker; what was written
// before stays in the file.
TEST_F(RecordingTest, WriteFailureEndsWith15OnTheWorker) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path));
  vt::InjectFault(vt::FileFault::MmioWrite, 2);
  vt::AdvanceVirtualClock(3 * 32768);
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  ASSERT_TRUE(Settle([&] { return stream.IsRecording() == 0; }));
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.errors, std::vector<VEKAudioResult>{15});
    EXPECT_NE(events.errorThreads[0], std::this_thread::get_id());
  }
  EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
  ASSERT_EQ(stream.Close(), 0);
  const WavContents wav = ReadWav(path);
  EXPECT_TRUE(wav.valid);
  EXPECT_EQ(wav.data, Signal(0, 32768));
}

// A device that fails hands its buffers back early: what it delivered is
// in the file, and the recording ends with 20 instead of spinning, wherever
// in the ring the failure falls (8-bit mono: one buffer holds 32768 bytes).
TEST_F(RecordingTest, DeviceFailureKeepsWhatWasDeliveredAndEndsWith20) {
  for (const std::uint64_t failAfter :
       {100ull, 32768ull, 100000ull, 262144ull, 600000ull}) {
    SCOPED_TRACE(failAfter);
    vt::ResetVirtualDevice();
    events.Clear();
    capturedSoFar = 0;
    Configure(Pacing::Unpaced, [&](auto& c) { c.failAfterBytes = failAfter; });
    VEKMMediaAudioStream stream;
    const std::string path = dir.File("rec.wav");
    ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path));
    ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
    ASSERT_TRUE(Eventually([&] { return stream.IsRecording() == 0; }));
    EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{20});
    EXPECT_EQ(stream.GetFrameLength(), failAfter);
    ASSERT_EQ(stream.Close(), 0);
    const WavContents wav = ReadWav(path);
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.data, Signal(0, failAfter));
  }
}

// A file whose data already reaches close to what a WAV file can hold: the
// recording stops with 15 at the limit, writes the last buffer up to the
// last whole frame below it, and the header is valid after Close. The RIFF
// sizes are unsigned 32-bit, so the limit lies near 4 GiB. The file is
// sparse, so it costs no disk.
TEST_F(RecordingTest, RecordingEndsAtTheFileSizeLimitWithAValidHeader) {
  Configure(Pacing::Unpaced);
  struct Case {
    std::uint16_t bits, channels;
  };
  for (const Case c : {Case{16, 2}, Case{24, 2}}) {
    const std::uint32_t frame = c.bits / 8u * c.channels;
    SCOPED_TRACE(frame);
    // Data and pad byte end at or below the last 32-bit position that is
    // not the error value, 0xFFFFFFFE; whole frames, and even.
    std::uint32_t limit = (0xFFFFFFFEu - 1 - 44) / frame * frame;
    if (limit % 2) limit -= frame;
    const std::uint32_t existing = (limit - 5 * 32768) / frame * frame;
    const std::string path = dir.File("big.wav");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::string header = WavBytes({}, 44100, c.bits, c.channels);
      auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
          header[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      };
      put(4, 36 + existing);
      put(40, existing);
      out << header;
    }
    ASSERT_EQ(truncate(path.c_str(), 44 + static_cast<off_t>(existing)), 0);

    events.Clear();
    capturedSoFar = 0;
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(path.c_str()), 0);
    ASSERT_EQ(stream.GetFrameLength(), existing / frame);
    ASSERT_EQ(stream.SetFrameOffset(existing / frame), 0);
    ASSERT_EQ(stream.Record(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
    ASSERT_TRUE(Eventually([&] { return stream.IsRecording() == 0; }));
    EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{15});
    EXPECT_EQ(stream.GetFrameLength(), limit / frame);
    ASSERT_EQ(stream.Close(), 0);

    std::ifstream in(path, std::ios::binary);
    testsupport::Bytes header(44);
    in.read(reinterpret_cast<char*>(header.data()), 44);
    EXPECT_EQ(testsupport::GetLe(header, 40, 4), limit);
    EXPECT_EQ(testsupport::GetLe(header, 4, 4), 36 + limit);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + std::uint64_t{limit});
    // The tail is the captured signal, up to the last byte.
    Bytes tail(1200);
    in.seekg(44 + static_cast<std::streamoff>(limit) - 1200);
    in.read(reinterpret_cast<char*>(tail.data()), 1200);
    EXPECT_EQ(tail, Signal(limit - existing - 1200, 1200));
    in.close();
    // Read back whole by a fresh stream: the length the header gives.
    VEKMMediaAudioStream reader;
    ASSERT_EQ(reader.Open(path.c_str()), 0);
    EXPECT_EQ(reader.GetFrameLength(), limit / frame);
    reader.Close();
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// After a recording that ended by a write failure the lengths are those of
// the data in the file, so a seek beyond it is refused.
TEST_F(RecordingTest, LengthsAfterAFailedRecordingAreThoseOfTheFile) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.Wav("old.wav", Pattern(100000), 8000, 8, 1);
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  ASSERT_EQ(stream.GetFrameLength(), 100000u);
  ASSERT_EQ(stream.Record(), 0);
  vt::InjectFault(vt::FileFault::MmioWrite, 2);
  vt::AdvanceVirtualClock(3 * 32768);
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  ASSERT_TRUE(Settle([&] { return stream.IsRecording() == 0; }));
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{15});
  EXPECT_EQ(stream.GetFrameLength(), 32768u);
  EXPECT_DOUBLE_EQ(stream.GetTimeLength(), 32768.0 / 8000);
  EXPECT_EQ(stream.SetFrameOffset(50000), 8);
  ASSERT_EQ(stream.Close(), 0);
  const WavContents wav = ReadWav(path);
  EXPECT_TRUE(wav.valid);
  EXPECT_EQ(wav.data, Signal(0, 32768));
}

// A seek that fails at the start of a recording records nothing, rather
// than overwriting data at wherever the file happened to be.
TEST_F(RecordingTest, FailedSeekAtTheStartRefusesToRecord) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  const std::string path = dir.Wav("old.wav", Pattern(100000), 8000, 8, 1);
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  ASSERT_EQ(stream.SetFrameOffset(50000), 0);
  vt::InjectFault(vt::FileFault::MmioSeek, 1);
  EXPECT_EQ(stream.Record(), 15);
  EXPECT_EQ(stream.IsRecording(), 0);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{15});
  EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_EQ(ReadWav(path).data, Pattern(100000));
}

// A full disk in the middle of a recording of 6-byte frames: the data ends
// on a whole frame, and the lengths are what the file holds. The process's
// file size limit stands in for the full disk (writes past it fail, or come
// back short, as on a full file system).
TEST_F(RecordingTest, FullDiskLeavesWholeFramesAndMatchingLengths) {
  Configure(Pacing::Unpaced);
  const std::string path = dir.File("full.wav");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 44 + 32766 + 12245;  // a buffer and a bit, no frame end
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  VEKMMediaAudioStream stream;
  ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path, 48000, 24, 2));
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  ASSERT_TRUE(Eventually([&] { return stream.IsRecording() == 0; }));
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{15});
  const std::uint32_t frames = stream.GetFrameLength();
  EXPECT_GE(frames, 32766u / 6);
  EXPECT_EQ(stream.Close(), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &old, nullptr), 0);

  const WavContents wav = ReadWav(path);
  EXPECT_TRUE(wav.valid);
  EXPECT_EQ(wav.data.size() % 6, 0u);
  EXPECT_EQ(wav.data.size(), 6u * frames);
  EXPECT_EQ(wav.data, Signal(0, wav.data.size()));
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// Another program removes or cuts the file a recording writes: the loss is
// reported with 15 once, through the error handler, and Close still gives 0.
TEST_F(RecordingTest, FileRemovedOrCutUnderARecordingIsReported) {
  enum class Harm {
    RemovedWhileRecording,
    CutWhileRecording,
    RemovedAtStop,
    RemovedBeforeClose
  };
  for (Harm harm : {Harm::RemovedWhileRecording, Harm::CutWhileRecording,
                    Harm::RemovedAtStop, Harm::RemovedBeforeClose}) {
    SCOPED_TRACE(static_cast<int>(harm));
    events.Clear();
    capturedSoFar = 0;
    vt::ResetVirtualDevice();
    Configure(Pacing::ManualClock);
    VEKMMediaAudioStream stream;
    const std::string path = dir.File("rec.wav");
    ASSERT_NO_FATAL_FAILURE(CreateAndRecord(stream, path));  // 8-bit mono
    // Two full buffers reach the file.
    vt::AdvanceVirtualClock(2 * 32768);
    ASSERT_TRUE(Settle([&] {
      std::error_code ignored;
      return std::filesystem::file_size(path, ignored) >= 44 + 2 * 32768;
    }));
    switch (harm) {
      case Harm::RemovedWhileRecording:
      case Harm::CutWhileRecording:
        if (harm == Harm::RemovedWhileRecording) {
          ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
          ASSERT_EQ(truncate(path.c_str(), 44 + 1000), 0);
        }
        vt::AdvanceVirtualClock(32768);
        ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
        ASSERT_TRUE(Settle([&] { return stream.IsRecording() == 0; }));
        break;
      case Harm::RemovedAtStop:
        vt::AdvanceVirtualClock(500);
        ASSERT_TRUE(Settle(
            [&] { return vt::VirtualCapturedBytes() == 2 * 32768 + 500; }));
        ASSERT_EQ(unlink(path.c_str()), 0);
        EXPECT_EQ(stream.Stop(), 0);
        break;
      case Harm::RemovedBeforeClose:
        EXPECT_EQ(stream.Stop(), 0);
        EXPECT_TRUE(events.Errors().empty());
        ASSERT_EQ(unlink(path.c_str()), 0);
        break;
    }
    if (harm == Harm::CutWhileRecording) {
      // The lengths are what the file still holds.
      EXPECT_EQ(stream.GetFrameLength(), 1000u);
    }
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{15});
    if (harm == Harm::CutWhileRecording) {
      const WavContents wav = ReadWav(path);
      EXPECT_TRUE(wav.valid);
      EXPECT_EQ(wav.data, Signal(0, 1000));
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// What a recording stopped by its own count leaves, read back by
// libsndfile rather than by the library that wrote it.
struct ReadBack {
  bool opened = false;
  int rate = 0, channels = 0;
  sf_count_t frames = 0;
  Bytes data;
};

ReadBack ReadWithLibsndfile(const std::string& path) {
  ReadBack r;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return r;
  r.opened = true;
  r.rate = info.samplerate;
  r.channels = info.channels;
  r.frames = info.frames;
  // A raw read takes whole frames only: a buffer of 3 x 2^16 bytes holds
  // whole 1- to 4-, 6- and 8-byte frames.
  std::vector<std::uint8_t> buffer(3 * 65536);
  sf_count_t n;
  while ((n = sf_read_raw(file, buffer.data(),
                          static_cast<sf_count_t>(buffer.size()))) > 0)
    r.data.insert(r.data.end(), buffer.begin(), buffer.begin() + n);
  sf_close(file);
  return r;
}

class RecordFramesTest : public RecordingTest {
 protected:
  void Register(VEKMMediaAudioStream& stream) {
    stream.NotifyEndOfPlayback(&Events::OnEnd, &events);
    stream.NotifyCursorPosition(10000, &Events::OnCursor, &events);
  }
  // A new 8 kHz, 8-bit mono file, on a device that captures as the test
  // moves its clock, with the end and the position registered.
  void CreateOnTheClock(VEKMMediaAudioStream& stream, const std::string& path) {
    Configure(Pacing::ManualClock);
    ASSERT_EQ(stream.Create(path.c_str(), 8000, 8, 1), 0);
    Register(stream);
  }
  // Waits for the recording to end by itself, then checks that it left the
  // stream as a stop would.
  void ExpectEndedByItself(VEKMMediaAudioStream& stream,
                           std::uint32_t startFrame, std::uint32_t frames) {
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
    EXPECT_EQ(stream.IsRecording(), 0);
    EXPECT_EQ(stream.IsPaused(), 0);
    EXPECT_NE(events.endThread, std::this_thread::get_id());
    const auto reports = events.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].frames, startFrame);
    EXPECT_EQ(reports[0].thread, events.endThread);
    EXPECT_EQ(stream.GetFrameLength(), startFrame + frames);
    EXPECT_EQ(stream.GetFrameOffset(), startFrame);
    EXPECT_TRUE(events.Errors().empty());
  }
};

// The count ends the recording wherever it falls against the device's
// buffers: one frame, inside the first buffer, on a buffer's end, past the
// ring (buffers queued again), and from a frame of an existing file. The
// device runs unpaced, so it would fill every buffer it is given at once:
// anything past the count in the file came from a buffer given in full.
TEST_F(RecordFramesTest, FileHoldsExactlyTheCountedFrames) {
  struct Format {
    std::uint32_t rate;
    std::uint16_t bits, channels;
  };
  for (const Format f : {Format{8000, 8, 1}, Format{44100, 16, 2},
                         Format{48000, 24, 2}, Format{22050, 32, 1}}) {
    const std::uint32_t frameBytes = f.bits / 8u * f.channels;
    const std::uint32_t buffer =
        vekaudio_engine::BufferCapacity(frameBytes, f.rate) / frameBytes;
    struct Count {
      const char* name;
      std::uint32_t frames;
      std::uint32_t startFrame;  // into an existing file of 3000 frames
    };
    const Count counts[] = {
        {"one frame", 1, 0},
        {"inside the first buffer", buffer / 2 + 1, 0},
        {"one buffer", buffer, 0},
        {"two buffers", 2 * buffer, 0},
        {"past the ring", 10 * buffer + 3, 0},
        {"from frame 1000 of a file", buffer + 5, 1000},
    };
    for (const Count& c : counts) {
      SCOPED_TRACE(std::to_string(f.bits) + " bits, " +
                   std::to_string(f.channels) + " channels: " + c.name);
      vt::ResetVirtualDevice();
      events.Clear();
      capturedSoFar = 0;
      Configure(Pacing::Unpaced);
      const std::string path = dir.File("counted.wav");
      const Bytes old = Pattern(3000 * frameBytes, 5);
      VEKMMediaAudioStream stream;
      if (c.startFrame > 0) {
        dir.Wav("counted.wav", old, f.rate, f.bits, f.channels);
        ASSERT_EQ(stream.Open(path.c_str()), 0);
        ASSERT_EQ(stream.SetFrameOffset(c.startFrame), 0);
      } else {
        ASSERT_EQ(stream.Create(path.c_str(), f.rate, f.bits, f.channels), 0);
      }
      Register(stream);
      events.Clear();
      ASSERT_EQ(stream.RecordFrames(c.frames), 0);
      ASSERT_NO_FATAL_FAILURE(
          ExpectEndedByItself(stream, c.startFrame, c.frames));
      ASSERT_EQ(stream.Close(), 0);

      Bytes expected(old.begin(), old.begin() + c.startFrame * frameBytes);
      const Bytes recorded = Signal(0, std::size_t{c.frames} * frameBytes);
      expected.insert(expected.end(), recorded.begin(), recorded.end());
      const ReadBack r = ReadWithLibsndfile(path);
      ASSERT_TRUE(r.opened);
      EXPECT_EQ(r.rate, static_cast<int>(f.rate));
      EXPECT_EQ(r.channels, f.channels);
      EXPECT_EQ(r.frames, c.startFrame + c.frames);
      EXPECT_TRUE(r.data == expected) << r.data.size() << " bytes";
      EXPECT_TRUE(ReadWav(path).valid);
    }
  }
}

// A device on its own clock captures far past the count before the worker
// can stop it: the file still ends on the counted frame.
TEST_F(RecordFramesTest, CaptureBeyondTheCountStaysOutOfTheFile) {
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateOnTheClock(stream, path));
  ASSERT_EQ(stream.RecordFrames(40000), 0);
  vt::AdvanceVirtualClock(100000);
  ASSERT_NO_FATAL_FAILURE(ExpectEndedByItself(stream, 0, 40000));
  ASSERT_EQ(stream.Close(), 0);
  const ReadBack r = ReadWithLibsndfile(path);
  EXPECT_EQ(r.frames, 40000);
  EXPECT_TRUE(r.data == Signal(0, 40000));
}

// The device captures on in real time until the worker has stopped it; the
// position, and so the growing length, never pass the count meanwhile.
TEST_F(RecordFramesTest, PositionStopsAtTheCount) {
  Configure(Pacing::RealTime);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Create(dir.File("rec.wav").c_str(), 48000, 16, 2), 0);
  ASSERT_EQ(stream.RecordFrames(20000), 0);
  std::uint32_t most = 0;
  ASSERT_TRUE(Eventually([&] {
    most = std::max({most, stream.GetFrameOffset(), stream.GetFrameLength()});
    return stream.IsRecording() == 0;
  }));
  EXPECT_EQ(most, 20000u);
  EXPECT_EQ(stream.GetFrameLength(), 20000u);
}

// Pause keeps the frames still to come, and Resume records just those, so
// the file holds the count once, without a gap.
TEST_F(RecordFramesTest, PauseAndResumeKeepTheCount) {
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateOnTheClock(stream, path));
  const std::uint32_t count = 3 * 32768 + 100;
  ASSERT_EQ(stream.RecordFrames(count), 0);
  vt::AdvanceVirtualClock(40000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 40000; }));
  ASSERT_EQ(stream.Pause(), 0);
  EXPECT_EQ(stream.GetFrameLength(), 40000u);
  ASSERT_EQ(stream.Resume(), 0);
  EXPECT_EQ(events.Ends(), 0);
  events.Clear();
  vt::AdvanceVirtualClock(count);
  ASSERT_NO_FATAL_FAILURE(ExpectEndedByItself(stream, 40000, count - 40000));
  ASSERT_EQ(stream.Close(), 0);
  const ReadBack r = ReadWithLibsndfile(path);
  EXPECT_EQ(r.frames, count);
  EXPECT_TRUE(r.data == Signal(0, count));
}

// Stopped before its count, a counted recording keeps what it has and
// sends no end; a later Record is not held to the old count.
TEST_F(RecordFramesTest, StopEndsItEarlyAndRecordHasNoCount) {
  VEKMMediaAudioStream stream;
  const std::string path = dir.File("rec.wav");
  ASSERT_NO_FATAL_FAILURE(CreateOnTheClock(stream, path));
  ASSERT_EQ(stream.RecordFrames(1000), 0);
  vt::AdvanceVirtualClock(600);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 600; }));
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetFrameLength(), 600u);
  ASSERT_EQ(stream.Record(), 0);
  vt::AdvanceVirtualClock(2000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 2000; }));
  EXPECT_EQ(stream.IsRecording(), 1);
  ASSERT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetFrameLength(), 2000u);
  EXPECT_EQ(events.Ends(), 0);
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_TRUE(ReadWithLibsndfile(path).data == Signal(600, 2000));
}

// The end of a counted recording comes on the worker, which lets go of the
// stream before it: the callback may record on (after what it has) or
// close and delete the stream.
TEST_F(RecordFramesTest, EndCallbackMayRecordOnOrDeleteTheStream) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "record on");
    vt::ResetVirtualDevice();
    events.Clear();
    capturedSoFar = 0;
    Configure(Pacing::Unpaced);
    const std::string path = dir.File(remove ? "deleted.wav" : "on.wav");
    auto* stream = new VEKMMediaAudioStream;
    ASSERT_EQ(stream->Create(path.c_str(), 8000, 8, 1), 0);
    stream->NotifyEndOfPlayback(&Events::OnEnd, &events);
    // Claimed before the call: on an unpaced device the second recording
    // may end, on its own worker, before RecordFrames has returned here.
    std::atomic<bool> recordedOn{false};
    std::atomic<VEKAudioResult> again{-1};
    events.onEnd = [&] {
      if (remove) {
        stream->Close();
        delete stream;
        stream = nullptr;
      } else if (!recordedOn.exchange(true)) {
        stream->SetFrameOffset(stream->GetFrameLength());
        again = stream->RecordFrames(500);
      }
    };
    ASSERT_EQ(stream->RecordFrames(1000), 0);
    ASSERT_TRUE(
        events.WaitFor([&] { return events.ends == (remove ? 1 : 2); }));
    if (!remove) {
      EXPECT_EQ(again.load(), 0);
      ASSERT_TRUE(Eventually([&] { return stream->IsRecording() == 0; }));
      EXPECT_EQ(stream->GetFrameLength(), 1500u);
      ASSERT_EQ(stream->Close(), 0);
      delete stream;
    }
    const ReadBack r = ReadWithLibsndfile(path);
    EXPECT_EQ(r.frames, remove ? 1000 : 1500);
    EXPECT_TRUE(r.data == Signal(0, remove ? 1000 : 1500));
  }
}

// Calls that cannot record a count start nothing; only the read-only file
// reaches the error handler, as with Record.
TEST_F(RecordFramesTest, BadCallsGetTheirCodeAndStartNothing) {
  struct Case {
    const char* name;
    std::function<void(VEKMMediaAudioStream&)> prepare;
    std::uint32_t frames;
    VEKAudioResult code;
    bool reported;
  };
  const std::string readOnly = dir.Wav("ro.wav", Pattern(4000), 8000, 8, 1);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const Case cases[] = {
      {"no file", [](auto&) {}, 100, 11, false},
      {"zero frames",
       [&](auto& s) { s.Create(dir.File("a.wav").c_str(), 8000, 8, 1); }, 0, 1,
       false},
      {"no bytes per frame",
       [&](auto& s) { s.Create(dir.File("b.wav").c_str(), 8000, 4, 1); }, 100,
       1, false},
      {"read-only file", [&](auto& s) { s.Open(readOnly.c_str()); }, 100, 16,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(Pacing::ManualClock);
    VEKMMediaAudioStream stream;
    c.prepare(stream);
    events.Clear();
    EXPECT_EQ(stream.RecordFrames(c.frames), c.code);
    EXPECT_EQ(stream.IsRecording(), 0);
    EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
    EXPECT_EQ(events.Errors(), c.reported ? std::vector<VEKAudioResult>{c.code}
                                          : std::vector<VEKAudioResult>{});
  }
}

}  // namespace
}  // namespace enginetest
