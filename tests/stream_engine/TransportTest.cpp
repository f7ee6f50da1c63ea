// Transport calls in every state, the position rules and the notifications.
#include <cmath>

#include "EngineTestSupport.h"

namespace enginetest {
namespace {

enum class State {
  NoFile,
  Idle,
  Playing,
  Recording,
  PausedPlayback,
  PausedRecording
};
const char* Name(State s) {
  static const char* names[] = {"no file",         "idle",
                                "playing",         "recording",
                                "paused playback", "paused recording"};
  return names[static_cast<int>(s)];
}

// What a test can see of a stream's state.
struct Seen {
  int playing, recording, playbackPaused, recordPaused;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{playing " << s.playing << ", recording " << s.recording
             << ", playbackPaused " << s.playbackPaused << ", recordPaused "
             << s.recordPaused << "}";
}
constexpr Seen kIdle{0, 0, 0, 0}, kPlaying{1, 0, 0, 0}, kRecording{0, 1, 0, 0},
    kPausedPlayback{0, 0, 1, 0}, kPausedRecording{0, 0, 0, 1};

class TransportTest : public EngineTest {
 protected:
  static constexpr std::uint32_t kFrames = 100000;  // 16-bit stereo

  void SetUp() override {
    EngineTest::SetUp();
    vt::VirtualDeviceConfig config;
    config.pacing = Pacing::ManualClock;
    vt::ConfigureVirtualDevice(config);
    path = dir.Wav("t.wav", Pattern(kFrames * 4));
  }
  Seen Look(ProbeStream& s) {
    return {s.IsPlaying(), s.IsRecording(), s.Impl().playbackPaused.load(),
            s.Impl().recordPaused.load()};
  }
  // Brings a stream into a state; the start frame is 2000 where it matters.
  void Enter(ProbeStream& s, State state) {
    if (state == State::NoFile) return;
    ASSERT_EQ(s.Open(path.c_str()), 0);
    ASSERT_EQ(s.SetFrameOffset(2000), 0);
    switch (state) {
      case State::Playing:
        ASSERT_EQ(s.Play(), 0);
        break;
      case State::Recording:
        ASSERT_EQ(s.Record(), 0);
        break;
      case State::PausedPlayback:
        ASSERT_EQ(s.Play(), 0);
        ASSERT_EQ(s.Pause(), 0);
        break;
      case State::PausedRecording:
        ASSERT_EQ(s.Record(), 0);
        ASSERT_EQ(s.Pause(), 0);
        break;
      default:
        break;
    }
  }
  std::string path;
};

struct Expect {
  VEKAudioResult code;
  Seen after;  // for failures: the state before, unchanged
};
struct OpRow {
  const char* name;
  std::function<VEKAudioResult(VEKMMediaAudioStream&)> call;
  const Expect* in;  // 6 entries, by State
};

// Every transport call in every state: the code the tables give, the state
// it leads to, and for every failure nothing changed.
TEST_F(TransportTest, EveryCallInEveryState) {
  const Seen kPlayingRecordPaused{1, 0, 0, 1},
      kRecordingPlaybackPaused{0, 1, 1, 0};
  // clang-format off
  //                       no file      idle           playing             recording           paused playback             paused recording
  const Expect play[] =   {{11, kIdle}, {0, kPlaying}, {0, kPlaying},      {0, kPlaying},      {0, kPlaying},              {0, kPlayingRecordPaused}};
  const Expect record[] = {{11, kIdle}, {0, kRecording}, {0, kRecording},  {0, kRecording},    {0, kRecordingPlaybackPaused}, {0, kRecording}};
  const Expect pause[] =  {{11, kIdle}, {12, kIdle},   {0, kPausedPlayback}, {0, kPausedRecording}, {12, kPausedPlayback},  {12, kPausedRecording}};
  const Expect resume[] = {{11, kIdle}, {13, kIdle},   {13, kPlaying},     {13, kRecording},   {0, kPlaying},              {0, kRecording}};
  const Expect stop[] =   {{11, kIdle}, {0, kIdle},    {0, kIdle},         {0, kIdle},         {0, kIdle},                 {0, kIdle}};
  const Expect seek[] =   {{11, kIdle}, {0, kIdle},    {0, kPlaying},      {1, kRecording},    {0, kPausedPlayback},       {0, kPausedRecording}};
  const Expect beyond[] = {{11, kIdle}, {8, kIdle},    {8, kPlaying},      {1, kRecording},    {8, kPausedPlayback},       {8, kPausedRecording}};
  // clang-format on
  const OpRow rows[] = {
      {"Play", [](auto& s) { return s.Play(); }, play},
      {"PlayLooped", [](auto& s) { return s.PlayLooped(); }, play},
      {"Record", [](auto& s) { return s.Record(); }, record},
      {"Pause", [](auto& s) { return s.Pause(); }, pause},
      {"Resume", [](auto& s) { return s.Resume(); }, resume},
      {"Stop", [](auto& s) { return s.Stop(); }, stop},
      {"SetFrameOffset(3000)", [](auto& s) { return s.SetFrameOffset(3000); },
       seek},
      {"SetFrameOffset(length + 1)",
       [](auto& s) { return s.SetFrameOffset(kFrames + 1); }, beyond},
      {"SetTimeOffset(3000 frames)",
       [](auto& s) { return s.SetTimeOffset(3000 / 44100.0 + 1e-9); }, seek},
      {"SetTimeOffset(-1)", [](auto& s) { return s.SetTimeOffset(-1.0); },
       beyond},
  };
  for (const OpRow& row : rows) {
    for (int st = 0; st < 6; ++st) {
      const State state = static_cast<State>(st);
      SCOPED_TRACE(std::string(row.name) + " in " + Name(state));
      ProbeStream s;
      Enter(s, state);
      const Seen before = Look(s);
      const std::uint32_t offsetBefore = s.Impl().frameOffset.load();
      const std::uint32_t lengthBefore = s.GetFrameLength();
      events.Clear();
      EXPECT_EQ(row.call(s), row.in[st].code);
      EXPECT_EQ(Look(s), row.in[st].after);
      EXPECT_TRUE(events.Errors().empty());
      if (row.in[st].code != 0) {
        EXPECT_EQ(Look(s), before);
        EXPECT_EQ(s.Impl().frameOffset.load(), offsetBefore);
        EXPECT_EQ(s.GetFrameLength(), lengthBefore);
      }
      ASSERT_EQ(s.Close(), 0);
    }
  }
}

TEST_F(TransportTest, LoopedPositionIsModuloTheLength) {
  // 8-bit mono: the whole queue is 262144 frames, so the clock can run far.
  const std::string looped = dir.Wav("l.wav", Pattern(44100), 44100, 8, 1);
  VEKMMediaAudioStream s;
  ASSERT_EQ(s.Open(looped.c_str()), 0);
  ASSERT_EQ(s.PlayLooped(), 0);
  const std::pair<std::uint32_t, std::uint32_t> steps[] = {
      {22050, 22050}, {22050, 44100}, {1, 1}, {22049, 22050}, {44100, 22050}};
  for (auto [advance, expected] : steps) {
    vt::AdvanceVirtualClock(advance);
    EXPECT_TRUE(Settle([&] { return s.GetFrameOffset() == expected; }))
        << "expected " << expected << ", got " << s.GetFrameOffset();
  }
  ASSERT_EQ(s.Stop(), 0);
}

TEST_F(TransportTest, PauseResumeStopAndSeekMoveThePositionAsDocumented) {
  ProbeStream s;
  ASSERT_EQ(s.Open(path.c_str()), 0);
  ASSERT_EQ(s.NotifyCursorPosition(100000, &Events::OnCursor, &events), 0);
  auto lastReport = [&] {
    const auto r = events.Reports();
    return r.empty() ? ~0u : r.back().frames;
  };

  ASSERT_EQ(s.SetFrameOffset(1000), 0);
  EXPECT_EQ(lastReport(), 1000u);
  ASSERT_EQ(s.Play(), 0);
  vt::AdvanceVirtualClock(5000);
  ASSERT_TRUE(Settle([&] { return s.GetFrameOffset() == 6000; }));
  // Stop while playing: back to the frame where the playback began.
  ASSERT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.GetFrameOffset(), 1000u);
  EXPECT_EQ(lastReport(), 1000u);

