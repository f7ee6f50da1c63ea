#include "HandleTable.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace vekwin32 {
namespace {

// Handle value: generation in the upper 32 bits, (slot + 1) * 4 in the lower
// ones. Never 0 and never -1 (INVALID_HANDLE_VALUE), and the low two bits are
// zero like real handles.
constexpr std::uint32_t kMaxSlots = 1u << 20;

struct Slot {
  std::shared_ptr<KernelObject> object;
  std::uint32_t generation = 1;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::deque<std::uint32_t> freeSlots;
  unsigned live = 0;
};

Table& TheTable() {
  // Never destroyed: detached threads may still close handles while the
  // process exits.
  static Table* table = new Table;
  return *table;
}

HANDLE Encode(std::uint32_t slot, std::uint32_t generation) {
  std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) |
                        (static_cast<std::uint64_t>(slot + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool Decode(HANDLE handle, std::uint32_t& slot, std::uint32_t& generation) {
  std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
  std::uint32_t low = static_cast<std::uint32_t>(value);
  if (low == 0 || (low & 3u) != 0) return false;
  slot = (low >> 2) - 1;
  generation = static_cast<std::uint32_t>(value >> 32);
  return true;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::uint32_t slot;
  // Reuse a slot only once a backlog of free ones exists, so that a just
  // closed value is not handed out again at once.
  if (t.freeSlots.size() > 64 || (t.slots.size() >= kMaxSlots && !t.freeSlots.empty())) {
    slot = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.slots.size() < kMaxSlots) {
    slot = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  } else {
    ::SetLastError(8 /* ERROR_NOT_ENOUGH_MEMORY */);
    return nullptr;
  }
  Slot& s = t.slots[slot];
  s.object = std::move(object);
  ++t.live;
  return Encode(slot, s.generation);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::uint32_t slot, generation;
  if (!Decode(handle, slot, generation)) return nullptr;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (slot >= t.slots.size() || t.slots[slot].generation != generation) return nullptr;
  return t.slots[slot].object;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  std::uint32_t slot, generation;
  if (!Decode(handle, slot, generation)) return nullptr;
  Table& t = TheTable();
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(t.mutex);
    if (slot >= t.slots.size()) return nullptr;
    Slot& s = t.slots[slot];
    if (s.generation != generation || !s.object) return nullptr;
    object = std::move(s.object);
    s.object.reset();
    // Generation 0 would let a value with a zero upper half match a slot
    // that wrapped; skip it.
    if (++s.generation == 0) s.generation = 1;
    t.freeSlots.push_back(slot);
    --t.live;
  }
  // The caller drops the last reference outside the table lock: destroying a
  // file closes a descriptor, which must not stall other lookups.
  return object;
}

unsigned HandleCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.live;
}

}  // namespace vekwin32
