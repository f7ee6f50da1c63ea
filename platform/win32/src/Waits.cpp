// WaitForSingleObject / WaitForMultipleObjects and CloseHandle.
#include <array>
#include <chrono>

#include "Sync.h"
#include "vekwin32/WinKernel.h"

namespace vekwin32 {

namespace {
// A type of its own, so that no other user of Immortal shares the lock.
struct SyncState {
  vekthread::Mutex mutex;
};
}  // namespace

vekthread::Mutex& SyncMutex() { return Immortal<SyncState>().mutex; }

// Pushes at the head, so the cost does not depend on how many waits are linked. The link's wake
// must already be set, because WakeWaiters dereferences it unchecked.
void Waitable::Link(WaitLink& link) {
  link.prev = nullptr;
  link.next = waiters_;
  if (waiters_) waiters_->prev = &link;
  waiters_ = &link;
}

void Waitable::Unlink(WaitLink& link) {
  // A link without a predecessor is the head, so the list's own pointer has to move on instead.
  if (link.prev)
    link.prev->next = link.next;
  else
    waiters_ = link.next;
  if (link.next) link.next->prev = link.prev;
  link.prev = link.next = nullptr;
}

// Notifies every linked wait, not just the first: that one may be a waitAll still missing another
// object, and waking it alone would leave a wait that could proceed asleep.
void Waitable::WakeWaiters() {
  for (WaitLink* l = waiters_; l; l = l->next) l->wake->notify_one();
}

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object) {
    switch (object->Kind()) {
      case ObjectKind::Thread:
      case ObjectKind::Event:
      case ObjectKind::Semaphore:
        // The downcast is unchecked and holds only because the kinds listed above are classes
        // derived from Waitable; a new waitable kind has to be added there too.
        return std::static_pointer_cast<Waitable>(object);
      default:
        break;
    }
  }
  ::SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace vekwin32

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep every object alive for the whole wait, even if a
  // handle is closed meanwhile.
  std::array<std::shared_ptr<vekwin32::Waitable>, MAXIMUM_WAIT_OBJECTS> objects;
  for (DWORD i = 0; i < count; ++i) {
    // A handle given twice would break waitAll: a semaphore with count 1 would pass both tests and
    // then be consumed twice, ending at -1.
    for (DWORD j = 0; j < i; ++j) {
      if (handles[j] == handles[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    objects[i] = vekwin32::LookupWaitable(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }

  // The result if the wait is satisfied now.
  auto tryAcquire = [&]() REQUIRES(vekwin32::SyncMutex()) -> DWORD {
    // Testing all objects before consuming any means that a failed attempt takes nothing.
    if (waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->IsSignalled()) return WAIT_TIMEOUT;
      }
      for (DWORD i = 0; i < count; ++i) objects[i]->Consume();
      return WAIT_OBJECT_0;
    }
    // The lowest signalled index wins and only that object is consumed: if 1 and 2 are both
    // signalled, the result is WAIT_OBJECT_0 + 1 and object 2 keeps its signal.
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignalled()) {
        objects[i]->Consume();
        return WAIT_OBJECT_0 + i;
      }
    }
    return WAIT_TIMEOUT;
  };

  const bool forever = milliseconds == INFINITE;
  // An absolute deadline keeps repeated wake-ups from stretching the time-out.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(forever ? 0 : milliseconds);
  vekthread::MutexLock lock(vekwin32::SyncMutex());
  DWORD result = tryAcquire();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  // Declared after the lock, so the condition and the links are destroyed while the mutex is still
  // held, when no WakeWaiters can be using them.
  std::condition_variable wake;
  std::array<vekwin32::WaitLink, MAXIMUM_WAIT_OBJECTS> links;
  // The lock has been held since the failed attempt, so no signal can slip in before the links are
  // in place.
  for (DWORD i = 0; i < count; ++i) {
    links[i].wake = &wake;
    objects[i]->Link(links[i]);
  }
  for (;;) {
    if (forever) {
      lock.Wait(wake);
    } else if (lock.WaitUntil(wake, deadline) == std::cv_status::timeout) {
      // A signal that raced with the time-out still counts.
      result = tryAcquire();
      break;
    }
    result = tryAcquire();
    if (result != WAIT_TIMEOUT) break;
  }
  // Both ways out of the loop lead here; a link left behind would point into a dead stack frame.
  for (DWORD i = 0; i < count; ++i) objects[i]->Unlink(links[i]);
  return result;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<vekwin32::KernelObject> found =
      vekwin32::LookupHandle(object);
  // mmio handles and wave devices are released by their own close calls
  // only.
  using vekwin32::ObjectKind;
  // RemoveHandle comes last because it has an effect: a refused kind stops the test earlier and
  // keeps its handle.
  if (!found || found->Kind() == ObjectKind::Mmio ||
      found->Kind() == ObjectKind::WaveOut ||
      found->Kind() == ObjectKind::WaveIn || !vekwin32::RemoveHandle(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
