// Reading a WAV file's header: the RIFF or RF64 form, the format record
// (plain or extensible) and the data chunk's bounds; and the description of
// a file's format for the caller.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "VEKMMediaWavFile.h"
#include "VEKMMediaWavFileFormat.h"

using namespace vekaudio_wav;

namespace {

constexpr FOURCC kRf64 = mmioFOURCC('R', 'F', '6', '4');
constexpr FOURCC kDs64 = mmioFOURCC('d', 's', '6', '4');
// cbSize, valid bits, channel mask and the sub-format's 16 bytes.
constexpr std::uint32_t kExtensionSize = 24;
constexpr std::uint32_t kDs64Size = 24;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// A registered tag t as an extensible sub-format: t in the first two bytes,
// then these 14 bytes.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10,
                                              0x00, 0x80, 0x00, 0x00, 0xAA,
                                              0x00, 0x38, 0x9B, 0x71};

LONG AsOffset(std::uint32_t position) { return static_cast<LONG>(position); }

// Whether 8 bytes look like the header of a chunk that fills `room` bytes
// (pad byte allowed): four printable characters and that size.
bool LooksLikeChunk(const unsigned char* h, std::uint32_t room) {
  for (int i = 0; i < 4; ++i)
    if (h[i] < 0x20 || h[i] > 0x7E) return false;
  const std::uint64_t size = Le32(h + 4);
  return 8 + size == room || 8 + size + 1 == room;
}

}  // namespace

