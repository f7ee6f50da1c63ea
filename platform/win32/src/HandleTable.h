// Process-wide table of handles: kernel objects (threads, events,
// semaphores, files), mmio handles and wave devices.
//
// A handle value encodes a slot index and that slot's generation. Closing
// bumps the generation, so a stale copy never matches again; freed slots are
// reused in FIFO order, so a value does not come back soon either. Lookup
// hands out a shared_ptr: an object stays alive for the duration of any call
// that found it, even if another thread closes the handle meanwhile.
//
// No call here lets an exception out: the table's growth is the only
// allocation, and its failure is reported as ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "vekwin32/WinTypes.h"

namespace vekwin32 {

enum class ObjectKind { Thread, Event, Semaphore, File, Mmio, WaveOut, WaveIn };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  ObjectKind Kind() const { return kind_; }

 private:
  const ObjectKind kind_;
};

// A slot set aside for an object still to be made. Taking it is the only
// step of making a handle that can fail, so a creating call takes it before
// anything it could not undo (making a file, starting a thread). A slot not
// filled goes back to the table with the reservation.
class HandleReservation {
 public:
  // Ok() is false, with ERROR_NOT_ENOUGH_MEMORY set, when the table is full
  // or cannot grow.
  HandleReservation() noexcept;
  ~HandleReservation();
  HandleReservation(const HandleReservation&) = delete;
  HandleReservation& operator=(const HandleReservation&) = delete;
  bool Ok() const { return held_; }
  // Puts the object in the slot and returns its handle; once only, and only
  // when Ok().
  HANDLE Fill(std::shared_ptr<KernelObject> object) noexcept;

 private:
  std::uint32_t slot_ = 0;
  bool held_ = false;
};

// Reservation and fill in one; null (ERROR_NOT_ENOUGH_MEMORY) when no slot
// can be had, and the object is then dropped.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object) noexcept;
// Null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the entry and returns the object (null if the handle was invalid).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);
unsigned HandleCount();

// The standard streams' handles: outside the table (the low bits that no
// table handle has), with the descriptor in them; -1 for any other value.
HANDLE StandardHandle(int fd);
int StandardDescriptor(HANDLE handle);

// Made on first use in static storage and never destroyed: making it
// allocates nothing, and detached threads may still use it while the process
// exits. Each caller passes its own type.
template <class T>
T& Immortal() noexcept {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T;
  return *object;
}

// Runs make() and hands back its result, or fallback after setting
// ERROR_NOT_ENOUGH_MEMORY when it ran out of memory: the creating calls'
// way of keeping std::bad_alloc inside the C interface.
template <class Make, class Result>
Result OrWhenOutOfMemory(Make&& make, Result fallback) noexcept;

// Looks the handle up and checks its kind; sets ERROR_INVALID_HANDLE and
// returns null otherwise.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, ObjectKind kind);

}  // namespace vekwin32

// Defined in SyncObjects.cpp; declared here to keep this header free of
// the public one.
void SetLastError(DWORD error);

template <class T>
std::shared_ptr<T> vekwin32::LookupAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->Kind() != kind) {
    ::SetLastError(6 /* ERROR_INVALID_HANDLE */);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

template <class Make, class Result>
Result vekwin32::OrWhenOutOfMemory(Make&& make, Result fallback) noexcept {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    ::SetLastError(8 /* ERROR_NOT_ENOUGH_MEMORY */);
    return fallback;
  }
}
