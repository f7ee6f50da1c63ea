#include "VEKAudioDialogRegistry.h"

#include <mutex>
#include <unordered_map>

#include "VEKMainThreadMessageQueue.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const VEKMMediaAudioDialog*, VEKMainThreadMessageQueue*>
      dialogs;
};

Registry& Get() {
  // Made on first use (the library runs nothing at load time) and kept: a
  // worker may still post while the process is ending.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void VEKAudioDialogRegistry::Register(VEKMMediaAudioDialog* dialog,
                                      VEKMainThreadMessageQueue* queue) {
  if (dialog == nullptr) return;
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.dialogs[dialog] = queue;
}

void VEKAudioDialogRegistry::Unregister(VEKMMediaAudioDialog* dialog) {
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.dialogs.erase(dialog);
}

void VEKAudioDialogRegistry::Detach(VEKMMediaAudioDialog* dialog) {
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.dialogs.find(dialog);
  if (it != r.dialogs.end()) it->second = nullptr;
}

bool VEKAudioDialogRegistry::IsLive(const VEKMMediaAudioDialog* dialog) {
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.dialogs.count(dialog) != 0;
}

std::vector<VEKMMediaAudioDialog*> VEKAudioDialogRegistry::GetLiveDialogs() {
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<VEKMMediaAudioDialog*> live;
  live.reserve(r.dialogs.size());
  // Keys are const for the lookups of other threads; Register took them
  // mutable.
  for (const auto& entry : r.dialogs)
    live.push_back(const_cast<VEKMMediaAudioDialog*>(entry.first));
  return live;
}

VEKMainThreadMessageQueue* VEKAudioDialogRegistry::GetQueue(
    const VEKMMediaAudioDialog* dialog) {
  Registry& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.dialogs.find(dialog);
  return it == r.dialogs.end() ? nullptr : it->second;
}

int VEKAudioDialogRegistry::PostTo(const VEKMMediaAudioDialog* dialog,
                                   const VEKThrMessage_var& message) {
  Registry& r = Get();
  // Held across the post: Unregister must not return while a post for the
  // dialog is half-way, or the party could be closed under it.
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.dialogs.find(dialog);
  if (it == r.dialogs.end() || it->second == nullptr) return -1;
  return it->second->Post(message);
}
