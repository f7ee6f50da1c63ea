#include "HandleTable.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vekwin32 {
namespace {

// Handle value: generation in the upper 32 bits, (slot + 1) * 4 in the lower
// ones. Never 0 and never -1 (INVALID_HANDLE_VALUE), and the low two bits are
// zero like real handles.
constexpr std::uint32_t kMaxSlots = 1u << 20;
constexpr std::uint32_t kNoSlot = UINT32_MAX;

struct Slot {
  std::shared_ptr<KernelObject> object;
  std::uint32_t generation = 1;
  std::uint32_t nextFree = kNoSlot;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  // FIFO of free slots, linked through the slots themselves so that giving
  // one back never allocates.
  std::uint32_t freeHead = kNoSlot;
  std::uint32_t freeTail = kNoSlot;
  std::uint32_t freeCount = 0;
  unsigned live = 0;

  std::uint32_t PopFree() {
    const std::uint32_t slot = freeHead;
    freeHead = slots[slot].nextFree;
    if (freeHead == kNoSlot) freeTail = kNoSlot;
    slots[slot].nextFree = kNoSlot;
    --freeCount;
    return slot;
  }
  void PushFree(std::uint32_t slot) {
    if (freeTail == kNoSlot) {
      freeHead = slot;
    } else {
      slots[freeTail].nextFree = slot;
    }
    freeTail = slot;
    ++freeCount;
  }
};

// Never destroyed: detached threads may still close handles while the
// process exits.
Table& TheTable() { return Immortal<Table>(); }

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

HandleReservation::HandleReservation() noexcept {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // Reuse a slot only once a backlog of free ones exists, so that a just
  // closed value is not handed out again at once.
  if (t.freeCount > 64) {
    slot_ = t.PopFree();
    held_ = true;
    return;
  }
  if (t.slots.size() < kMaxSlots) {
    try {
      t.slots.emplace_back();
      slot_ = static_cast<std::uint32_t>(t.slots.size() - 1);
      held_ = true;
      return;
    } catch (const std::bad_alloc&) {
      // The vector is unchanged; a free slot, however recent, still serves.
    }
  }
  if (t.freeCount > 0) {
    slot_ = t.PopFree();
    held_ = true;
    return;
  }
  ::SetLastError(8 /* ERROR_NOT_ENOUGH_MEMORY */);
}

HandleReservation::~HandleReservation() {
  if (!held_) return;
  // Never handed out, so its generation needs no bump.
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.PushFree(slot_);
}

HANDLE HandleReservation::Fill(std::shared_ptr<KernelObject> object) noexcept {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  Slot& s = t.slots[slot_];
  s.object = std::move(object);
  ++t.live;
  held_ = false;
  return Encode(slot_, s.generation);
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) noexcept {
  HandleReservation reservation;
  return reservation.Ok() ? reservation.Fill(std::move(object)) : nullptr;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::uint32_t slot, generation;
  if (!Decode(handle, slot, generation)) return nullptr;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (slot >= t.slots.size() || t.slots[slot].generation != generation)
    return nullptr;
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
    t.PushFree(slot);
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

HANDLE StandardHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd * 4 + 3));
}

int StandardDescriptor(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value & 3u) != 3u || value > 2 * 4 + 3) return -1;
  return static_cast<int>(value >> 2);
}

}  // namespace vekwin32
