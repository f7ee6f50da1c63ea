// Records a quarter of a second on the virtual device of the installed test
// interface: the recording must reach the file, with no sound hardware.
#include <chrono>
#include <cstdio>
#include <thread>

#include "VEKMMediaAudioStream.h"
#include "vekwin32/VirtualAudio.h"

int main() {
  vekwin32::testing::SelectWaveBackend("virtual");
  vekwin32::testing::ResetVirtualDevice();
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Create(VEKString("virtual.wav"), 8000, 8, 1);
  if (rc == VEKAudioOK) rc = stream.Record();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  if (rc == VEKAudioOK) rc = stream.Stop();
  const std::uint32_t frames = stream.GetFrameLength();
  const std::uint64_t captured = vekwin32::testing::VirtualCapturedBytes();
  std::printf("result %d, %u frames recorded, %llu bytes captured\n",
              static_cast<int>(rc), frames,
              static_cast<unsigned long long>(captured));
  return rc == VEKAudioOK && frames >= 1000 && frames == captured ? 0 : 1;
}