VEKAudioResult VEKMMediaWavFile::ReadFormat(const MMCKINFO& fmt,
                                            std::uint32_t* consumed) {
  // A format chunk that declares fewer than 16 bytes has no whole record;
  // reading 16 bytes anyway would take the next chunk's header for it.
  if (fmt.cksize < kFormatRecordSize) return VEKAudioWavReadFailure;
  unsigned char record[kFormatRecordSize];
  if (mmioRead(mmioHandle, reinterpret_cast<HPSTR>(record),
               kFormatRecordSize) != static_cast<LONG>(kFormatRecordSize))
    return VEKAudioWavReadFailure;
  if (consumed) *consumed = kFormatRecordSize;
  std::uint16_t tag = Le16(record);
  const std::uint16_t bits = Le16(record + 14);
  if (tag == kTagExtensible) {
    unsigned char ext[kExtensionSize];
    if (fmt.cksize < kFormatRecordSize + kExtensionSize ||
        mmioRead(mmioHandle, reinterpret_cast<HPSTR>(ext), kExtensionSize) !=
            static_cast<LONG>(kExtensionSize) ||
        Le16(ext) < kExtensionSize - 2)
      return VEKAudioWavReadFailure;
    if (consumed) *consumed += kExtensionSize;
    // Valid bits above the container's describe no sample; 0 is what some
    // writers leave for "all of them".
    if (Le16(ext + 2) > bits) return VEKAudioInvalidWavFile;
    const bool registered =
        std::equal(ext + 10, ext + 24, std::begin(kSubFormatTail));
    tag = registered ? Le16(ext + 8) : kTagExtensible;
  }
  if (tag != WAVE_FORMAT_PCM && !(tag == kTagFloat && bits == 32)) {
    refusedTag = tag;
    refusedBits = bits;
    return VEKAudioNotAPCMWavFile;
  }
  formatTag = tag;
  sampleRate = Le32(record + 4);
  bitsPerSample = bits;
  numberOfChannels = Le16(record + 2);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::ReadRf64Header(std::uint64_t& dataSize64) {
  // "RF64", a size left at 0xFFFFFFFF, "WAVE", and first of all "ds64" with
  // the 64-bit RIFF size, data size and sample count.
  MMCKINFO form{};
  unsigned char type[4];
  MMCKINFO ds64{};
  unsigned char sizes[kDs64Size];
  if (mmioSeek(mmioHandle, 0, SEEK_SET) != 0 ||
      mmioDescend(mmioHandle, &form, nullptr, 0) != MMSYSERR_NOERROR ||
      form.ckid != kRf64 ||
      mmioRead(mmioHandle, reinterpret_cast<HPSTR>(type), 4) != 4 ||
      Le32(type) != kWave ||
      mmioDescend(mmioHandle, &ds64, nullptr, 0) != MMSYSERR_NOERROR ||
      ds64.ckid != kDs64 || ds64.cksize < kDs64Size ||
      mmioRead(mmioHandle, reinterpret_cast<HPSTR>(sizes), kDs64Size) !=
          static_cast<LONG>(kDs64Size) ||
      mmioAscend(mmioHandle, &ds64, 0) != MMSYSERR_NOERROR)
    return VEKAudioNotAWavFile;
  dataSize64 = Le64(sizes + 8);
  return VEKAudioOK;
}

VEKAudioResult VEKMMediaWavFile::ReadHeader() {
  refusedTag = refusedBits = 0;
  MMCKINFO riff{};
  riff.fccType = kWave;
  bool rf64 = false;
  std::uint64_t rf64Size = 0;
  // Null: chunks are looked up to the end of the file.
  const MMCKINFO* parent = nullptr;
  std::uint32_t fileEnd = 0;
  // A file longer than a 32-bit position reaches has no end to tell.
  const bool endKnown = PositionOf(mmioSeek(mmioHandle, 0, SEEK_END), fileEnd);
  if (mmioSeek(mmioHandle, 0, SEEK_SET) != 0) return VEKAudioNotAWavFile;
  if (mmioDescend(mmioHandle, &riff, nullptr, MMIO_FINDRIFF) ==
      MMSYSERR_NOERROR) {
    // A form type cut off by the end of the file makes no RIFF form, though
    // some implementations of the service report one.
    const std::uint32_t formEnd = riff.dwDataOffset + 4;
    if ((endKnown && fileEnd < formEnd) ||
        mmioSeek(mmioHandle, AsOffset(formEnd), SEEK_SET) != AsOffset(formEnd))
      return VEKAudioNotAWavFile;
    // A form that reaches past what a 32-bit position addresses bounds
    // nothing in the file, and neither does one that declares no content
    // (a writer that never came back to its header): the chunks are then
    // looked up to the file's end.
    if (riff.cksize >= 4 &&
        riff.dwDataOffset + std::uint64_t{riff.cksize} <= kMaxDataEnd)
      parent = &riff;
  } else {
    if (ReadRf64Header(rf64Size) != VEKAudioOK) return VEKAudioNotAWavFile;
    rf64 = true;
  }

  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  if (mmioDescend(mmioHandle, &fmt, parent, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
    return VEKAudioInvalidWavFile;
  if (const VEKAudioResult format = ReadFormat(fmt)) return format;
  mmioAscend(mmioHandle, &fmt, 0);

  MMCKINFO data{};
  data.ckid = kData;
  if (mmioDescend(mmioHandle, &data, parent, MMIO_FINDCHUNK) !=
      MMSYSERR_NOERROR)
    return VEKAudioInvalidWavFile;
  if (data.dwDataOffset >= kMaxDataEnd) return VEKAudioInvalidWavFile;
  dataOffset = data.dwDataOffset;

  // A size that claims more than the file holds - the 0xFFFFFFFF or
  // 0x7FFFFFFF of a writer that could not seek back, or a damaged size - is
  // taken as "up to the end of the file", and never past what a 32-bit file
  // position reaches (the data and its pad byte). Both sizes get the bound,
  // so a file that is only read is never rewritten.
  std::uint64_t size = rf64 ? rf64Size : data.cksize;
  const std::uint32_t maxSize = kMaxDataEnd - dataOffset - 1;
  const std::uint32_t held = !endKnown              ? maxSize
                             : fileEnd > dataOffset ? fileEnd - dataOffset
                                                    : 0;
  const std::uint32_t reach = held < maxSize ? held : maxSize;
  if (size > reach) size = reach;
  const std::uint32_t frameBytes =
      vekwin32::BlockAlign(numberOfChannels, bitsPerSample);
  // A plain RIFF file longer than 32-bit sizes count, whose form ends with
  // its data: both sizes wrapped around, and what they give is a remainder.
  // The sound is all that 32-bit positions reach.
  const std::uint32_t formEnd = riff.dwDataOffset + riff.cksize;
  const std::uint32_t dataEnd = dataOffset + data.cksize + (data.cksize & 1u);
  if (!rf64 && !endKnown && formEnd == dataEnd && frameBytes != 0)
    size = reach - reach % frameBytes;
  // A recording that never closed: the form ends at the data chunk's
  // header, which says 0, and bytes follow that are no chunk of their own.
  // Its sound is the whole frames the file holds.
  if (!rf64 && data.cksize == 0 && reach > 0 && frameBytes != 0 &&
      riff.dwDataOffset + std::uint64_t{riff.cksize} <= dataOffset) {
    unsigned char next[8];
    const bool chunkFollows =
        reach >= 8 &&
        mmioRead(mmioHandle, reinterpret_cast<HPSTR>(next), 8) == 8 &&
        LooksLikeChunk(next, reach);
    if (!chunkFollows) size = reach - reach % frameBytes;
  }
  if (mmioSeek(mmioHandle, AsOffset(dataOffset), SEEK_SET) !=
      AsOffset(dataOffset))
    return VEKAudioWavReadFailure;
  dataSize = dataSizeAtOpen = bytesLeft = static_cast<std::uint32_t>(size);
  // Its sizes live in the ds64 chunk, which nothing here rewrites.
  if (rf64) readOnly = 1;
  return VEKAudioOK;
}

std::string VEKMMediaWavFile::DescribeFormat(const VEKString& filePath) {
  VEKMMediaWavFile wav;
  const VEKAudioResult opened = wav.Open(filePath);
  char text[96] = "";
  if (opened == VEKAudioOK) {
    std::snprintf(text, sizeof text, "%u-bit %s", unsigned{wav.bitsPerSample},
                  wav.formatTag == kTagFloat ? "float" : "PCM");
  } else if (opened == VEKAudioNotAPCMWavFile) {
    static constexpr struct {
      std::uint16_t tag;
      const char* name;
    } kNames[] = {
        {0x0002, "ADPCM"},          {0x0006, "A-law"},    {0x0007, "mu-law"},
        {0x0011, "IMA ADPCM"},      {0x0031, "GSM 6.10"}, {0x0050, "MPEG"},
        {0x0055, "MPEG Layer III"}, {0x00FF, "AAC"},      {0xF1AC, "FLAC"}};
    const char* name = nullptr;
    for (const auto& known : kNames)
      if (known.tag == wav.refusedTag) name = known.name;
    if (wav.refusedTag == kTagFloat)
      std::snprintf(text, sizeof text, "%u-bit float",
                    unsigned{wav.refusedBits});
    else if (wav.refusedTag == kTagExtensible)
      std::snprintf(text, sizeof text,
                    "compressed (extensible, unknown sub-format)");
    else if (name)
      std::snprintf(text, sizeof text, "compressed (%s, tag 0x%04X)", name,
                    unsigned{wav.refusedTag});
    else
      std::snprintf(text, sizeof text, "compressed (tag 0x%04X)",
                    unsigned{wav.refusedTag});
  }
  wav.Close();
  return text;
}
