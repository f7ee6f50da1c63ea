// Waitable kernel objects (threads, events, semaphores) and the one lock that
// guards their state.
//
// Every signal state lives under SyncMutex(); waiters block on SyncCondition()
// and every state change that can release a waiter notifies it. One lock for
// all objects keeps WaitForMultipleObjects(waitAll) atomic without lock
// ordering; the sections it guards are a few instructions long.
#pragma once

#include <condition_variable>

#include "HandleTable.h"
#include "ThreadAnnotations.h"

namespace vekwin32 {

vekthread::Mutex& SyncMutex();
std::condition_variable& SyncCondition();

class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual bool IsSignalled() const REQUIRES(SyncMutex()) = 0;
  // A waiter was released by this object.
  virtual void Consume() REQUIRES(SyncMutex()) = 0;
};

// Looks the handle up as any waitable kind; null with ERROR_INVALID_HANDLE.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

}  // namespace vekwin32
