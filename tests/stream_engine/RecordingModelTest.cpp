// Recording integrity against a model: random (seeded) sequences of Record,
// Pause, Resume, Stop, seeks, Play, device time and a Close with a new Open
// on one file, on a virtual
// input device that records a frame counter. A small model of the transport
// and recording rules predicts every result code, the lengths after each
// step and, after Close, the file on disk byte for byte.
#include <algorithm>
#include <random>

#include "EngineTestSupport.h"

namespace enginetest {
namespace {

struct Format {
  std::uint32_t rate;
  std::uint16_t bits, channels;
};

// The virtual device's counter: frame k of a recording (counted from the
// device's open) holds the little-endian bytes of k, cut to the frame.
void AppendCounter(Bytes& data, std::uint64_t frames, unsigned block) {
  for (std::uint64_t k = 0; k < frames; ++k)
    for (unsigned b = 0; b < block; ++b)
      data.push_back(static_cast<std::uint8_t>(k >> (8 * (b % 8))));
}

class Model {
 public:
  Model(Bytes initial, unsigned block)
      : data_(std::move(initial)), block_(block) {}

  enum class Run { Idle, Playing, Recording };
  Run run = Run::Idle;
  std::uint32_t offset = 0;
  bool playbackPaused = false, recordPaused = false;

  std::uint32_t Length() const {
    return static_cast<std::uint32_t>(data_.size() / block_);
  }
  const Bytes& Data() const { return data_; }

  // The frames the device has recorded into the running recording.
  void Captured(std::uint64_t frames) { segmentFrames_ += frames; }

  // Ends the running worker as Play, Record, Pause and Stop do.
  void EndWorker() {
    if (run == Run::Recording) {
      // A recording that wrote nothing leaves the data as it was; one that
      // wrote replaces the data from its start frame on.
      if (segmentFrames_ > 0) {
        data_.resize(static_cast<std::size_t>(offset) * block_);
        AppendCounter(data_, segmentFrames_, block_);
      }
    }
    run = Run::Idle;
  }
  std::uint32_t SegmentEnd() const {
    return offset + static_cast<std::uint32_t>(segmentFrames_);
  }
  void StartRecording() {
    recordPaused = false;
    segmentFrames_ = 0;
    run = Run::Recording;
  }
  void StartPlayback() {
    playbackPaused = false;
    run = Run::Playing;
  }

  VEKAudioResult Record() {
    EndWorker();
    StartRecording();
    return 0;
  }
  VEKAudioResult Play() {
    EndWorker();
    StartPlayback();
    return 0;
  }
  VEKAudioResult Pause() {
    if (run == Run::Idle) return 12;
    if (run == Run::Playing) {
      playbackPaused = true;  // the clock stood still: nothing was played
    } else {
      recordPaused = true;
      const std::uint32_t end = SegmentEnd();
      EndWorker();
      offset = end;
    }
    run = Run::Idle;
    return 0;
  }
  VEKAudioResult Resume() {
    if (run != Run::Idle) return 13;
    if (playbackPaused) {
      StartPlayback();
    } else if (recordPaused) {
      StartRecording();
    } else {
      return 13;
    }
    return 0;
  }
  VEKAudioResult Stop() {
    if (run == Run::Playing) {
      playbackPaused = false;
    } else if (run == Run::Recording) {
      recordPaused = false;
    } else {
      playbackPaused = recordPaused = false;
      offset = 0;
    }
    EndWorker();
    return 0;
  }
  // Close and Open of the same file: what the header says is the data.
  VEKAudioResult Reopen() {
    EndWorker();
    offset = 0;
    playbackPaused = recordPaused = false;
    return 0;
  }
  VEKAudioResult Seek(std::uint32_t frame) {
    if (run == Run::Recording) return 1;
    if (frame > Length()) return 8;
    offset = frame;
    if (run == Run::Playing) playbackPaused = false;  // paused and resumed
    return 0;
  }

 private:
  Bytes data_;
  unsigned block_;
  std::uint64_t segmentFrames_ = 0;
};

class RecordingModelTest : public EngineTest {};

TEST_F(RecordingModelTest, FileAfterCloseIsWhatTheModelPredicts) {
  const Format formats[] = {{8000, 8, 1}, {44100, 16, 2}, {48000, 24, 2}};
  constexpr int kSequences = 100;
  constexpr int kSteps = 40;
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    const std::uint32_t seed = 20240 + static_cast<std::uint32_t>(sequence);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::uint32_t n) { return random() % n; };

