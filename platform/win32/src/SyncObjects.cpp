// Events, semaphores, the per-thread last error and Sleep.
#include <chrono>
#include <thread>

#include "Faults.h"
#include "Sync.h"
#include "vekwin32/WinKernel.h"

using vekwin32::ObjectKind;
using vekwin32::SyncMutex;

namespace {

thread_local DWORD tlsLastError = ERROR_SUCCESS;

// SetEventState changes the flag and waits consume it, both under SyncMutex(), so testing and
// taking a signal cannot be split by another thread.
class Event final : public vekwin32::Waitable {
 public:
  Event(bool manualReset, bool signalled)
      : Waitable(ObjectKind::Event),
        manualReset_(manualReset),
        signalled_(signalled) {}
  bool IsSignalled() const override REQUIRES(SyncMutex()) { return signalled_; }
  void Consume() override REQUIRES(SyncMutex()) {
    // An auto-reset event lets one wait through per signal: the first waiter to get the lock
    // clears the flag here, and the others find it off and sleep again. A manual-reset event stays
    // on until ResetEvent.
    if (!manualReset_) signalled_ = false;
  }
  void Set(bool on) REQUIRES(SyncMutex()) { signalled_ = on; }

 private:
  const bool manualReset_;
  bool signalled_ GUARDED_BY(SyncMutex());
};

// The count stays between 0 and maximum_: CreateSemaphoreW checks the starting values, Release
// guards the top, and a wait calls Consume only after IsSignalled has returned true under the same
// lock.
class Semaphore final : public vekwin32::Waitable {
 public:
  Semaphore(LONG initial, LONG maximum)
      : Waitable(ObjectKind::Semaphore), count_(initial), maximum_(maximum) {}
  bool IsSignalled() const override REQUIRES(SyncMutex()) { return count_ > 0; }
  void Consume() override REQUIRES(SyncMutex()) { --count_; }
  // False (count unchanged) when the release would pass the maximum.
  bool Release(LONG n, LONG* previous) REQUIRES(SyncMutex()) {
    // Subtracting cannot overflow while the count is in range, but adding could: with a count of
    // 1, a maximum of 2147483647 and n equal to that maximum, count_ + n would wrap, whereas n >
    // 2147483646 refuses it.
    if (n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_ GUARDED_BY(SyncMutex());
  const LONG maximum_;
};

// Null with ERROR_NOT_ENOUGH_MEMORY when either the object or its slot
// cannot be had.
template <class T, class... Args>
HANDLE InsertNew(Args... args) {
  return vekwin32::OrWhenOutOfMemory(
      [&] { return vekwin32::InsertHandle(std::make_shared<T>(args...)); },
      HANDLE{nullptr});
}

}  // namespace

DWORD GetLastError() { return tlsLastError; }

void SetLastError(DWORD error) { tlsLastError = error; }

// Names would make the objects visible to other processes; the library never
// names them, so a name is accepted and ignored.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                    LPCWSTR) {
  if (vekwin32::ShouldFail(vekwin32::testing::FileFault::EventCreate)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A BOOL is an integer, so anything other than FALSE counts as true, 2 as much as TRUE.
  return InsertNew<Event>(manualReset != FALSE, initialState != FALSE);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount,
                        LONG maximumCount, LPCWSTR) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (vekwin32::ShouldFail(vekwin32::testing::FileFault::SemaphoreCreate)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return InsertNew<Semaphore>(initialCount, maximumCount);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount,
                      LONG* previousCount) {
  auto s = vekwin32::LookupAs<Semaphore>(semaphore, ObjectKind::Semaphore);
  if (!s) return FALSE;
  // Release tests only the upper bound, so a negative count would pass it and lower the semaphore.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vekthread::MutexLock lock(SyncMutex());
  if (!s->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // Every linked wait is woken even for a release of 1; each retests under the lock, and those
  // that find the count back at 0 sleep on.
  s->WakeWaiters();
  return TRUE;
}

static BOOL SetEventState(HANDLE event, bool on) {
  auto e = vekwin32::LookupAs<Event>(event, ObjectKind::Event);
  if (!e) return FALSE;
  vekthread::MutexLock lock(SyncMutex());
  e->Set(on);
  // Switching an event off cannot satisfy a wait, so only switching it on wakes anyone.
  if (on) e->WakeWaiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else if (milliseconds == INFINITE) {
    // INFINITE taken as a number of milliseconds would end after about 49.7 days, hence the
    // endless loop.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}
