// Waitable kernel objects (threads, events, semaphores) and the one lock that
// guards their state.
//
// Every signal state lives under SyncMutex(). One lock for all objects keeps
// WaitForMultipleObjects(waitAll) atomic without lock ordering; the sections
// it guards are a few instructions long. A blocked wait sleeps on a
// condition of its own, linked to each object it waits for, and a state
// change wakes only the waits linked to that object: a process with many
// streams, each worker waiting on its own events, must not wake every worker
// for every buffer.
#pragma once

#include <condition_variable>

#include "HandleTable.h"
#include "ThreadAnnotations.h"

namespace vekwin32 {

vekthread::Mutex& SyncMutex();

// One blocked wait's link to one object it waits for; it lives on the
// waiting thread's stack, linked only while that thread holds or sleeps
// under SyncMutex().
struct WaitLink {
  std::condition_variable* wake = nullptr;
  WaitLink* prev = nullptr;
  WaitLink* next = nullptr;
};

class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual bool IsSignalled() const REQUIRES(SyncMutex()) = 0;
  // A waiter was released by this object.
  virtual void Consume() REQUIRES(SyncMutex()) = 0;

  void Link(WaitLink& link) REQUIRES(SyncMutex());
  void Unlink(WaitLink& link) REQUIRES(SyncMutex());
  // Wakes the waits linked to this object, after a change that may release
  // one. With the lock held: a wait unlinks before it returns, so no link
  // is touched once its thread has gone on.
  void WakeWaiters() REQUIRES(SyncMutex());

 private:
  WaitLink* waiters_ GUARDED_BY(SyncMutex()) = nullptr;
};

// Looks the handle up as any waitable kind; null with ERROR_INVALID_HANDLE.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

}  // namespace vekwin32