    vt::ResetVirtualDevice();
    Configure(Pacing::ManualClock);
    const Format f = formats[pick(3)];
    const unsigned block = (f.bits / 8u) * f.channels;
    const std::string name = "m" + std::to_string(sequence) + ".wav";
    const std::string path = dir.File(name);
    ProbeStream stream;
    Bytes initial;
    if (pick(2) == 0) {
      ASSERT_EQ(stream.Create(path.c_str(), f.rate, f.bits, f.channels), 0);
    } else {
      initial = Pattern(block * (1 + pick(90000)), seed);
      dir.Wav(name, initial, f.rate, f.bits, f.channels);
      ASSERT_EQ(stream.Open(path.c_str()), 0);
    }
    Model model(initial, block);
    std::uint64_t captured = 0;
    std::string trail;

    for (int step = 0; step < kSteps; ++step) {
      const std::uint32_t what = pick(9);
      VEKAudioResult expected = 0, got = 0;
      std::string name;
      switch (what) {
        case 0:
          name = "Record";
          expected = model.Record();
          got = stream.Record();
          break;
        case 1: {
          // Device time passes only while recording; a playback would use it
          // up at a rate the model does not follow.
          if (model.run != Model::Run::Recording) continue;
          const std::uint32_t frames = 1 + pick(65536 / block);
          name = "Advance " + std::to_string(frames);
          vt::AdvanceVirtualClock(frames);
          captured += static_cast<std::uint64_t>(frames) * block;
          ASSERT_TRUE(Settle([&] {
            return vt::VirtualCapturedBytes() == captured;
          })) << trail;
          model.Captured(frames);
          break;
        }
        case 2:
          name = "Pause";
          expected = model.Pause();
          got = stream.Pause();
          break;
        case 3:
          name = "Resume";
          expected = model.Resume();
          got = stream.Resume();
          break;
        case 4:
          name = "Stop";
          expected = model.Stop();
          got = stream.Stop();
          break;
        case 5:
        case 6: {
          // Mostly inside the data, sometimes just past its end.
          const std::uint32_t frame = pick(model.Length() + 2);
          name = "Seek " + std::to_string(frame);
          expected = model.Seek(frame);
          got = stream.SetFrameOffset(frame);
          break;
        }
        case 7:
          name = "Play";
          expected = model.Play();
          got = stream.Play();
          break;
        case 8:
          name = "Reopen";
          expected = model.Reopen();
          got = stream.Close();
          if (got == 0) got = stream.Open(path.c_str());
          break;
      }
      trail += name + "; ";
      ASSERT_EQ(got, expected) << trail;
      // A playback from the end of the data ends by itself at once.
      if (model.run == Model::Run::Playing && model.offset == model.Length()) {
        ASSERT_TRUE(Settle([&] { return stream.IsPlaying() == 0; })) << trail;
        model.run = Model::Run::Idle;
      }
      ASSERT_EQ(stream.IsPlaying(), model.run == Model::Run::Playing) << trail;
      ASSERT_EQ(stream.IsRecording(), model.run == Model::Run::Recording)
          << trail;
      ASSERT_EQ(stream.Impl().playbackPaused.load(), model.playbackPaused)
          << trail;
      ASSERT_EQ(stream.Impl().recordPaused.load(), model.recordPaused) << trail;
      if (model.run != Model::Run::Recording) {
        ASSERT_EQ(stream.GetFrameLength(), model.Length()) << trail;
        ASSERT_EQ(stream.GetFrameOffset(), model.offset) << trail;
      }
    }
    model.EndWorker();
    ASSERT_EQ(stream.Close(), 0);
    EXPECT_EQ(vt::VirtualDroppedBytes(), 0u) << trail;
    // Nothing in these sequences fails.
    EXPECT_TRUE(events.Errors().empty()) << trail;
    const WavContents wav = ReadWav(path);
    EXPECT_TRUE(wav.valid) << trail;
    const std::size_t size = model.Data().size();
    EXPECT_EQ(wav.fileSize, 44u + size + (size & 1u)) << trail;
    ASSERT_EQ(wav.data.size(), size) << trail;
    const auto differ =
        std::mismatch(wav.data.begin(), wav.data.end(), model.Data().begin());
    EXPECT_EQ(differ.first, wav.data.end())
        << "first wrong byte " << (differ.first - wav.data.begin()) << "; "
        << trail;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace enginetest
