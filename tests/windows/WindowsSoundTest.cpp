// The stream through the system's waveform services into the sound
// server's null sink, checked with the services themselves: a capture of
// the sink's monitor (the default input) hears what the stream played, and
// the stream records what a plain output played.
//
// The emulator's services are compared with allowances where they, not the
// stream, are the cause: frames of silence now and then inserted into a
// stream (the signal never holds a silent frame, so they are dropped before
// comparing), up to 5.5 ms of a playback's tail cut when the device is
// reset right after its last buffer came back, and a position that runs
// ahead of the sink. The Linux suite compares exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SoundSignal.h"
#include "VEKMMediaAudioStream.h"
#include "VEKWin32.h"

namespace {

using namespace soundsignal;
constexpr std::size_t kTailCut = kRate * 55 / 10000;  // 5.5 ms
// The emulator's output position counts what it handed to the sound server,
// about 100 ms ahead of what the sink has played, and a reset drops the
// difference: a pause and resume there skip that much.
constexpr std::size_t kPositionLead = kRate * 15 / 100;  // 150 ms

WAVEFORMATEX StereoPcm16() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kRate * 4;
  return f;
}

// The frames that are not silent, in order.
Frames Sounding(const Frames& capture) {
  Frames out;
  std::copy_if(capture.begin(), capture.end(), std::back_inserter(out),
               [](std::uint32_t f) { return f != 0; });
  return out;
}

// Silent frames between the first and the last sounding one.
std::size_t InsertedSilence(const Frames& capture) {
  const auto first = std::find_if(capture.begin(), capture.end(),
                                  [](auto f) { return f != 0; });
  const auto last = std::find_if(capture.rbegin(), capture.rend(),
                                 [](auto f) { return f != 0; });
  if (first == capture.end()) return 0;
  return static_cast<std::size_t>(
      std::count(first, last.base(), std::uint32_t{0}));
}

// Where two frame sequences first differ, and the length of the gap that
// heard would have to skip there to match again.
std::string Difference(const Frames& heard, const Frames& expected) {
  const auto at = std::mismatch(heard.begin(), heard.end(), expected.begin(),
                                expected.end());
  const std::size_t i = static_cast<std::size_t>(at.first - heard.begin());
  std::string out = "first difference at frame " + std::to_string(i) + " of " +
                    std::to_string(heard.size());
  for (std::size_t gap = 1; gap < 64 && i < heard.size(); ++gap) {
    if (i + gap < expected.size() &&
        std::equal(heard.begin() + i, heard.end(), expected.begin() + i + gap,
                   expected.begin() +
                       std::min(expected.size(), i + gap + heard.size() - i)))
      return out + ", then it matches again " + std::to_string(gap) +
             " frames later";
  }
  return out;
}

// How many gaps `heard` skips to follow `expected` from its start, each of
// at most `maxGap` frames, a short end included; -1 when it does not follow.
// The longest gap goes to `longest`.
int GapsFollowing(const Frames& heard, const Frames& expected,
                  std::size_t maxGap, std::size_t& longest) {
  longest = 0;
  int gaps = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < heard.size(); ++i, ++j) {
    if (j < expected.size() && heard[i] == expected[j]) continue;
    std::size_t skip = 1;
    while (skip <= maxGap && j + skip < expected.size() &&
           heard[i] != expected[j + skip])
      ++skip;
    if (skip > maxGap || j + skip >= expected.size()) return -1;
    longest = std::max(longest, skip);
    j += skip;
    ++gaps;
  }
  if (j < expected.size()) {
    if (expected.size() - j > maxGap) return -1;
    longest = std::max(longest, expected.size() - j);
    ++gaps;
  }
  return gaps;
}

