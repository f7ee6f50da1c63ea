// Playback on the virtual output device: what reaches the device, how a
// playback ends, and the failures at its start and in its middle.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "EngineTestSupport.h"

namespace enginetest {
namespace {

class PlaybackTest : public EngineTest {
 protected:
  void Register(VEKMMediaAudioStream& stream) {
    stream.NotifyEndOfPlayback(&Events::OnEnd, &events);
    stream.NotifyCursorPosition(10000, &Events::OnCursor, &events);
  }
};

struct PlayCase {
  const char* name;
  std::size_t dataBytes;
  std::uint32_t rate;
  std::uint16_t bits, channels;
  std::uint32_t startFrame;
};

class PlayedDataTest : public PlaybackTest,
                       public ::testing::WithParamInterface<PlayCase> {};

// The device receives exactly the data from the start frame on, in order,
// then the playback ends by itself with one report (the start frame) and one
// end notification, both on the worker's thread after IsPlaying turned 0.
TEST_P(PlayedDataTest, DeviceGetsTheDataFromTheStartFrameThenTheEnd) {
  const PlayCase& c = GetParam();
  Configure(Pacing::Unpaced);
  const Bytes data = Pattern(c.dataBytes);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(
      stream.Open(dir.Wav("a.wav", data, c.rate, c.bits, c.channels).c_str()),
      0);
  Register(stream);
  ASSERT_EQ(stream.SetFrameOffset(c.startFrame), 0);
  events.Clear();
  int playingInCallback = -1;
  events.onEnd = [&] { playingInCallback = stream.IsPlaying(); };

  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));

