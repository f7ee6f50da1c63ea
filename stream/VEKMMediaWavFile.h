// VEKMMediaWavFile: the one object that touches an audio file's bytes.
// Opens an existing PCM WAV file (RIFF "WAVE") and hands out its format and
// sample data, or creates a new file with a fixed 44-byte header and appends
// sample data; Close brings the header's sizes up to date and cuts a file
// whose data became shorter.
//
// Threads: no lock; used by one thread at a time (the controlling thread for
// Open, Create, Close and the Seek before a start; the running worker for
// Read, Seek and Write).
#pragma once

#include <cstdint>

#include <VEKWin32.h>

#include "VEKMMediaAudioResult.h"
#include "VEKString.h"

class VEKMMediaWavFile {
 public:
  VEKMMediaWavFile();
  ~VEKMMediaWavFile();
  VEKMMediaWavFile(const VEKMMediaWavFile&) = delete;
  VEKMMediaWavFile& operator=(const VEKMMediaWavFile&) = delete;

  VEKAudioResult Create(const VEKString& path, std::uint32_t rate,
                        std::uint16_t bits, std::uint16_t channels);
  VEKAudioResult Open(const VEKString& path);
  VEKAudioResult Close();
  // Bytes read (0 at the end of the data or with no file), -1 on error.
  std::int32_t Read(char* buffer, std::uint32_t count);
  // Bytes written (0 with no file), -1 when read-only or the write fails.
  std::int32_t Write(const char* buffer, std::int32_t count);
  // Offset from the first byte of sample data.
  VEKAudioResult Seek(std::uint32_t byteOffset);
  VEKAudioResult UpdateDataSize();
  VEKAudioResult Truncate();

  // Fields, in declaration order (read directly by the stream).
  WCHAR path[256];
  std::int32_t readOnly;
  HMMIO mmioHandle;
  std::uint32_t dataOffset;
  std::uint32_t dataSize;
  std::uint32_t dataSizeAtOpen;
  std::uint32_t bytesLeft;
  std::uint32_t sampleRate;
  std::uint16_t bitsPerSample;
  std::uint16_t numberOfChannels;
};
