// wavinfo [file.wav]
//
// With a path: opens the file with VEKMMediaAudioStream and prints its
// format and length; exit status 1 when it cannot be opened.
// Without one: creates a small WAV file in the temporary directory, reopens
// it and prints what the stream reports, then shows how a failing open is
// reported (a file that does not exist) and removes the file again.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "VEKMMediaAudioStream.h"

namespace {

const char* ChannelName(std::uint16_t channels) {
  switch (channels) {
    case 1:
      return "Mono";
    case 2:
      return "Stereo";
    default:
      return nullptr;
  }
}

void PrintFailure(const char* what, const std::string& path,
                  VEKAudioResult rc) {
  VEKUnicodeString message = VEKMMediaAudioStream::GetErrorMessage(rc);
  std::printf("%s %s: result %d\n", what, path.c_str(), static_cast<int>(rc));
  std::printf("  message: %s\n",
              message.IsEmpty() ? "(no message)" : message.CastToCharPtr());
}

struct Info {
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t channels = 0;
  std::uint32_t frames = 0;
};

// Opens `path` and prints its format and length. Returns the open result.
VEKAudioResult Describe(const std::string& path, Info* info = nullptr) {
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Open(VEKString(path));
  if (rc != VEKAudioOK) {
    PrintFailure("cannot open", path, rc);
    return rc;
  }
  Info got;
  got.sampleRate = stream.GetSampleRate();
  got.bitsPerSample = stream.GetBitsPerSample();
  got.channels = stream.GetNumberOfChannels();
  got.frames = stream.GetFrameLength();
  const char* channelName = ChannelName(got.channels);
  std::printf("%s\n", path.c_str());
  if (channelName != nullptr) {
    std::printf("  format:    %uHz, %u-bit, %s\n",
                static_cast<unsigned>(got.sampleRate),
                static_cast<unsigned>(got.bitsPerSample), channelName);
  } else {
    std::printf("  format:    %uHz, %u-bit, %u channels\n",
                static_cast<unsigned>(got.sampleRate),
                static_cast<unsigned>(got.bitsPerSample),
                static_cast<unsigned>(got.channels));
  }
  std::printf("  frame:     %u bytes\n",
              static_cast<unsigned>(stream.GetBytesPerFrame()));
  std::printf("  length:    %u frames, %.3f s\n",
              static_cast<unsigned>(got.frames), stream.GetTimeLength());
  std::printf("  read-only: %s\n", stream.IsReadOnly() ? "yes" : "no");
  stream.Close();
  if (info != nullptr) *info = got;
  return VEKAudioOK;
}

int Demo() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = ".";
  // A name of its own per run, so concurrent runs do not share a file.
  const std::string tag = std::to_string(std::random_device{}());
  const std::string made = (dir / ("wavinfo-demo-" + tag + ".wav")).string();
  const std::string missing =
      (dir / ("wavinfo-no-such-file-" + tag + ".wav")).string();

  // Without a recording device the stream cannot put samples into a new
  // file: Create writes the header, Close finishes it (an empty 44-byte file).
  std::printf("creating %s (22050Hz, 16-bit, Mono)\n", made.c_str());
  int status = 0;
  {
    VEKMMediaAudioStream stream;
    VEKAudioResult rc = stream.Create(VEKString(made), 22050, 16, 1);
    if (rc != VEKAudioOK) {
      PrintFailure("cannot create", made, rc);
      return 1;
    }
    rc = stream.Close();
    if (rc != VEKAudioOK) {
      PrintFailure("cannot finish", made, rc);
      status = 1;
    }
  }
  const std::uintmax_t size = std::filesystem::file_size(made, ec);
  if (!ec) std::printf("  file size: %ju bytes\n", size);
  if (ec || size != 44) {
    std::printf("  unexpected: a new empty file has a 44-byte header\n");
    status = 1;
  }
  Info info;
  if (Describe(made, &info) != VEKAudioOK) {
    status = 1;
  } else if (info.sampleRate != 22050 || info.bitsPerSample != 16 ||
             info.channels != 1 || info.frames != 0) {
    std::printf("  unexpected: the file does not read back as created\n");
    status = 1;
  }
  std::filesystem::remove(made, ec);

  std::printf("\nopening a file that does not exist:\n");
  std::filesystem::remove(missing, ec);
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Open(VEKString(missing));
  PrintFailure("cannot open", missing, rc);
  if (rc != VEKAudioFileOpenFailure) {
    std::printf("  unexpected: a missing file should give result %d\n",
                static_cast<int>(VEKAudioFileOpenFailure));
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [file.wav]\n", argv[0]);
    return 2;
  }
  if (argc == 2) return Describe(argv[1]) == VEKAudioOK ? 0 : 1;
  return Demo();
}