  ASSERT_EQ(s.Play(), 0);
  vt::AdvanceVirtualClock(3000);
  ASSERT_TRUE(Settle([&] { return s.GetFrameOffset() == 4000; }));
  ASSERT_EQ(s.Pause(), 0);
  EXPECT_EQ(s.GetFrameOffset(), 4000u);
  EXPECT_EQ(lastReport(), 4000u);
  EXPECT_EQ(s.IsPaused(), 1);
  // A seek while paused stores the frame, reports it and keeps the pause.
  ASSERT_EQ(s.SetFrameOffset(7000), 0);
  EXPECT_EQ(lastReport(), 7000u);
  EXPECT_EQ(s.IsPaused(), 1);
  ASSERT_EQ(s.Resume(), 0);
  vt::AdvanceVirtualClock(10);
  ASSERT_TRUE(Settle([&] { return s.GetFrameOffset() == 7010; }));
  // A seek while playing: report at the pause, restart, report the frame.
  events.Clear();
  ASSERT_EQ(s.SetFrameOffset(500), 0);
  EXPECT_EQ(s.IsPlaying(), 1);
  const auto reports = events.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].frames, 7010u);
  EXPECT_EQ(reports[1].frames, 500u);
  ASSERT_EQ(s.Pause(), 0);
  // Stop while paused: the pause ends, position 0, reported as 0 and 0.0.
  ASSERT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.IsPaused(), 0);
  EXPECT_EQ(s.GetFrameOffset(), 0u);
  EXPECT_EQ(events.Reports().back().frames, 0u);
  EXPECT_EQ(events.Reports().back().seconds, 0.0);
  // The device got the data from each start frame on, without repeats.
  const Bytes data = Pattern(kFrames * 4);
  Bytes expected(data.begin() + 4000, data.begin() + 24000);  // 1000..6000
  expected.insert(expected.end(), data.begin() + 4000,
                  data.begin() + 16000);  // 1000..4000
  expected.insert(expected.end(), data.begin() + 28000,
                  data.begin() + 28040);  // 7000..7010
  const Bytes played = Played();
  EXPECT_EQ(played, expected);
}

