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
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaAudioStreamImpl.h"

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

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

// A canonical 44-byte-header PCM WAV file.
inline std::string WavBytes(const Bytes& data, std::uint32_t rate,
                            std::uint16_t bits, std::uint16_t channels) {
  std::string out = "RIFF";
  const std::uint32_t pad = data.size() & 1u;
  PutLe(out, static_cast<std::uint32_t>(36 + data.size() + pad), 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, channels, 2);
  PutLe(out, rate, 4);
  const std::uint32_t align = (bits / 8u) * channels;
  PutLe(out, rate * align, 4);
  PutLe(out, align, 2);
  PutLe(out, bits, 2);
  out += "data";
  PutLe(out, static_cast<std::uint32_t>(data.size()), 4);
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (pad) out.push_back('\0');
  return out;
}

struct WavContents {
  bool valid = false;
  std::uint32_t riffSize = 0;
  std::uint64_t fileSize = 0;
  Bytes data;
};

// Parses a file written by the library (44-byte header) back.
inline WavContents ReadWav(const std::string& path) {
  WavContents w;
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  w.fileSize = all.size();
  if (all.size() < 44 || all.compare(0, 4, "RIFF") != 0 ||
      all.compare(8, 4, "WAVE") != 0 || all.compare(36, 4, "data") != 0)
    return w;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<std::uint8_t>(all[at + i]);
    return v;
  };
  w.riffSize = le32(4);
  const std::uint32_t size = le32(40);
  if (44ull + size > all.size()) return w;
  w.data.assign(all.begin() + 44, all.begin() + 44 + size);
  w.valid = w.riffSize == 36 + size + (size & 1u);
  return w;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vekengine-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) {
      for (auto& entry :
           std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(
            entry.path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(path_, ignored);
    }
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Wav(const std::string& name, const Bytes& data,
                  std::uint32_t rate = 44100, std::uint16_t bits = 16,
                  std::uint16_t channels = 2) const {
    const std::string file = File(name);
    std::ofstream(file, std::ios::binary)
        << WavBytes(data, rate, bits, channels);
    return file;
  }

 private:
  std::string path_;
};

// Waits for a condition with a generous bound; the condition is polled,
// never assumed after a fixed sleep.
inline bool Eventually(
    const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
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
