// One-shot playback: VEKMMediaAudioStream::Play(path) plays a file on a
// stream of its own and returns at once; that stream releases itself when
// the playback ends. The caller only has to keep the process alive.
//
// This program also shows how to test such code without sound hardware:
// the platform's test interface (target VEKMMediaAudio::Testing) selects
// the virtual device, which keeps every byte it plays.
#include <chrono>
#include <cstdio>
#include <thread>

#include "VEKMMediaAudioStream.h"
#include "vekwin32/FaultInjection.h"
#include "vekwin32/VirtualAudio.h"

namespace vt = vekwin32::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: one_shot FILE\n");
    return 2;
  }
  vt::SelectWaveBackend("virtual");
  vt::ResetVirtualDevice();

  // What a whole playback must deliver, read before the one-shot opens it.
  VEKMMediaAudioStream probe;
  if (probe.Open(argv[1]) != VEKAudioOK) return 1;
  const std::size_t dataBytes =
      std::size_t{probe.GetFrameLength()} * probe.GetBytesPerFrame();
  const double length = probe.GetTimeLength();
  probe.Close();

  const VEKAudioResult rc = VEKMMediaAudioStream::Play(argv[1]);
  if (rc != VEKAudioOK) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    return 1;
  }
  std::printf("playing %.2f s, returned at once\n", length);

  // Done when the device is closed and the playback thread, which deletes
  // the one-shot stream, has returned.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(length + 10);
  while ((vt::VirtualOpenDeviceCount() > 0 || vt::LiveThreadCount() > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::size_t played = vt::VirtualPlayedBytes().size();
  std::printf("played %zu of %zu bytes; %u thread(s), %u handle(s) left\n",
              played, dataBytes, vt::LiveThreadCount(), vt::LiveHandleCount());
  return played == dataBytes && vt::LiveThreadCount() == 0 &&
                 vt::LiveHandleCount() == 0
             ? 0
             : 1;
}
