// Shared pieces of the waveform tests: a callback that records every
// message, and PCM formats.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "VEKWin32.h"
#include "testsupport/WaitFor.h"
#include "vekwin32/VirtualAudio.h"

namespace wavetest {

inline WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

struct Message {
  UINT msg;
  WAVEHDR* header;
  DWORD flagsSeen;  // header flags when the callback ran
  std::thread::id thread;
};

// Records callbacks; wait helpers use generous bounded time-outs.
class Recorder {
 public:
  static void Callback(void*, UINT msg, DWORD_PTR instance, DWORD_PTR p1,
                       DWORD_PTR) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    std::lock_guard lock(self->mu_);
    self->messages_.push_back(
        {msg, h, h ? h->dwFlags : 0, std::this_thread::get_id()});
    self->cv_.notify_all();
  }
  DWORD_PTR Proc() const { return reinterpret_cast<DWORD_PTR>(&Callback); }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

  std::vector<Message> Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::size_t Count(UINT msg) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto& m : messages_) n += m.msg == msg;
    return n;
  }
  // True once `n` messages of that kind arrived (false after ~10 s).
  bool WaitFor(UINT msg, std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t c = 0;
      for (auto& m : messages_) c += m.msg == msg;
      return c >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

// Selects the virtual device with a given configuration for one test and
// checks that the test left no device open.
class VirtualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vekwin32::testing::SelectWaveBackend("virtual");
    vekwin32::testing::ResetVirtualDevice();
  }
  void TearDown() override {
    EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u)
        << "a device was left open";
    vekwin32::testing::ResetVirtualDevice();
  }
  static void Configure(vekwin32::testing::VirtualDeviceConfig::Pacing pacing) {
    vekwin32::testing::VirtualDeviceConfig c;
    c.pacing = pacing;
    vekwin32::testing::ConfigureVirtualDevice(c);
  }
};

// The position in bytes, checking that the device kept the unit.
template <class Handle>
DWORD BytesPosition(Handle h) {
  MMTIME t{};
  t.wType = TIME_BYTES;
  MMRESULT r;
  if constexpr (std::is_same_v<Handle, HWAVEOUT>)
    r = waveOutGetPosition(h, &t, sizeof t);
  else
    r = waveInGetPosition(h, &t, sizeof t);
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_BYTES);
  return t.u.cb;
}

// Polls `cond` every millisecond for up to 10 s.
template <class F>
bool Eventually(F cond) {
  return testsupport::WaitFor(cond, std::chrono::seconds(10));
}

}  // namespace wavetest