  const std::size_t from =
      static_cast<std::size_t>(c.startFrame) * (c.bits / 8) * c.channels;
  EXPECT_EQ(Played(), Bytes(data.begin() + from, data.end()));
  EXPECT_EQ(playingInCallback, 0);
  EXPECT_NE(events.endThread, std::this_thread::get_id());
  const auto reports = events.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frames, c.startFrame);
  EXPECT_EQ(reports[0].thread, events.endThread);
  EXPECT_TRUE(events.Errors().empty());
  // A finished playback leaves the position where it began.
  EXPECT_EQ(stream.GetFrameOffset(), c.startFrame);
  EXPECT_EQ(stream.IsPlaying(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayedDataTest,
    ::testing::Values(PlayCase{"FullAndShortBuffer", 40000, 44100, 16, 2, 0},
                      PlayCase{"FromFrame1000", 40000, 44100, 16, 2, 1000},
                      PlayCase{"ManyBuffers8BitMono", 300001, 8000, 8, 1, 0},
                      PlayCase{"ExactlyEightBuffers", 8 * 32768, 22050, 16, 1,
                               0},
                      PlayCase{"Empty", 0, 44100, 16, 2, 0},
                      // 32768 is no multiple of 3- and 6-byte frames.
                      PlayCase{"Packed24BitStereo", 6 * 50000, 48000, 24, 2, 7},
                      PlayCase{"Packed24BitMono", 3 * 100000, 8000, 24, 1, 0},
                      PlayCase{"StartAtTheEnd", 4000, 44100, 16, 2, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The ring's buffers: 32768 bytes (whole frames) up to the byte rate of
// 48 kHz 16-bit stereo, about 170 ms of whole frames above it up to
// 131072 bytes (4 x 32768), for a file
// opened or created alike; played, every byte of such a ring reaches the
// device in order.
struct RingCase {
  std::uint32_t rate;
  std::uint16_t bits, channels;
  std::uint32_t bufferBytes;
};

TEST_F(PlaybackTest, BuffersHoldAbout170MsAboveThe48kHzStereoByteRate) {
  const RingCase cases[] = {
      {8000, 8, 1, 32768},
      {44100, 16, 2, 32768},
      {48000, 16, 2, 32768},
      {22050, 24, 2, 32766},     // 32768 in 6-byte frames
      {44100, 24, 2, 7527 * 6},  // 7526.4 frames, rounded up
      {48000, 24, 2, 8192 * 6},
      {96000, 16, 2, 16384 * 4},
      {192000, 16, 2, 32768 * 4},
      {192000, 24, 2, 21845 * 6},
      {192000, 24, 8, 5461 * 24},         // bounded; 32768 bytes would be 7 ms
      {176400, 24, 6, 7281 * 18},         // bounded, whole frames
      {4000000000u, 32, 32, 1024 * 128},  // a claim no device plays
  };
  Configure(Pacing::Unpaced);
  for (const RingCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) +
                 " bit " + std::to_string(c.channels) + " ch");
    const std::size_t frame = (c.bits / 8u) * c.channels;
    ProbeStream opened, created;
    ASSERT_EQ(opened.Open(dir.Wav("r.wav", Pattern(3 * frame), c.rate, c.bits,
                                  c.channels)
                              .c_str()),
              0);
    ASSERT_EQ(
        created.Create(dir.File("c.wav").c_str(), c.rate, c.bits, c.channels),
        0);
    for (ProbeStream* stream : {&opened, &created})
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(stream->Impl().headers[i].dwBufferLength, c.bufferBytes) << i;
        EXPECT_EQ(stream->Impl().headers[i].dwBufferLength % frame, 0u);
      }
  }

  // Ten and a half buffers at 192 kHz, 24-bit, 8 channels.
  const std::size_t bytes = 10 * 131064 + 65520;
  const Bytes data = Pattern(bytes);
  ProbeStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", data, 192000, 24, 8).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  EXPECT_EQ(Played(), data);
  EXPECT_EQ(stream.Impl().headers[2].dwBufferLength, 65520u);
}

// The lengths the worker gave the ring's headers are what went to the device.
TEST_F(PlaybackTest, BuffersAreFullThenShortThenEmpty) {
  Configure(Pacing::Unpaced);
  ProbeStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", Pattern(40000)).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  const WAVEHDR* headers = stream.Impl().headers;
  EXPECT_EQ(headers[0].dwBufferLength, 32768u);
  EXPECT_EQ(headers[1].dwBufferLength, 7232u);
  EXPECT_EQ(headers[2].dwBufferLength, 0u);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(headers[i].dwBufferLength, 32768u) << i;
  EXPECT_EQ(Played().size(), 40000u);
}

TEST_F(PlaybackTest, PlayAgainAfterTheEndStartsFromTheSameFrame) {
  Configure(Pacing::Unpaced);
  const Bytes data = Pattern(20000);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", data).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.SetFrameOffset(1000), 0);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(stream.Play(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == round; }));
  }
  Bytes expected;
  for (int round = 0; round < 3; ++round)
    expected.insert(expected.end(), data.begin() + 4000, data.end());
  EXPECT_EQ(Played(), expected);
}

// Looped data of 10000 bytes: every byte the device gets is the data
// repeated from its start, across buffer boundaries and wraps alike.
TEST_F(PlaybackTest, LoopedPlaybackWrapsSeamlesslyAndNeverEnds) {
  // The manual clock bounds what is played (an unpaced loop never stops).
  Configure(Pacing::ManualClock);
  const Bytes data = Pattern(10000);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", data).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.PlayLooped(), 0);
  const std::size_t frames = 20 * 8192;  // 20 buffers of 16-bit stereo
  vt::AdvanceVirtualClock(frames);
  ASSERT_TRUE(Settle([] { return Played().size() == 4 * frames; }));
  EXPECT_EQ(stream.IsPlaying(), 1);
  ASSERT_EQ(stream.Stop(), 0);
  const Bytes played = Played();
  ASSERT_EQ(played.size(), 4 * frames);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < played.size(); ++i)
    mismatches += played[i] != data[i % data.size()];
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(events.Ends(), 0);
}

