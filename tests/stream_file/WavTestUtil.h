// Fixtures for the WAV file and stream tests: a private temporary directory,
// byte-level file helpers and a builder for RIFF images.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<unsigned char>;

inline void PutLe(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline std::uint32_t GetLe32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) |
         (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(at + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
inline std::uint16_t GetLe16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// A RIFF image assembled chunk by chunk. Sizes are written as given, so a
// test can declare sizes that disagree with the bytes.
class Riff {
 public:
  // Starts "RIFF" <size> <form>; size 0xFFFFFFFF means "fix up at Bytes()".
  explicit Riff(const char* form = "WAVE", std::uint32_t riffSize = 0xFFFFFFFFu)
      : riffSize_(riffSize) {
    Raw("RIFF");
    PutLe(bytes_, 0, 4);
    Raw(form);
  }
  Riff& Raw(const char* text) {
    for (const char* p = text; *p; ++p)
      bytes_.push_back(static_cast<unsigned char>(*p));
    return *this;
  }
  Riff& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A chunk with `body`; its declared size is `declared` (default: the body's
  // length); an odd body gets its pad byte unless `pad` is false.
  Riff& Chunk(const char* id, const Bytes& body, std::int64_t declared = -1,
              bool pad = true) {
    Raw(id);
    PutLe(bytes_,
          declared < 0 ? body.size() : static_cast<std::uint64_t>(declared), 4);
    Raw(body);
    if (pad && (body.size() & 1)) bytes_.push_back(0);
    return *this;
  }
  Riff& Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
            std::uint16_t bits, std::size_t chunkBytes = 16) {
    Bytes body;
    const std::uint16_t align =
        static_cast<std::uint16_t>((bits / 8) * channels);
    PutLe(body, tag, 2);
    PutLe(body, channels, 2);
    PutLe(body, rate, 4);
    PutLe(body, static_cast<std::uint32_t>(align) * rate, 4);
    PutLe(body, align, 2);
    PutLe(body, bits, 2);
    body.resize(chunkBytes, 0);
    return Chunk("fmt ", body);
  }
  // A WAVE_FORMAT_EXTENSIBLE record: container `bits`, `validBits`, and the
  // sub-format of registered tag `subTag` (or 16 bytes of zeros, a GUID of
  // no registered kind, when `registered` is false).
  Riff& Extensible(std::uint16_t subTag, std::uint16_t channels,
                   std::uint32_t rate, std::uint16_t bits,
                   std::uint16_t validBits, bool registered = true) {
    Bytes body;
    const std::uint16_t align =
        static_cast<std::uint16_t>((bits / 8) * channels);
    PutLe(body, 0xFFFE, 2);
    PutLe(body, channels, 2);
    PutLe(body, rate, 4);
    PutLe(body, static_cast<std::uint32_t>(align) * rate, 4);
    PutLe(body, align, 2);
    PutLe(body, bits, 2);
    PutLe(body, 22, 2);
    PutLe(body, validBits, 2);
    PutLe(body, 0, 4);  // channel mask
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutLe(body, registered ? subTag : 0, 2);
    for (unsigned char b : tail) body.push_back(registered ? b : 0);
    return Chunk("fmt ", body);
  }
  Riff& Pcm16(std::uint16_t channels = 1, std::uint32_t rate = 8000) {
    return Fmt(1, channels, rate, 16);
  }
  Bytes Image() const {
    Bytes out = bytes_;
    const std::uint32_t size = riffSize_ == 0xFFFFFFFFu
                                   ? static_cast<std::uint32_t>(out.size() - 8)
                                   : riffSize_;
    for (int i = 0; i < 4; ++i)
      out[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    return out;
  }

 private:
  Bytes bytes_;
  std::uint32_t riffSize_;
};

inline Bytes Pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 8));
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// A fresh directory per test, removed afterwards (write permission restored
// first so read-only fixtures go too).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vekwav-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
      chmod(entry.path().string().c_str(), 0700);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace wavtest
