// Fixtures for the WAV file and stream tests: a private temporary directory,
// byte-level file helpers and a builder for RIFF images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testsupport/ScratchDirTest.h"
#include "testsupport/Wav.h"

namespace wavtest {

using testsupport::Bytes;
using testsupport::PutLe;
using testsupport::Riff;

inline std::uint32_t GetLe32(const Bytes& b, std::size_t at) {
  return testsupport::GetLe(b, at, 4);
}
inline std::uint16_t GetLe16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(testsupport::GetLe(b, at, 2));
}

inline Bytes Pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 8));
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  testsupport::WriteFileBytes(path, bytes);
}
inline Bytes ReadFile(const std::string& path) {
  return testsupport::ReadFileBytes(path);
}

// A fresh directory per test, `dir_`, removed afterwards (read-only
// fixtures included).
class TempDirTest : public testsupport::ScratchDirTest {
 protected:
  TempDirTest() : ScratchDirTest("vekwav") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    dir_ = scratch_.Dir();
  }

  std::string dir_;
};

}  // namespace wavtest