// Data that ends in a partial frame: the device plays the whole frames and
// the playback still ends by itself, however many buffers it took.
TEST_F(PlaybackTest, PartialLastFrameStillEndsThePlayback) {
  for (const std::size_t size : {std::size_t{300001}, std::size_t{300002}}) {
    SCOPED_TRACE(size);
    vt::ResetVirtualDevice();
    events.Clear();
    Configure(Pacing::Unpaced);
    const Bytes data = Pattern(size);
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(dir.Wav("p.wav", data).c_str()), 0);
    Register(stream);
    ASSERT_EQ(stream.Play(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
    EXPECT_TRUE(events.Errors().empty());
    EXPECT_EQ(Played(), Bytes(data.begin(), data.end() - size % 4));
  }
}

// Looped 24-bit stereo: frames never straddle the wrap or a buffer boundary,
// so the device gets the data repeated, frame for frame.
TEST_F(PlaybackTest, LoopedPacked24BitStaysFrameAligned) {
  Configure(Pacing::ManualClock);
  const Bytes data = Pattern(6 * 1001 + 4);  // ends in a partial frame
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", data, 48000, 24, 2).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.PlayLooped(), 0);
  const std::size_t frames = 60000;
  vt::AdvanceVirtualClock(frames);
  ASSERT_TRUE(Settle([] { return Played().size() == 6 * frames; }));
  ASSERT_EQ(stream.Stop(), 0);
  const Bytes played = Played();
  ASSERT_EQ(played.size(), 6 * frames);
  const std::size_t whole = 6 * 1001;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < played.size(); ++i)
    mismatches += played[i] != data[i % whole];
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(events.Errors().empty());
}

// A looped file without data cannot fill a buffer: the playback ends as at
// the end of the data instead of spinning, and a stop still works.
TEST_F(PlaybackTest, LoopedPlaybackOfNoDataEnds) {
  Configure(Pacing::Unpaced);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", {}).c_str()), 0);
  Register(stream);
  ASSERT_EQ(stream.PlayLooped(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  EXPECT_EQ(stream.IsPlaying(), 0);
  EXPECT_TRUE(Played().empty());
}

TEST_F(PlaybackTest, StartFailuresReportTheirCodeAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    VEKAudioResult code;
  };
  const Case cases[] = {
      {"format refused",
       [] {
         vt::VirtualDeviceConfig config;
         config.refuseAllFormats = true;
         vt::ConfigureVirtualDevice(config);
       },
       9},
      {"open fails",
       [] {
         vt::VirtualDeviceConfig config;
         config.failOpen = true;
         vt::ConfigureVirtualDevice(config);
       },
       10},
      {"no worker thread",
       [] { vt::InjectFault(vt::FileFault::ThreadCreate, 1); }, 10},
      {"no semaphore",
       [] { vt::InjectFault(vt::FileFault::SemaphoreCreate, 1); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ResetVirtualDevice();
    vt::ClearFaults();
    events.Clear();
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(dir.Wav("a.wav", Pattern(40000)).c_str()), 0);
    const unsigned handles = vt::LiveHandleCount();
    c.arm();
    EXPECT_EQ(stream.Play(), c.code);
    EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{c.code});
    EXPECT_EQ(stream.IsPlaying(), 0);
    EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
    EXPECT_EQ(vt::LiveHandleCount(), handles);
    vt::ClearFaults();
    // The stream is still usable.
    vt::ResetVirtualDevice();
    Configure(Pacing::Unpaced);
    stream.NotifyEndOfPlayback(&Events::OnEnd, &events);
    ASSERT_EQ(stream.Play(), 0);
    EXPECT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  }
}

// A read error in the middle: 14 on the worker's thread, the device closed,
// no position report and no end notification.
TEST_F(PlaybackTest, ReadFailureMidPlaybackReports14OnTheWorker) {
  Configure(Pacing::Unpaced);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", Pattern(400000)).c_str()), 0);
  Register(stream);
  // Counted from here: the first two buffers read, the third read fails.
  vt::InjectFault(vt::FileFault::MmioRead, 3);
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  ASSERT_TRUE(Eventually([&] { return stream.IsPlaying() == 0; }));
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.errors, std::vector<VEKAudioResult>{14});
    EXPECT_NE(events.errorThreads[0], std::this_thread::get_id());
  }
  // What was read before the failure, in order; the reset may drop what the
  // device had not started yet.
  const Bytes played = Played();
  const Bytes data = Pattern(400000);
  EXPECT_LE(played.size(), 2u * 32768);
  EXPECT_EQ(played.size() % 32768, 0u);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), data.begin()));
  EXPECT_TRUE(events.Reports().empty());
  EXPECT_EQ(events.Ends(), 0);
}

