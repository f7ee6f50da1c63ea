// Shared pieces of the stream engine tests: scratch WAV files, a recorder
// of error reports and callbacks, and a fixture that selects the virtual
// device and checks at teardown that no thread, handle or device is left.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <vekwin32/FaultInjection.h>
#include <vekwin32/VirtualAudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaAudioStreamImpl.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/WaitFor.h"
#include "testsupport/Wav.h"

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;
namespace vt = vekwin32::testing;
using Pacing = vt::VirtualDeviceConfig::Pacing;

inline Bytes Played() {
  const std::vector<char> played = vt::VirtualPlayedBytes();
  return Bytes(played.begin(), played.end());
}

inline void Configure(Pacing pacing) {
  vt::VirtualDeviceConfig config;
  config.pacing = pacing;
  vt::ConfigureVirtualDevice(config);
}

// A recognisable byte pattern: no short period, so a repeat, a gap or a
// reordering of buffers shows as a mismatch.
inline std::uint8_t PatternByte(std::uint64_t index, std::uint32_t seed = 1) {
  std::uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ull ^
                    (static_cast<std::uint64_t>(seed) << 32);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint8_t>(x >> 56);
}

inline Bytes Pattern(std::size_t size, std::uint32_t seed = 1) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = PatternByte(i, seed);
  return data;
}

// A canonical 44-byte-header PCM WAV file.
inline std::string WavBytes(const Bytes& data, std::uint32_t rate,
                            std::uint16_t bits, std::uint16_t channels) {
  return testsupport::WavImage(
      {testsupport::kWavePcm, channels, rate, bits},
      std::string_view(reinterpret_cast<const char*>(data.data()),
                       data.size()));
}

struct WavContents {
  bool valid = false;
  std::uint32_t riffSize = 0;
  std::uint64_t fileSize = 0;
  Bytes data;
};

// Parses a file written by the library (44-byte header) back.
inline WavContents ReadWav(const std::string& path) {
  const testsupport::WavInfo info = testsupport::ReadWavFile(path);
  WavContents w;
  w.fileSize = info.fileSize;
  if (!info.riff || !info.hasData || info.dataOffset != 36) return w;
  w.riffSize = info.riffSize;
  if (info.data.size() < info.dataSize) return w;
  w.data.assign(info.data.begin(), info.data.end());
  w.valid = w.riffSize == 36 + info.dataSize + (info.dataSize & 1u);
  return w;
}

class ScratchDir : public testsupport::ScratchDir {
 public:
  ScratchDir() : testsupport::ScratchDir("vekengine") {}
  std::string File(const std::string& name) const { return Path(name); }
  std::string Wav(const std::string& name, const Bytes& data,
                  std::uint32_t rate = 44100, std::uint16_t bits = 16,
                  std::uint16_t channels = 2) const {
    return Write(name, WavBytes(data, rate, bits, channels));
  }
};

// Waits for a condition with a generous bound; the condition is polled,
// never assumed after a fixed sleep.
inline bool Eventually(
    const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return testsupport::WaitFor(condition, limit, std::chrono::microseconds(200));
}

// Waits for a condition that a manual-clock advance makes true. Device time
// given before the device had data is played only at the next tick, so the
// wait ticks by 0 frames while it polls.
inline bool Settle(const std::function<bool()>& condition) {
  return Eventually([&] {
    vt::AdvanceVirtualClock(0);
    return condition();
  });
}

// Everything the engine tells the test, from any thread.
struct Events {
  struct Report {
    double seconds;
    std::uint32_t frames;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<VEKAudioResult> errors;
  std::vector<std::thread::id> errorThreads;
  std::vector<Report> reports;
  int ends = 0;
  std::thread::id endThread;
  std::function<void()> onEnd;  // runs inside the end callback

  static void OnError(VEKAudioResult code, void* data) {
    auto* self = static_cast<Events*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->errors.push_back(code);
    self->errorThreads.push_back(std::this_thread::get_id());
    self->changed.notify_all();
  }
  static void OnCursor(double seconds, std::uint32_t frames, void* data) {
    auto* self = static_cast<Events*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->reports.push_back({seconds, frames, std::this_thread::get_id()});
    self->changed.notify_all();
  }
  static void OnEnd(void* data) {
    auto* self = static_cast<Events*>(data);
    std::function<void()> extra;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      extra = self->onEnd;
    }
    if (extra) extra();
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->ends;
    self->endThread = std::this_thread::get_id();
    self->changed.notify_all();
  }

  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
  std::vector<VEKAudioResult> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
  int Ends() {
    std::lock_guard<std::mutex> lock(mutex);
    return ends;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    errors.clear();
    errorThreads.clear();
    reports.clear();
    ends = 0;
  }
};

// Gives tests a view of the implementation object, for the invariants.
class ProbeStream : public VEKMMediaAudioStream {
 public:
  VEKMMediaAudioStreamImpl& Impl() { return *impl; }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::ClearFaults();
    vt::SelectWaveBackend("virtual");
    vt::ResetVirtualDevice();
    baseHandles_ = vt::LiveHandleCount();
    baseThreads_ = vt::LiveThreadCount();
    VEKMMediaAudioStream::SetErrorHandler(&Events::OnError, &events);
  }
  void TearDown() override {
    VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
    vt::ClearFaults();
    EXPECT_TRUE(Eventually([&] {
      return vt::LiveThreadCount() == baseThreads_;
    })) << "threads left: "
        << vt::LiveThreadCount() - baseThreads_;
    EXPECT_EQ(vt::LiveHandleCount(), baseHandles_);
    EXPECT_EQ(vt::VirtualOpenDeviceCount(), 0u);
    vt::ResetVirtualDevice();
  }

  Events events;
  ScratchDir dir;
  unsigned baseHandles_ = 0;
  unsigned baseThreads_ = 0;
};

}  // namespace enginetest
