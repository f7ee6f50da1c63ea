// Quick start: record three seconds from the default input device into a
// new file, then open that file and play it to its end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "VEKMMediaAudioStream.h"

// Set on the stream's worker thread when the playback has reached its end.
std::atomic<bool> ended{false};

int Fail(const char* step, VEKAudioResult rc) {
  std::fprintf(stderr, "%s: %d %s\n", step, static_cast<int>(rc),
               VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
  return 1;
}

int main() {
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Create("hello.wav", 22050, 16, 1);
  if (rc == VEKAudioOK) rc = stream.Record();
  if (rc != VEKAudioOK) return Fail("record", rc);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stream.Stop();  // writes the rest and the header's sizes
  std::printf("recorded %.2f s\n", stream.GetTimeLength());

  stream.NotifyEndOfPlayback(
      [](void*) {
        ended = true;
        ended.notify_one();
      },
      nullptr);
  rc = stream.Open("hello.wav");
  if (rc == VEKAudioOK) rc = stream.Play();
  if (rc != VEKAudioOK) return Fail("play", rc);
  ended.wait(false);  // a failure while playing would go to the error handler
  std::printf("played to the end\n");
  return 0;
}
