// Driving the player dialog headlessly, as a user would: the facade builds
// the dialog for FILE, the program presses Play through the dialog model,
// runs the main loop while the slider follows the playback, and at the end
// presses Cancel, after which the dialog releases itself.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "VEKAudio.h"
#include "VEKDlgDialog.h"
#include "VEKDlgModel.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSlider.h"
#include "VEKMainLoop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: player_dialog FILE\n");
    return 2;
  }
  VEKMainLoop::SetMainThread();  // stream reports are applied here
  VEKDlgDialog* dialog = VEKAudio::GetAudioPlayerDialog(nullptr, argv[1]);
  if (dialog == nullptr) return 1;
  dialog->SetVisibility(VEKShown);
  auto* play = VEKDlgModel::Find<VEKDlgPushButton>(dialog, "Play");
  auto* stop = VEKDlgModel::Find<VEKDlgPushButton>(dialog, "Stop");
  auto* slider = VEKDlgModel::Find<VEKDlgSlider>(dialog, "Position");
  if (!VEKDlgModel::Press(play)) {
    std::fprintf(stderr, "Play cannot be pressed: the file did not open\n");
    return 1;
  }

  // Playing: Play is insensitive until the end of playback comes back.
  float furthest = 0;
  const bool ended = VEKMainLoop::RunUntil(
      [&] {
        furthest = std::max(furthest, slider->GetCurrentValue());
        return play->GetSensitivity() == VEKSensitive &&
               stop->GetSensitivity() == VEKInsensitive;
      },
      std::chrono::seconds(15));
  const float length = slider->GetMaximum();
  std::printf("ended %d, slider reached %.2f of %.2f, %zu notice(s)\n", ended,
              furthest, length, VEKDlgModel::GetNotices().size());

  VEKDlgModel::CancelDialog(dialog);  // asks for its delayed destruction
  VEKMainLoop::ProcessPending();
  const bool released = !VEKDlgModel::IsLiveWindow(dialog);
  return ended && furthest > 0.5f * length && released &&
                 VEKDlgModel::GetNotices().empty()
             ? 0
             : 1;
}
