// Process-wide table of kernel handles (threads, events, semaphores, files,
// mmio handles).
//
// A handle value encodes a slot index and that slot's generation. Closing
// bumps the generation, so a stale copy never matches again; freed slots are
// reused in FIFO order, so a value does not come back soon either. Lookup
// hands out a shared_ptr: an object stays alive for the duration of any call
// that found it, even if another thread closes the handle meanwhile.
#pragma once

#include <memory>

#include "vekwin32/WinTypes.h"

namespace vekwin32 {

enum class ObjectKind { Thread, Event, Semaphore, File, Mmio };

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

// Returns null (ERROR_NOT_ENOUGH_MEMORY) only when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// Null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the entry and returns the object (null if the handle was invalid).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);
unsigned HandleCount();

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
