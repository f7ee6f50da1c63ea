// Records SECONDS (default 2) from the default input device into FILE in
// CD quality, then reads the file back with a second stream: its header
// must give the format asked for and the length recorded.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "VEKMMediaAudioStream.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: record_for FILE [SECONDS]\n");
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : 2.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "record_for: SECONDS must be above 0\n");
    return 2;
  }
  VEKMMediaAudioStream recorder;
  VEKAudioResult rc = recorder.Create(argv[1], 44100, 16, 2);
  if (rc == VEKAudioOK) rc = recorder.Record();
  if (rc != VEKAudioOK) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  recorder.Close();  // stops, writes the rest and completes the header

  VEKMMediaAudioStream reader;
  rc = reader.Open(argv[1]);
  const double length = reader.GetTimeLength();
  std::printf("%s: %u Hz, %u-bit, %u channel(s), %.2f s\n", argv[1],
              reader.GetSampleRate(), reader.GetBitsPerSample(),
              reader.GetNumberOfChannels(), length);
  const bool ok = rc == VEKAudioOK && reader.GetSampleRate() == 44100 &&
                  reader.GetBitsPerSample() == 16 &&
                  reader.GetNumberOfChannels() == 2 &&
                  std::fabs(length - seconds) < 0.25;
  return ok ? 0 : 1;
}
