// The test signal of the sound-server tests and the WAV file that holds it:
// 16-bit stereo frames at 44100 Hz, none of them silent, so the played
// region of a capture is exactly its non-silent span.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  std::string out = "RIFF";
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  const std::uint32_t bytes = static_cast<std::uint32_t>(frames.size() * 4);
  le(36 + bytes, 4);
  out += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(kRate, 4), le(kRate * 4, 4), le(4, 2),
      le(16, 2);
  out += "data";
  le(bytes, 4);
  out.append(reinterpret_cast<const char*>(frames.data()), bytes);
  return out;
}

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private folder for a test's files, removed with everything in it.
class SignalFolder {
 public:
  SignalFolder() = default;
  SignalFolder(const SignalFolder&) = delete;
  SignalFolder& operator=(const SignalFolder&) = delete;
  ~SignalFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  bool Make() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veksignal-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  const std::string& Path() const { return path_; }
  // A WAV file of the frames in the folder; its path.
  std::string Write(const std::string& name, const Frames& frames) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << WavOf(frames);
    return path;
  }

 private:
  std::string path_;
};

}  // namespace soundsignal