// A device that fails mid-stream hands every buffer back unplayed: the
// worker ends with 20 instead of refilling them for ever (looped) or
// announcing an end that was never heard, however few buffers the data
// fills. A device that failed only after playing everything has played a
// normal end. 16-bit stereo: one buffer holds 32768 bytes, the ring 262144.
TEST_F(PlaybackTest, DeviceFailureEndsThePlaybackWith20) {
  struct Case {
    const char* name;
    bool looped;
    std::size_t dataBytes;
    std::uint64_t failAfter;
  };
  const Case cases[] = {
      {"below one buffer, early", false, 16000, 4000},
      {"below one buffer, in the last frame", false, 16000, 15996},
      {"below one buffer, after all played", false, 16000, 16000},
      {"below the ring, early", false, 100000, 4000},
      {"below the ring, at a buffer's end", false, 100000, 32768},
      {"below the ring, late", false, 100000, 99000},
      {"below the ring, after all played", false, 100000, 100000},
      {"a full ring, late", false, 262144, 262000},
      {"above the ring, early", false, 2000000, 4000},
      {"above the ring, late", false, 2000000, 1990000},
      {"above the ring, after all played", false, 2000000, 2000000},
      {"looped short data", true, 10000, 300000},
      {"looped, early", true, 10000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ResetVirtualDevice();
    events.Clear();
    vt::VirtualDeviceConfig config;
    config.pacing = Pacing::Unpaced;
    config.failAfterBytes = c.failAfter;
    vt::ConfigureVirtualDevice(config);
    VEKMMediaAudioStream stream;
    ASSERT_EQ(stream.Open(dir.Wav("a.wav", Pattern(c.dataBytes)).c_str()), 0);
    Register(stream);
    ASSERT_EQ(c.looped ? stream.PlayLooped() : stream.Play(), 0);
    ASSERT_TRUE(events.WaitFor(
        [&] { return !events.errors.empty() || events.ends > 0; }));
    ASSERT_TRUE(Eventually([&] { return stream.IsPlaying() == 0; }));
    const bool failed = c.failAfter < c.dataBytes || c.looped;
    if (failed) {
      EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{20});
      EXPECT_EQ(events.Ends(), 0);
    } else {
      EXPECT_TRUE(events.Errors().empty());
      EXPECT_EQ(events.Ends(), 1);
    }
    EXPECT_EQ(Played().size(), c.failAfter);
  }
}

TEST_F(PlaybackTest, EndCallbackMayDeleteTheStream) {
  Configure(Pacing::Unpaced);
  auto* stream = new VEKMMediaAudioStream;
  ASSERT_EQ(stream->Open(dir.Wav("a.wav", Pattern(70000)).c_str()), 0);
  Register(*stream);
  events.onEnd = [&] {
    stream->Close();
    delete stream;
    stream = nullptr;
  };
  ASSERT_EQ(stream->Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(Played().size(), 70000u);
}

// Close or destruction on another thread while the finished worker is in
// its end callback waits for the worker to leave the object.
TEST_F(PlaybackTest, CloseOrDeleteDuringTheEndCallbackWaitsForTheWorker) {
  Configure(Pacing::Unpaced);
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "delete" : "Close");
    events.Clear();
    auto* stream = new VEKMMediaAudioStream;
    ASSERT_EQ(stream->Open(dir.Wav("a.wav", Pattern(5000)).c_str()), 0);
    Register(*stream);
    std::atomic<bool> inCallback{false}, callbackDone{false};
    events.onEnd = [&] {
      inCallback = true;
      // Long enough that a Close that did not wait would return first.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      callbackDone = true;
    };
    ASSERT_EQ(stream->Play(), 0);
    ASSERT_TRUE(Eventually([&] { return inCallback.load(); }));
    if (destroy) {
      delete stream;
    } else {
      EXPECT_EQ(stream->Close(), 0);
      delete stream;
    }
    EXPECT_TRUE(callbackDone);
  }
}

