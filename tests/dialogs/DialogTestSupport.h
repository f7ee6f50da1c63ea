// Shared fixture of the dialog and facade tests: a scratch directory, small
// generated WAV files, the virtual audio device, the headless main loop, and
// readers for what the user sees (sensitivity of the transport controls,
// notices).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <vekwin32/VirtualAudio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "VEKDialog.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSlider.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMainLoop.h"
#include "testsupport/ScratchDirTest.h"
#include "testsupport/Wav.h"

namespace dialogtest {

using testsupport::Bytes;
using testsupport::GetLe;
using testsupport::PutLe;

// A canonical 44-byte-header WAV image. 16-bit samples carry their frame
// index, so a played stretch tells where in the file it came from.
inline Bytes WavImage(std::uint32_t rate, std::uint16_t bits,
                      std::uint16_t channels, std::uint32_t frames,
                      std::uint16_t formatTag = 1) {
  Bytes data;
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c)
      PutLe(data, f, static_cast<int>(bits / 8));
  }
  return testsupport::ToBytes(testsupport::WavImage(
      {formatTag, channels, rate, bits}, testsupport::ToText(data), {}, false));
}

inline Bytes ReadAll(const std::string& path) {
  return testsupport::ReadFileBytes(path);
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  testsupport::WriteFileBytes(path, bytes);
}

// Sensitivity of Record, Play, Pause, Stop, Start, End and the slider, one
// character each: '+' sensitive, '.' insensitive, ' ' no such control.
inline std::string ControlStates(VEKDialog* dialog) {
  std::string states;
  for (const char* name :
       {"Record", "Play", "Pause", "Stop", "Start", "End", "Position"}) {
    VEKDialog* control = VEKDlgModel::FindWindow(dialog, name);
    states += control == nullptr                          ? ' '
              : control->GetSensitivity() == VEKSensitive ? '+'
                                                          : '.';
  }
  return states;
}

inline std::string LabelText(VEKDialog* dialog, const char* name) {
  VEKDialog* label = VEKDlgModel::FindWindow(dialog, name);
  return label == nullptr ? std::string("<none>") : label->GetTitle().str();
}

// The text of the error notice about `file`: its name on the first line,
// then the stream's message for `code`.
inline std::string NoticeText(const std::string& file, VEKAudioResult code) {
  return file + "\n\n" + VEKMMediaAudioStream::GetErrorMessage(code).str();
}

class DialogTest : public testsupport::ScratchDirTest {
 protected:
  DialogTest() : ScratchDirTest("vekdialogs") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = scratch_.Dir();
    VEKMainLoop::SetMainThread();
    vekwin32::testing::SelectWaveBackend("virtual");
    vekwin32::testing::ResetVirtualDevice();
    // A clock the test moves: positions and the end of playback happen when
    // the test says so, not when a machine gets round to it.
    Configure([](vekwin32::testing::VirtualDeviceConfig&) {});
    VEKDlgModel::SetNoticeHandler(nullptr);
    VEKDlgModel::ClearNotices();
  }

  void TearDown() override {
    Pump([] { return false; }, std::chrono::milliseconds(0));
    for (VEKDialog* window : VEKDlgModel::GetTopLevelWindows()) delete window;
    VEKMainLoop::ProcessPending();
    VEKDlgModel::ClearNotices();
    vekwin32::testing::ResetVirtualDevice();
  }

  void Configure(
      const std::function<void(vekwin32::testing::VirtualDeviceConfig&)>&
          change) {
    vekwin32::testing::VirtualDeviceConfig config;
    config.pacing = vekwin32::testing::VirtualDeviceConfig::Pacing::ManualClock;
    change(config);
    vekwin32::testing::ConfigureVirtualDevice(config);
  }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  std::string MakeWav(const std::string& name, std::uint32_t rate,
                      std::uint16_t bits, std::uint16_t channels,
                      std::uint32_t frames, std::uint16_t formatTag = 1) {
    const std::string path = File(name);
    WriteAll(path, WavImage(rate, bits, channels, frames, formatTag));
    return path;
  }

  // Runs the main loop until `done` holds (bounded).
  static bool Pump(
      const std::function<bool()>& done,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return VEKMainLoop::RunUntil(done, timeout);
  }

  // Moves the virtual clock in small steps until `done` holds on the main
  // thread (bounded), so the workers and the queue keep up with it.
  static bool AdvanceUntil(const std::function<bool()>& done,
                           std::uint32_t framesPerStep = 800) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      vekwin32::testing::AdvanceVirtualClock(framesPerStep);
      if (Pump(done, std::chrono::milliseconds(5))) return true;
    }
    return done();
  }

  std::string dir_;
};

}  // namespace dialogtest
