// Random transport and notification calls on several streams while their
// workers, the device callbacks and the timers run (meant for the
// ThreadSanitizer build as much as for the plain one). After every call the
// invariants of the stream must hold.
#include <random>

#include "EngineTestSupport.h"

namespace enginetest {
namespace {

class StressTest : public EngineTest {};

void NoCursor(double, std::uint32_t, void*) {}
void NoEnd(void*) {}

TEST_F(StressTest, RandomCallsKeepTheInvariants) {
  // Real time at 8 kHz, 8-bit mono: a file of 2400 bytes plays in 0.3 s, so
  // playbacks also finish by themselves in the middle of the calls.
  Configure(Pacing::RealTime);
  const std::string path[] = {dir.Wav("a.wav", Pattern(2400, 1), 8000, 8, 1),
                              dir.Wav("b.wav", Pattern(40000, 2), 8000, 8, 1),
                              dir.Wav("c.wav", Pattern(0), 8000, 8, 1)};
  constexpr int kStreams = 3;
  ProbeStream streams[kStreams];
  for (int i = 0; i < kStreams; ++i)
    ASSERT_EQ(streams[i].Open(path[i].c_str()), 0);
  std::mt19937 random(12345);
  const int rounds = 1500;
  for (int round = 0; round < rounds; ++round) {
    ProbeStream& s = streams[random() % kStreams];
    VEKMMediaAudioStreamImpl& impl = s.Impl();
    const int op = static_cast<int>(random() % 14);
    const bool hadFile = impl.wavFile != nullptr;
    VEKAudioResult code = 0;
    std::vector<VEKAudioResult> allowed;
    switch (op) {
      case 0:
        code = s.Play();
        allowed = {0};
        break;
      case 1:
        code = s.PlayLooped();
        allowed = {0};
        break;
      case 2:
        code = s.Record();
        allowed = {0};
        break;
      case 3:
        code = s.Pause();
        allowed = {0, 12};
        break;
      case 4:
        code = s.Resume();
        allowed = {0, 13};
        break;
      case 5:
        code = s.Stop();
        allowed = {0};
        break;
      case 6: {
        const std::uint32_t length = s.GetFrameLength();
        code = s.SetFrameOffset(
            static_cast<std::uint32_t>(random() % (length + 2)));
        allowed = {0, 1, 8, 12};
        break;
      }
      case 7:
        code = s.NotifyCursorPosition(random() % 5, &NoCursor, nullptr);
        break;
      case 8:
        code = s.RemoveCursorPositionNotification();
        break;
      case 9:
        code = s.NotifyEndOfPlayback(&NoEnd, nullptr);
        break;
      case 10:
        code = s.RemoveEndOfPlaybackNotification();
        break;
      case 11:
        s.GetFrameOffset();
        s.GetTimeLength();
        break;
      case 12:
        code = s.Close();
        break;
      default:
        code = s.Open(path[&s - streams].c_str());
        break;
    }
    SCOPED_TRACE("round " + std::to_string(round) + " op " +
                 std::to_string(op));
    if (op <= 6 && !hadFile) allowed = {11};
    if (!allowed.empty()) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), code), allowed.end())
          << code;
    } else {
      EXPECT_EQ(code, 0);
    }
    // The file, the ring and the stop event exist together.
    const bool file = impl.wavFile != nullptr;
    EXPECT_EQ(impl.headers != nullptr, file);
    EXPECT_EQ(impl.stopEvent != nullptr, file);
    // At most one worker, and a worker only with a file.
    EXPECT_LE(s.IsPlaying() + s.IsRecording(), 1);
    if (!file) {
      EXPECT_EQ(s.IsPlaying() + s.IsRecording() + s.IsPaused(), 0);
    }
    if (code == 0 && hadFile) {
      if (op == 3) {
        EXPECT_EQ(s.IsPaused(), 1);
      }
      if (op == 3 || op == 5) {
        EXPECT_EQ(s.IsPlaying() + s.IsRecording(), 0);
      }
      if (op == 0 || op == 1) {
        EXPECT_EQ(impl.playbackPaused.load(), 0);
      }
      if (op == 2) {
        EXPECT_EQ(impl.recordPaused.load(), 0);
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  for (auto& s : streams) EXPECT_EQ(s.Close(), 0);
  EXPECT_TRUE(events.Errors().empty());
}

}  // namespace
}  // namespace enginetest
