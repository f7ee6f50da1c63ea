// The set of live player/recorder dialogs and their main-thread queue
// parties. The guarantee it gives is described in VEKAudioDialogMessage.h.
//
// Protocol for the dialog:
//   constructor: messageQueue =
//   VEKThrMessageQueue::GetMainThreadMessageQueue();
//                (set-up operations, SetDestinationCommand(this));
//                VEKAudioDialogRegistry::Register(this, messageQueue);
//   destructor, first thing:
//                VEKAudioDialogRegistry::Unregister(this);
//                then messageQueue->Close() and messageQueue = nullptr, ...
//
// Thread-safe: Register/Unregister on the main thread; lookups and posts
// from any thread. A post holds the registry's lock while it hands the
// message to the queue, so Unregister waits for a post in progress.
#pragma once

#include <vector>

#include "VEKThrMessage.h"

class VEKMMediaAudioDialog;
class VEKMainThreadMessageQueue;

class VEKAudioDialogRegistry {
 public:
  // Registers (or re-registers) `dialog` with its queue party; a null queue
  // registers the dialog as live but detached. Null dialog: ignored.
  static void Register(VEKMMediaAudioDialog* dialog,
                       VEKMainThreadMessageQueue* queue);
  // Forgets `dialog`; from its return on nothing is posted or accepted for it.
  static void Unregister(VEKMMediaAudioDialog* dialog);
  // Marks `dialog` detached (queue null) but still live.
  static void Detach(VEKMMediaAudioDialog* dialog);

  static bool IsLive(const VEKMMediaAudioDialog* dialog);
  // Every live dialog, in no fixed order. Main thread: dialogs are made and
  // destroyed there, so the pointers hold until it goes on.
  static std::vector<VEKMMediaAudioDialog*> GetLiveDialogs();
  // The dialog's queue party; null when unknown or detached.
  static VEKMainThreadMessageQueue* GetQueue(
      const VEKMMediaAudioDialog* dialog);
  // Posts `message` to `dialog`'s queue if it is live and attached, under
  // the registry's lock. 0 when posted, -1 otherwise.
  static int PostTo(const VEKMMediaAudioDialog* dialog,
                    const VEKThrMessage_var& message);
};