TEST_F(TransportTest, TimeOffsetConvertsAndRejectsFramesOutOfRange) {
  VEKMMediaAudioStream s;
  ASSERT_EQ(
      s.Open(dir.Wav("long.wav", Bytes(44100 * 2 * 4), 44100, 16, 2).c_str()),
      0);
  EXPECT_EQ(s.SetTimeOffset(1.5), 0);
  EXPECT_EQ(s.GetFrameOffset(), 66150u);
  // Out of the frame range never wraps to an unrelated frame.
  for (double bad : {-1.0, -97000.0, 97400.0, 1e300, std::nan(""),
                     static_cast<double>(INFINITY)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(s.SetTimeOffset(bad), 8);
    EXPECT_EQ(s.GetFrameOffset(), 66150u);
  }
  EXPECT_EQ(s.SetTimeOffset(-0.00001), 0);
  EXPECT_EQ(s.GetFrameOffset(), 0u);
}

TEST_F(TransportTest, CursorNotificationRegistrationAndRemoval) {
  ProbeStream s;
  // Registered before Open: survives Open, Close and another Open.
  ASSERT_EQ(s.NotifyCursorPosition(0, &Events::OnCursor, &events), 0);
  EXPECT_EQ(s.Impl().cursorPeriod.load(), 1u);
  EXPECT_EQ(s.Impl().timerId.load(), 0u);  // no worker yet, no timer
  ASSERT_EQ(s.Open(path.c_str()), 0);
  ASSERT_EQ(s.Close(), 0);
  ASSERT_EQ(s.Open(path.c_str()), 0);
  ASSERT_EQ(s.Play(), 0);
  vt::AdvanceVirtualClock(4410);
  // Reports come from the timer's thread, every millisecond.
  ASSERT_TRUE(Settle([&] {
    const auto reports = events.Reports();
    return reports.size() >= 5 && reports.back().frames == 4410;
  }));
  EXPECT_NE(events.Reports().back().thread, std::this_thread::get_id());
  ASSERT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.Impl().timerId.load(), 0u);

  // Removed: no timer report, no report from Stop either.
  ASSERT_EQ(s.RemoveCursorPositionNotification(), 0);
  events.Clear();
  ASSERT_EQ(s.Play(), 0);
  EXPECT_EQ(s.Impl().timerId.load(), 0u);
  ASSERT_EQ(s.Stop(), 0);
  EXPECT_TRUE(events.Reports().empty());

  // Registered while playing: the timer starts at once.
  ASSERT_EQ(s.Play(), 0);
  ASSERT_EQ(s.NotifyCursorPosition(5, &Events::OnCursor, &events), 0);
  EXPECT_NE(s.Impl().timerId.load(), 0u);
  EXPECT_TRUE(events.WaitFor([&] { return !events.reports.empty(); }));
  ASSERT_EQ(s.Stop(), 0);
}

