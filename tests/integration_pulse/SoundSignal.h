// The test signal of the sound-server tests and the WAV file that holds it:
// 16-bit stereo frames at 44100 Hz, none of them silent, so the played
// region of a capture is exactly its non-silent span.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/ScratchDir.h"
#include "testsupport/WaitFor.h"
#include "testsupport/Wav.h"

namespace soundsignal {

using Frames = std::vector<std::uint32_t>;  // one s16le stereo frame each
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 44100;

// Random frames, quiet enough to stay clear of any clipping, never exactly
// zero.
inline Frames Signal(std::size_t frames, std::uint32_t seed) {
  Frames out(frames);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& f : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const std::uint16_t l = static_cast<std::uint16_t>((x & 0x1FFF) | 1);
    const std::uint16_t r =
        static_cast<std::uint16_t>(((x >> 16) & 0x1FFF) | 1);
    f = l | static_cast<std::uint32_t>(r) << 16;
  }
  return out;
}

inline std::string WavOf(const Frames& frames) {
  return testsupport::WavImage(
      {testsupport::kWavePcm, 2, kRate, 16},
      std::string_view(reinterpret_cast<const char*>(frames.data()),
                       frames.size() * sizeof(Frames::value_type)));
}

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit) {
  return testsupport::WaitFor(condition, limit, std::chrono::milliseconds(5));
}

// A private folder for a test's files, removed with everything in it.
class SignalFolder {
 public:
  bool Make() {
    folder_.emplace("veksignal");
    return folder_->Ok();
  }
  const std::string& Path() const {
    static const std::string none;
    return folder_ ? folder_->Dir() : none;
  }
  // A WAV file of the frames in the folder; its path.
  std::string Write(const std::string& name, const Frames& frames) const {
    return folder_ ? folder_->Write(name, WavOf(frames)) : std::string();
  }

 private:
  std::optional<testsupport::ScratchDir> folder_;
};

}  // namespace soundsignal
