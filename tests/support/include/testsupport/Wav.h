// WAV images written and read by hand, byte by byte, so that a test's input
// and its check never go through the code under test. The builder writes
// sizes as given, so a test can also declare sizes that disagree with the
// bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline void PutLe(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// Little-endian value of `width` bytes at `at` (bounds-checked).
template <class Container>
std::uint32_t GetLe(const Container& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(
                               bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string ToText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline constexpr std::uint16_t kWavePcm = 1;
inline constexpr std::uint16_t kWaveFloat = 3;

// A RIFF image assembled chunk by chunk.
class Riff {
 public:
  // "RIFF" <size> <form>; `riffSize` 0xFFFFFFFF means "the real size,
  // fixed up by Image()".
  explicit Riff(const char* form = "WAVE", std::uint32_t riffSize = 0xFFFFFFFFu)
      : riffSize_(riffSize) {
    Raw("RIFF");
    PutLe(bytes_, 0, 4);
    Raw(form);
  }
  Riff& Raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Riff& Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Riff& Raw(const char* text) { return Raw(std::string_view(text)); }
  // A chunk holding `body`, declaring `declared` bytes (default: the
  // body's length); an odd body gets its pad byte unless `pad` is false.
  Riff& Chunk(const char* id, const Bytes& body, std::int64_t declared = -1,
              bool pad = true) {
    Raw(std::string_view(id, 4));
    PutLe(bytes_,
          declared < 0 ? body.size() : static_cast<std::uint64_t>(declared), 4);
    Raw(body);
    if (pad && (body.size() & 1)) bytes_.push_back(0);
    return *this;
  }
  // A WAVEFORMATEX record of `tag`, grown (with zeros) to `chunkBytes`.
  Riff& Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
            std::uint16_t bits, std::size_t chunkBytes = 16) {
    Bytes body;
    const auto align = static_cast<std::uint16_t>((bits / 8) * channels);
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
    const auto align = static_cast<std::uint16_t>((bits / 8) * channels);
    PutLe(body, 0xFFFE, 2);
    PutLe(body, channels, 2);
    PutLe(body, rate, 4);
    PutLe(body, static_cast<std::uint32_t>(align) * rate, 4);
    PutLe(body, align, 2);
    PutLe(body, bits, 2);
    PutLe(body, 22, 2);
    PutLe(body, validBits, 2);
    PutLe(body, 0, 4);  // channel mask
    // The fixed tail of every registered sub-format GUID.
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutLe(body, registered ? subTag : 0, 2);
    for (unsigned char b : tail) body.push_back(registered ? b : 0);
    return Chunk("fmt ", body);
  }
  Riff& Pcm16(std::uint16_t channels = 1, std::uint32_t rate = 8000) {
    return Fmt(kWavePcm, channels, rate, 16);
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

struct WavFormat {
  std::uint16_t tag = kWavePcm;  // kWaveFloat for 32- or 64-bit floats
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::uint32_t FrameBytes() const { return channels * (bits / 8u); }
};

// An extra chunk of a WAV image, and whether it comes before the data.
struct WavChunk {
  std::string id;  // four characters
  std::string body;
  bool beforeData = true;
};

// A WAV image: RIFF header, a 16-byte format chunk, the extra chunks, and
// the data chunk holding `data` (the sound data's bytes, as the file holds
// them). Without extra chunks the header is the canonical 44 bytes. An odd
// data chunk gets its pad byte, counted in the RIFF size, unless `pad` is
// false (as some writers leave it out).
inline std::string WavImage(const WavFormat& format, std::string_view data,
                            const std::vector<WavChunk>& extra = {},
                            bool pad = true) {
  Riff riff;
  riff.Fmt(format.tag, format.channels, format.rate, format.bits);
  for (const WavChunk& c : extra)
    if (c.beforeData) riff.Chunk(c.id.c_str(), ToBytes(c.body));
  riff.Chunk("data", ToBytes(data), -1, pad);
  for (const WavChunk& c : extra)
    if (!c.beforeData) riff.Chunk(c.id.c_str(), ToBytes(c.body));
  return ToText(riff.Image());
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}
inline void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  WriteFileBytes(path,
                 std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                  bytes.size()));
}

// What a WAV file's bytes say, read chunk by chunk.
struct WavInfo {
  struct ChunkAt {
    std::string id;
    std::size_t offset = 0;  // of its header
    std::uint32_t size = 0;  // as declared
  };
  bool riff = false;       // "RIFF" <size> "WAVE"
  bool hasFormat = false;  // a format chunk of at least 16 bytes
  bool hasData = false;
  std::uint64_t fileSize = 0;
  std::uint32_t riffSize = 0;
  WavFormat format;
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
  std::size_t dataOffset = 0;   // of the data chunk's header
  std::uint32_t dataSize = 0;   // as declared
  std::string data;             // what the file holds of it
  std::vector<ChunkAt> chunks;  // in file order, after the form type
};

inline WavInfo ParseWav(std::string_view bytes) {
  WavInfo w;
  w.fileSize = bytes.size();
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" ||
      bytes.substr(8, 4) != "WAVE")
    return w;
  w.riff = true;
  w.riffSize = GetLe(bytes, 4, 4);
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    WavInfo::ChunkAt c{std::string(bytes.substr(at, 4)), at,
                       GetLe(bytes, at + 4, 4)};
    const std::size_t body = at + 8;
    const std::size_t held = std::min<std::size_t>(c.size, bytes.size() - body);
    if (c.id == "fmt " && held >= 16 && !w.hasFormat) {
      w.hasFormat = true;
      w.format.tag = static_cast<std::uint16_t>(GetLe(bytes, body, 2));
      w.format.channels = static_cast<std::uint16_t>(GetLe(bytes, body + 2, 2));
      w.format.rate = GetLe(bytes, body + 4, 4);
      w.byteRate = GetLe(bytes, body + 8, 4);
      w.blockAlign = static_cast<std::uint16_t>(GetLe(bytes, body + 12, 2));
      w.format.bits = static_cast<std::uint16_t>(GetLe(bytes, body + 14, 2));
    } else if (c.id == "data" && !w.hasData) {
      w.hasData = true;
      w.dataOffset = at;
      w.dataSize = c.size;
      w.data = std::string(bytes.substr(body, held));
    }
    w.chunks.push_back(c);
    at = body + c.size + (c.size & 1u);
  }
  return w;
}

inline WavInfo ReadWavFile(const std::string& path) {
  return ParseWav(ToText(ReadFileBytes(path)));
}

}  // namespace testsupport