// The default input (the null sink's monitor), captured by polling the
// buffers' done flags on a thread of its own.
class Capture {
 public:
  Capture() {
    const WAVEFORMATEX format = StereoPcm16();
    opened_ = waveInOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) ==
              MMSYSERR_NOERROR;
    if (!opened_) return;
    for (auto& b : buffers_) {
      b.data.resize(kRate / 10 * 4);
      b.header.lpData = b.data.data();
      b.header.dwBufferLength = static_cast<DWORD>(b.data.size());
      waveInPrepareHeader(device_, &b.header, sizeof b.header);
      waveInAddBuffer(device_, &b.header, sizeof b.header);
    }
    waveInStart(device_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Capture() { Stop(); }
  bool Opened() const { return opened_; }
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  Frames Taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void Stop() {
    if (!opened_) return;
    stop_ = true;
    thread_.join();
    waveInReset(device_);
    for (auto& b : buffers_)
      waveInUnprepareHeader(device_, &b.header, sizeof b.header);
    waveInClose(device_);
    opened_ = false;
  }

 private:
  struct Buffer {
    std::vector<char> data;
    WAVEHDR header{};
  };
  void Run() {
    std::size_t next = 0;
    while (!stop_) {
      Buffer& b = buffers_[next];
      if (!(b.header.dwFlags & WHDR_DONE)) {
        Sleep(2);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t at = frames_.size();
        frames_.resize(at + b.header.dwBytesRecorded / 4);
        std::memcpy(frames_.data() + at, b.data.data(),
                    b.header.dwBytesRecorded / 4 * 4);
      }
      b.header.dwFlags &= ~WHDR_DONE;
      waveInAddBuffer(device_, &b.header, sizeof b.header);
      next = (next + 1) % std::size(buffers_);
    }
  }

  HWAVEIN device_ = nullptr;
  bool opened_ = false;
  Buffer buffers_[8];
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Frames frames_;
};

// Plays frames through the default output and returns once they are back.
// The emulator's output drops what the sound server has not yet played when
// the device closes right after its last buffer came back (a few frames);
// silence after the frames takes that loss.
bool PlayDirect(const Frames& frames) {
  const WAVEFORMATEX format = StereoPcm16();
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) !=
      MMSYSERR_NOERROR)
    return false;
  Frames copy = frames;
  copy.resize(copy.size() + kRate / 5, 0);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(copy.data());
  header.dwBufferLength = static_cast<DWORD>(copy.size() * 4);
  bool ok = waveOutPrepareHeader(device, &header, sizeof header) ==
                MMSYSERR_NOERROR &&
            waveOutWrite(device, &header, sizeof header) == MMSYSERR_NOERROR;
  ok = ok && WaitFor([&] { return (header.dwFlags & WHDR_DONE) != 0; },
                     std::chrono::seconds(30));
  if (!ok) waveOutReset(device);
  waveOutUnprepareHeader(device, &header, sizeof header);
  waveOutClose(device);
  return ok;
}

class WindowsSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No device means the emulator reached no sound server: every result
    // below would test error paths instead.
    ASSERT_GT(waveOutGetNumDevs(), 0u) << "no output device";
    ASSERT_GT(waveInGetNumDevs(), 0u) << "no input device";
    ASSERT_TRUE(files_.Make());
  }
  // A monitor capture that has begun to deliver (a fresh one is late).
  void StartCapture(std::unique_ptr<Capture>& capture) {
    capture = std::make_unique<Capture>();
    ASSERT_TRUE(capture->Opened());
    ASSERT_TRUE(
        WaitFor([&] { return capture->Size() > 0; }, std::chrono::seconds(10)));
  }
  void CaptureMore(Capture& capture, double seconds) {
    const std::size_t target =
        capture.Size() + static_cast<std::size_t>(seconds * kRate);
    EXPECT_TRUE(WaitFor([&] { return capture.Size() >= target; },
                        std::chrono::seconds(20)));
  }
  SignalFolder files_;
};

struct Reports {
  std::mutex mutex;
  std::vector<std::uint32_t> frames;
  std::atomic<int> ends{0};
  static void OnCursor(double, std::uint32_t frames, void* data) {
    auto* self = static_cast<Reports*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->frames.push_back(frames);
  }
  static void OnEnd(void* data) { ++static_cast<Reports*>(data)->ends; }
};

TEST_F(WindowsSoundTest, MonitorHearsTheFileAndReportsFollowIt) {
  const Frames data = Signal(2 * kRate, 1);
  const std::string file = files_.Write("tone.wav", data);
  std::unique_ptr<Capture> capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(capture));

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(file.c_str()), 0);
  Reports reports;
  stream.NotifyEndOfPlayback(&Reports::OnEnd, &reports);
  stream.NotifyCursorPosition(69, &Reports::OnCursor, &reports);
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(
      WaitFor([&] { return reports.ends == 1; }, std::chrono::seconds(30)));
  CaptureMore(*capture, 0.5);
  capture->Stop();

  const Frames taken = capture->Taken();
  const Frames heard = Sounding(taken);
  std::cout << "inserted silent frames: " << InsertedSilence(taken)
            << ", tail frames not heard: "
            << data.size() - std::min(data.size(), heard.size()) << "\n";
  EXPECT_LE(heard.size(), data.size());
  EXPECT_GE(heard.size(), data.size() - kTailCut);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), data.begin()))
      << "the monitor heard other samples than the file's";

  // About every 69 ms for two seconds, never backwards; the last, from the
  // end, gives the start frame.
  std::lock_guard<std::mutex> lock(reports.mutex);
  auto seen = reports.frames;
  ASSERT_GE(seen.size(), 20u);
  EXPECT_EQ(seen.back(), 0u);
  seen.pop_back();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.back(), data.size() - kRate / 2);
  EXPECT_LE(seen.back(), data.size());
}