// Play while playing restarts at the frame where the running playback
// began; Play while recording finishes the recording first.
TEST_F(PlaybackTest, PlayWhilePlayingOrRecordingRestartsAtTheStartFrame) {
  Configure(Pacing::ManualClock);
  const Bytes data = Pattern(8 * 4 * 44100);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", data).c_str()), 0);
  ASSERT_EQ(stream.SetFrameOffset(500), 0);
  ASSERT_EQ(stream.Play(), 0);
  vt::AdvanceVirtualClock(3000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 3500; }));
  ASSERT_EQ(stream.Play(), 0);
  EXPECT_EQ(stream.GetFrameOffset(), 500u);
  ASSERT_EQ(stream.Record(), 0);
  EXPECT_EQ(stream.IsRecording(), 1);
  vt::AdvanceVirtualClock(1000);
  ASSERT_TRUE(Settle([&] { return stream.GetFrameOffset() == 1500; }));
  ASSERT_EQ(stream.Play(), 0);
  EXPECT_EQ(stream.IsPlaying(), 1);
  EXPECT_EQ(stream.GetFrameOffset(), 500u);
  // The recording replaced the data after frame 500 and ended there.
  EXPECT_EQ(stream.GetFrameLength(), 1500u);
  ASSERT_EQ(stream.Stop(), 0);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// A looped playback of a few bytes on a device that hands every buffer back
// at once (the virtual device unpaced, ALSA's null PCM) keeps the buffer
// semaphore signalled for ever: the stop signal must still get through, for
// every operation that ends the worker. Each returns in well under a
// millisecond; a stop signal that loses to the semaphore has been seen to
// take seconds, so the 40 operations share one 10 s bound.
TEST_F(PlaybackTest, LoopedShortDataStopsPromptlyOnAnUnpacedDevice) {
  enum class Op { Stop, Pause, Seek, Close };
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 40; ++i) {
    const bool alsa = i % 2 == 1;
    const Op op = static_cast<Op>(i / 2 % 4);
    SCOPED_TRACE(std::string(alsa ? "null " : "virtual ") +
                 std::to_string(static_cast<int>(op)));
    vt::VirtualDeviceConfig config;
    config.pacing = Pacing::Unpaced;
    config.keepPlayedBytes = false;
    vt::ConfigureVirtualDevice(config);
    if (alsa) setenv("VEK_ALSA_PCM", "null", 1);
    vt::SelectWaveBackend(alsa ? "alsa" : "virtual");
    ProbeStream stream;
    // 14 bytes of 16-bit stereo: three frames and half of one.
    ASSERT_EQ(stream.Open(dir.Wav("short.wav", Pattern(14)).c_str()), 0);
    ASSERT_EQ(stream.PlayLooped(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(stream.IsPlaying(), 1);

    std::atomic<bool> returned{false};
    VEKAudioResult code = -1;
    std::thread caller([&] {
      switch (op) {
        case Op::Stop:
          code = stream.Stop();
          break;
        case Op::Pause:
          code = stream.Pause();
          break;
        case Op::Seek:
          code = stream.SetFrameOffset(1);
          break;
        case Op::Close:
          code = stream.Close();
          break;
      }
      returned = true;
    });
    if (!Eventually([&] { return returned.load(); },
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()))) {
      std::fprintf(stderr, "the operations did not return within 10 s\n");
      std::_Exit(1);
    }
    caller.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stream.IsPlaying(), op == Op::Seek ? 1 : 0);
    EXPECT_EQ(stream.Impl().playbackPaused.load(), op == Op::Pause ? 1 : 0);
    EXPECT_EQ(stream.Close(), 0);
    vt::SelectWaveBackend("virtual");
    unsetenv("VEK_ALSA_PCM");
  }
}

