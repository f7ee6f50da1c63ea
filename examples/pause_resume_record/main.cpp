// Pause and resume a recording into the same file: one second, a pause of
// half a second that is not recorded, one second more. The file holds two
// seconds without a gap, since Resume continues at the frame of the pause.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "VEKMMediaAudioStream.h"

using std::chrono::milliseconds;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pause_resume_record FILE\n");
    return 2;
  }
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Create(argv[1], 16000, 16, 1);
  if (rc == VEKAudioOK) rc = stream.Record();
  std::this_thread::sleep_for(milliseconds(1000));
  if (rc == VEKAudioOK) rc = stream.Pause();  // writes what was recorded
  const double atPause = stream.GetTimeLength();
  const bool paused = stream.IsPaused() && !stream.IsRecording();
  std::this_thread::sleep_for(milliseconds(500));
  if (rc == VEKAudioOK) rc = stream.Resume();
  std::this_thread::sleep_for(milliseconds(1000));
  if (rc == VEKAudioOK) rc = stream.Stop();
  if (rc != VEKAudioOK) {
    std::fprintf(stderr, "%s: %d %s\n", argv[1], static_cast<int>(rc),
                 VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    return 1;
  }
  const double total = stream.GetTimeLength();
  stream.Close();
  std::printf("at the pause %.2f s, in the file %.2f s\n", atPause, total);
  const bool ok =
      paused && std::fabs(atPause - 1.0) < 0.2 && std::fabs(total - 2.0) < 0.3;
  return ok ? 0 : 1;
}