TEST_F(TransportTest, RemovedEndNotificationIsNotCalled) {
  vt::VirtualDeviceConfig config;
  config.pacing = Pacing::Unpaced;
  vt::ConfigureVirtualDevice(config);
  VEKMMediaAudioStream s;
  ASSERT_EQ(s.Open(path.c_str()), 0);
  ASSERT_EQ(s.NotifyEndOfPlayback(&Events::OnEnd, &events), 0);
  ASSERT_EQ(s.RemoveEndOfPlaybackNotification(), 0);
  ASSERT_EQ(s.NotifyCursorPosition(100000, &Events::OnCursor, &events), 0);
  ASSERT_EQ(s.Play(), 0);
  // The end is seen by the final report; no end notification follows.
  ASSERT_TRUE(events.WaitFor([&] { return !events.reports.empty(); }));
  ASSERT_TRUE(Eventually([&] { return s.IsPlaying() == 0; }));
  EXPECT_EQ(events.Ends(), 0);
}

// The periodic report never runs after the stream is gone, whichever way it
// goes (destroyed while playing, while recording, or after a removal).
TEST_F(TransportTest, NoTimerReportOutlivesTheStream) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    events.Clear();
    auto* s = new VEKMMediaAudioStream;
    ASSERT_EQ(s->Open(path.c_str()), 0);
    ASSERT_EQ(s->NotifyCursorPosition(1, &Events::OnCursor, &events), 0);
    ASSERT_EQ(way == 1 ? s->Record() : s->Play(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.reports.size() >= 3; }));
    if (way == 2) {
      ASSERT_EQ(s->RemoveCursorPositionNotification(), 0);
    }
    delete s;
    const std::size_t after = events.Reports().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(events.Reports().size(), after);
  }
}

// A stop signal left over (its worker had ended) does not stop the next one.
TEST_F(TransportTest, StaleStopSignalDoesNotStopTheNextWorker) {
  ProbeStream s;
  ASSERT_EQ(s.Open(path.c_str()), 0);
  for (auto start :
       {&VEKMMediaAudioStream::Play, &VEKMMediaAudioStream::Record}) {
    ASSERT_TRUE(SetEvent(s.Impl().stopEvent));
    ASSERT_EQ((s.*start)(), 0);
    vt::AdvanceVirtualClock(100);
    ASSERT_TRUE(Settle([&] {
      return s.GetFrameOffset() == 2100 || s.GetFrameOffset() == 100;
    }));
    EXPECT_EQ(s.IsPlaying() + s.IsRecording(), 1);
    ASSERT_EQ(s.Stop(), 0);
    ASSERT_EQ(s.SetFrameOffset(0), 0);
  }
}

}  // namespace
}  // namespace enginetest