// Pause and resume go on where the device said it was: what is heard is the
// file, less at most what the emulator's position ran ahead at the pause and
// cut at the end.
TEST_F(WindowsSoundTest, PauseAndResumeContinueWhereTheDeviceWas) {
  const Frames data = Signal(2 * kRate, 4);
  const std::string file = files_.Write("pause.wav", data);
  std::unique_ptr<Capture> capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(capture));

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(file.c_str()), 0);
  Reports reports;
  stream.NotifyEndOfPlayback(&Reports::OnEnd, &reports);
  ASSERT_EQ(stream.Play(), 0);
  ASSERT_TRUE(WaitFor([&] { return stream.GetFrameOffset() > kRate / 2; },
                      std::chrono::seconds(10)));
  ASSERT_EQ(stream.Pause(), 0);
  EXPECT_EQ(stream.IsPaused(), 1);
  const std::uint32_t held = stream.GetFrameOffset();
  EXPECT_GT(held, kRate / 2);
  EXPECT_LT(held, data.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stream.GetFrameOffset(), held);
  ASSERT_EQ(stream.Resume(), 0);
  ASSERT_TRUE(
      WaitFor([&] { return reports.ends == 1; }, std::chrono::seconds(30)));
  CaptureMore(*capture, 0.5);
  capture->Stop();

  const Frames heard = Sounding(capture->Taken());
  std::size_t longest = 0;
  const int gaps = GapsFollowing(heard, data, kPositionLead, longest);
  std::cout << "gaps: " << gaps << ", longest " << longest << " frames\n";
  EXPECT_GE(gaps, 0) << Difference(heard, data);
  EXPECT_LE(gaps, 2);
}

// The one-shot stream plays the file to its end by itself.
TEST_F(WindowsSoundTest, OneShotPlaysTheFile) {
  const Frames data = Signal(kRate, 5);
  const std::string file = files_.Write("once.wav", data);
  std::unique_ptr<Capture> capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(capture));

  ASSERT_EQ(VEKMMediaAudioStream::Play(file.c_str()), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Sounding(capture->Taken()).size() >= data.size() - kTailCut;
      },
      std::chrono::seconds(10)));
  CaptureMore(*capture, 0.5);
  capture->Stop();

  const Frames heard = Sounding(capture->Taken());
  EXPECT_LE(heard.size(), data.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), data.begin()))
      << Difference(heard, data);
}

TEST_F(WindowsSoundTest, LoopedPlaybackIsSeamlessAcrossTheWrap) {
  const Frames data = Signal(kRate / 2, 2);
  const std::string file = files_.Write("loop.wav", data);
  std::unique_ptr<Capture> capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(capture));

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Open(file.c_str()), 0);
  ASSERT_EQ(stream.PlayLooped(), 0);
  ASSERT_TRUE(WaitFor(
      [&] { return Sounding(capture->Taken()).size() >= 4 * data.size(); },
      std::chrono::seconds(20)));
  ASSERT_EQ(stream.Stop(), 0);
  CaptureMore(*capture, 0.3);
  capture->Stop();

  const Frames heard = Sounding(capture->Taken());
  ASSERT_GE(heard.size(), 4 * data.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < heard.size(); ++i)
    mismatches += heard[i] != data[i % data.size()];
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(WindowsSoundTest, RecordingOfTheMonitorHoldsWhatAnotherPlayerPlayed) {
  const Frames data = Signal(kRate, 3);
  const std::string recorded = files_.Path() + "/rec.wav";

  VEKMMediaAudioStream stream;
  ASSERT_EQ(stream.Create(recorded.c_str(), kRate, 16, 2), 0);
  ASSERT_EQ(stream.Record(), 0);
  ASSERT_TRUE(WaitFor([&] { return stream.GetFrameOffset() > 0; },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(PlayDirect(data));
  const std::uint32_t after = stream.GetFrameOffset();
  ASSERT_TRUE(
      WaitFor([&] { return stream.GetFrameOffset() > after + kRate / 2; },
              std::chrono::seconds(10)));
  const std::uint32_t delivered = stream.GetFrameOffset();
  ASSERT_EQ(stream.Stop(), 0);
  const std::uint32_t inFile = stream.GetFrameLength();
  EXPECT_GE(inFile, delivered);
  EXPECT_LE(inFile, delivered + kRate / 5);
  ASSERT_EQ(stream.Close(), 0);

  std::ifstream in(recorded, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  Frames all((bytes.size() - 44) / 4);
  std::memcpy(all.data(), bytes.data() + 44, all.size() * 4);
  std::cout << "inserted silent frames: " << InsertedSilence(all) << "\n";
  const Frames heard = Sounding(all);
  EXPECT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the recording holds other samples than were played: "
      << Difference(heard, data);
}

}  // namespace
