// Stream operations called from the stream's own callbacks: the periodic
// position report (timer thread), the end of playback and the error handler
// (worker thread). Each must return and leave the state the transport rules
// give; a hang is caught by a watchdog rather than by the test timeout.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "EngineTestSupport.h"

namespace enginetest {
namespace {

enum class Source { Tick, End, Error };
enum class Op { Stop, Pause, SeekFrame, SeekTime, Play, Close, Delete };

struct ReentryCase {
  const char* name;
  Source source;
  Op op;
  VEKAudioResult code;  // what the operation returns inside the callback
  // What the stream shows right after the operation returned (in the
  // callback), with no file: -1 for the fields below.
  int playing, playbackPaused;
  std::int64_t frameOffset;
  // A recording instead of a playback, and what it shows afterwards.
  bool record = false;
  int recording = 0, recordPaused = 0;
};

struct Context {
  ProbeStream* stream = nullptr;
  Op op = Op::Stop;
  std::atomic<bool> fired{false};
  std::atomic<bool> returned{false};
  VEKAudioResult code = -1;
  int playing = -2, playbackPaused = -2, recording = -2, recordPaused = -2;
  std::int64_t frameOffset = -2;
  std::thread::id thread;

  void Run() {
    if (fired.exchange(true)) return;  // once; nested reports pass through
    thread = std::this_thread::get_id();
    ProbeStream* s = stream;
    switch (op) {
      case Op::Stop:
        code = s->Stop();
        break;
      case Op::Pause:
        code = s->Pause();
        break;
      case Op::SeekFrame:
        code = s->SetFrameOffset(5000);
        break;
      case Op::SeekTime:
        code = s->SetTimeOffset(0.5);
        break;
      case Op::Play:
        code = s->Play();
        break;
      case Op::Close:
        code = s->Close();
        break;
      case Op::Delete:
        delete s;
        stream = nullptr;
        code = 0;
        break;
    }
    if (stream && stream->GetSampleRate() != 0) {
      playing = stream->IsPlaying();
      playbackPaused = stream->Impl().playbackPaused.load();
      recording = stream->IsRecording();
      recordPaused = stream->Impl().recordPaused.load();
      frameOffset = stream->GetFrameOffset();
    } else {
      playing = playbackPaused = recording = recordPaused = -1;
      frameOffset = -1;
    }
    returned = true;
  }
  static void OnCursor(double, std::uint32_t, void* data) {
    auto* self = static_cast<Context*>(data);
    if (self->source == Source::Tick) self->Run();
  }
  static void OnEnd(void* data) {
    auto* self = static_cast<Context*>(data);
    if (self->source == Source::End) self->Run();
  }
  static void OnError(VEKAudioResult, void* data) {
    auto* self = static_cast<Context*>(data);
    if (self->source == Source::Error) self->Run();
  }
  Source source = Source::Tick;
};

class CallbackReentryTest : public EngineTest,
                            public ::testing::WithParamInterface<ReentryCase> {
};

// 100000 frames of 16-bit stereo, playing from frame 2000. Ticks come from
// the timer while the manual clock stands still; the end comes from an
// unpaced device; the error from the third read of the playback (the worker
// fills the ring at once, so it fails with the clock standing still).
TEST_P(CallbackReentryTest, OperationReturnsAndLeavesTheDocumentedState) {
  const ReentryCase& c = GetParam();
  Configure(c.source == Source::End ? Pacing::Unpaced : Pacing::ManualClock);
  Context ctx;
  ctx.op = c.op;
  ctx.source = c.source;
  ctx.stream = new ProbeStream;
  VEKMMediaAudioStream::SetErrorHandler(&Context::OnError, &ctx);
  ASSERT_EQ(ctx.stream->Open(dir.Wav("a.wav", Pattern(100000 * 4)).c_str()), 0);
  ASSERT_EQ(ctx.stream->SetFrameOffset(2000), 0);
  ctx.stream->NotifyCursorPosition(2, &Context::OnCursor, &ctx);
  ctx.stream->NotifyEndOfPlayback(&Context::OnEnd, &ctx);
  if (c.source == Source::Error) vt::InjectFault(vt::FileFault::MmioRead, 3);
  ASSERT_EQ(c.record ? ctx.stream->Record() : ctx.stream->Play(), 0);

  if (!Eventually([&] { return ctx.returned.load(); },
                  std::chrono::seconds(10))) {
    // A deadlocked stream cannot be torn down: report and leave.
    std::fprintf(stderr, "%s: the operation did not return within 10 s\n",
                 c.name);
    std::_Exit(1);
  }
  EXPECT_NE(ctx.thread, std::this_thread::get_id());
  EXPECT_EQ(ctx.code, c.code);
  EXPECT_EQ(ctx.playing, c.playing);
  EXPECT_EQ(ctx.playbackPaused, c.playbackPaused);
  EXPECT_EQ(ctx.frameOffset, c.frameOffset);
  if (c.record) {
    EXPECT_EQ(ctx.recording, c.recording);
    EXPECT_EQ(ctx.recordPaused, c.recordPaused);
  }
  if (ctx.stream) {
    // The stream stays usable: it closes cleanly from the test's thread.
    EXPECT_EQ(ctx.stream->Close(), 0);
    delete ctx.stream;
  }
  VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
}

// On the timer's tick the stream is playing from frame 2000 and the device
// has played nothing, so a pause lands on 2000. At the end of playback and in
// the error handler the worker has ended: the stream is idle there.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackReentryTest,
    ::testing::Values(
        ReentryCase{"TickStop", Source::Tick, Op::Stop, 0, 0, 0, 2000},
        ReentryCase{"TickPause", Source::Tick, Op::Pause, 0, 0, 1, 2000},
        ReentryCase{"TickSeekFrame", Source::Tick, Op::SeekFrame, 0, 1, 0,
                    5000},
        ReentryCase{"TickSeekTime", Source::Tick, Op::SeekTime, 0, 1, 0, 22050},
        ReentryCase{"TickPlay", Source::Tick, Op::Play, 0, 1, 0, 2000},
        ReentryCase{"TickClose", Source::Tick, Op::Close, 0, -1, -1, -1},
        ReentryCase{"TickDelete", Source::Tick, Op::Delete, 0, -1, -1, -1},
        // A recording from frame 2000 that has captured nothing yet.
        ReentryCase{"TickStopRecording", Source::Tick, Op::Stop, 0, 0, 0, 2000,
                    true, 0, 0},
        ReentryCase{"TickPauseRecording", Source::Tick, Op::Pause, 0, 0, 0,
                    2000, true, 0, 1},
        ReentryCase{"TickSeekRecording", Source::Tick, Op::SeekFrame, 1, 0, 0,
                    2000, true, 1, 0},
        ReentryCase{"TickCloseRecording", Source::Tick, Op::Close, 0, -1, -1,
                    -1, true, -1, -1},
        ReentryCase{"TickDeleteRecording", Source::Tick, Op::Delete, 0, -1, -1,
                    -1, true, -1, -1},
        ReentryCase{"EndStop", Source::End, Op::Stop, 0, 0, 0, 0},
        ReentryCase{"EndPause", Source::End, Op::Pause, 12, 0, 0, 2000},
        ReentryCase{"EndSeekFrame", Source::End, Op::SeekFrame, 0, 0, 0, 5000},
        ReentryCase{"EndClose", Source::End, Op::Close, 0, -1, -1, -1},
        ReentryCase{"ErrorStop", Source::Error, Op::Stop, 0, 0, 0, 0},
        ReentryCase{"ErrorPause", Source::Error, Op::Pause, 12, 0, 0, 2000},
        ReentryCase{"ErrorSeekFrame", Source::Error, Op::SeekFrame, 0, 0, 0,
                    5000},
        ReentryCase{"ErrorPlay", Source::Error, Op::Play, 0, 1, 0, 2000},
        ReentryCase{"ErrorClose", Source::Error, Op::Close, 0, -1, -1, -1},
        ReentryCase{"ErrorDelete", Source::Error, Op::Delete, 0, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A position report that an operation delivers on the caller's thread on
// its way (the pause inside a seek, the stop inside Close or Open) may delete
// the stream: the operation returns, and the stream is released with
// nothing left behind and no report after the deletion.
class ReportDeleteTest : public EngineTest {};

TEST_F(ReportDeleteTest,
       DeleteFromAReportInsideAnOperationIsCarriedOutAfterIt) {
  enum class Op { Seek, Close, Open };
  for (Op op : {Op::Seek, Op::Close, Op::Open}) {
    SCOPED_TRACE(static_cast<int>(op));
    Configure(Pacing::ManualClock);
    struct Deleter {
      VEKMMediaAudioStream* stream;
      bool armed = false;
      int reportsAfter = 0;
      static void OnCursor(double, std::uint32_t, void* data) {
        auto* self = static_cast<Deleter*>(data);
        if (!self->stream) {
          ++self->reportsAfter;
        } else if (self->armed) {
          delete self->stream;
          self->stream = nullptr;
        }
      }
    } deleter{new VEKMMediaAudioStream};
    const std::string other = dir.Wav("b.wav", Pattern(4000));
    ASSERT_EQ(deleter.stream->Open(dir.Wav("a.wav", Pattern(40000)).c_str()),
              0);
    // A period far longer than the test: only the operation's reports come.
    deleter.stream->NotifyCursorPosition(1000000, &Deleter::OnCursor, &deleter);
    ASSERT_EQ(deleter.stream->Play(), 0);
    deleter.armed = true;
    VEKMMediaAudioStream* stream = deleter.stream;
    switch (op) {
      case Op::Seek:
        stream->SetFrameOffset(10);
        break;
      case Op::Close:
        EXPECT_EQ(stream->Close(), 0);
        break;
      case Op::Open:
        stream->Open(other.c_str());
        break;
    }
    EXPECT_EQ(deleter.stream, nullptr);
    EXPECT_EQ(deleter.reportsAfter, 0);
    EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
    EXPECT_TRUE(
        Eventually([&] { return vt::LiveThreadCount() == baseThreads_; }));
    EXPECT_EQ(vt::LiveHandleCount(), baseHandles_);
  }
}

}  // namespace
}  // namespace enginetest
