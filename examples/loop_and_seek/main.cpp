// Looped playback with a seek: plays FILE in a loop, jumps to its middle
// while it plays, and stops after a few rounds. A looped playback never
// ends by itself, so the end-of-playback callback must never run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "VEKMMediaAudioStream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loop_and_seek FILE\n");
    return 2;
  }
  VEKMMediaAudioStream stream;
  std::atomic<int> ends{0};
  stream.NotifyEndOfPlayback(
      [](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &ends);
  VEKAudioResult rc = stream.Open(argv[1]);
  if (rc == VEKAudioOK) rc = stream.PlayLooped();
  if (rc != VEKAudioOK) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    return 1;
  }
  const double length = stream.GetTimeLength();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rc = stream.SetTimeOffset(length / 2);  // continues from there at once
  const double afterSeek = stream.GetTimeOffset();
  std::printf("seeked to %.2f s of %.2f s\n", afterSeek, length);

  // Three lengths more: the loop wraps around the end without a stop.
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * length));
  const bool stillPlaying = stream.IsPlaying() != 0;
  const double position = stream.GetTimeOffset();
  stream.Stop();
  std::printf("after %.1f s: playing %d, at %.2f s, %d end callback(s)\n",
              3 * length, stillPlaying, position, ends.load());

  const bool ok = rc == VEKAudioOK && afterSeek >= length / 2 &&
                  afterSeek < length / 2 + 0.25 && stillPlaying &&
                  position >= 0 && position <= length && ends == 0;
  return ok ? 0 : 1;
}