// Looping a few bytes costs a couple of file reads per buffer, not one per
// repeat of the data: with the 60th read failing, many buffers have played,
// each the whole frames of the data repeated.
TEST_F(PlaybackTest, LoopedShortDataIsNotReadAgainForEveryRepeat) {
  Configure(Pacing::Unpaced);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("short.wav", Pattern(14)).c_str()), 0);
  vt::InjectFault(vt::FileFault::MmioRead, 60);
  ASSERT_EQ(stream.PlayLooped(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  ASSERT_TRUE(Eventually([&] { return stream.IsPlaying() == 0; }));
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{14});
  const Bytes played = Played();
  EXPECT_GE(played.size(), 16u * 32768);
  const Bytes data = Pattern(14);
  for (std::size_t i = 0; i < played.size(); ++i)
    if (played[i] != data[i % 12]) {
      ADD_FAILURE() << "byte " << i << " is not the data repeated";
      break;
    }
}

// A seek that fails at the start of a playback leaves nothing playing and
// says so, rather than playing from wherever the file happened to be.
TEST_F(PlaybackTest, FailedSeekAtTheStartRefusesToPlay) {
  Configure(Pacing::ManualClock);
  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(dir.Wav("a.wav", Pattern(100000)).c_str()), 0);
  ASSERT_EQ(stream.SetFrameOffset(5000), 0);
  vt::InjectFault(vt::FileFault::MmioSeek, 1);
  EXPECT_EQ(stream.Play(), 14);
  EXPECT_EQ(stream.IsPlaying(), 0);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{14});
  EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
  // The next start, with the file back, plays from the frame asked for.
  ASSERT_EQ(stream.Play(), 0);
  vt::AdvanceVirtualClock(100);
  ASSERT_TRUE(Settle([] { return vt::VirtualPlayedBytes().size() == 400; }));
  const Bytes data = Pattern(100000);
  EXPECT_EQ(Played(), Bytes(data.begin() + 20000, data.begin() + 20400));
  EXPECT_EQ(stream.Stop(), 0);
}

// A file of 32-bit float samples goes to the device as float (format tag
// 3), byte for byte; the device's input takes no float, so recording into
// such a file is refused as a format the device does not take.
TEST_F(PlaybackTest, FloatFilePlaysAsFloatAndIsNotRecordedInto) {
  std::vector<WAVEFORMATEX> asked;
  std::mutex askedMutex;
  vt::VirtualDeviceConfig config;
  config.pacing = Pacing::Unpaced;
  config.acceptFormat = [&](const WAVEFORMATEX& f) {
    std::lock_guard<std::mutex> lock(askedMutex);
    asked.push_back(f);
    return true;
  };
  vt::ConfigureVirtualDevice(config);
  const Bytes data = Pattern(8 * 5000);
  std::string image = WavBytes(data, 48000, 32, 2);
  image[20] = 3;  // IEEE float
  const std::string path = dir.File("float.wav");
  std::ofstream(path, std::ios::binary) << image;

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(path.c_str()), 0);
  EXPECT_EQ(stream.GetFormatTag(), 3);
  EXPECT_EQ(stream.GetFrameLength(), 5000u);
  Register(stream);
  events.Clear();
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
  EXPECT_EQ(Played(), data);
  {
    std::lock_guard<std::mutex> lock(askedMutex);
    ASSERT_FALSE(asked.empty());
    for (const WAVEFORMATEX& f : asked) {
      EXPECT_EQ(f.wFormatTag, 3);
      EXPECT_EQ(f.wBitsPerSample, 32);
      EXPECT_EQ(f.nBlockAlign, 8);
    }
  }
  EXPECT_EQ(stream.Record(), 9);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{9});
  ASSERT_EQ(stream.Close(), 0);
  EXPECT_EQ(ReadWav(path).data, data);
  // A stream made by Create records integer PCM.
  ASSERT_EQ(stream.Create(dir.File("new.wav").c_str(), 8000, 16, 1), 0);
  EXPECT_EQ(stream.GetFormatTag(), 1);
}

}  // namespace
}  // namespace enginetest
