// CreateThread and friends on top of detached pthreads.
//
// The thread holds a reference to its own object, so the object outlives
// both its last handle and the thread function; closing every handle of a
// running thread neither stops nor leaks it. Detached threads release their
// stacks by themselves, so nothing has to join them.
#include "Threads.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "Faults.h"
#include "Sync.h"
#include "vekwin32/WinKernel.h"

using vekwin32::ObjectKind;
using vekwin32::SyncMutex;

namespace {

std::atomic<DWORD> nextThreadId{1};
std::atomic<unsigned> runningThreads{0};

DWORD NewThreadId() {
  DWORD id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return id;
}

thread_local DWORD tlsThreadId = 0;

class Thread final : public vekwin32::Waitable {
 public:
  Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id,
         bool suspended)
      : Waitable(ObjectKind::Thread),
        start_(start),
        parameter_(parameter),
        id_(id),
        suspendCount_(suspended ? 1 : 0) {}

  bool IsSignalled() const override REQUIRES(SyncMutex()) { return ended_; }
  void Consume() override REQUIRES(SyncMutex()) {}
  DWORD Id() const { return id_; }

  // Runs on the new thread.
  void Run() {
    tlsThreadId = id_;
    {
      vekthread::MutexLock lock(SyncMutex());
      while (suspendCount_ != 0) lock.Wait(resumed_);
    }
    DWORD code = start_(parameter_);
    {
      vekthread::MutexLock lock(SyncMutex());
      exitCode_ = code;
      ended_ = true;
      runningThreads.fetch_sub(1, std::memory_order_relaxed);
      WakeWaiters();
    }
  }

  DWORD Resume() {
    DWORD previous;
    {
      vekthread::MutexLock lock(SyncMutex());
      previous = suspendCount_;
      if (suspendCount_ > 0) --suspendCount_;
    }
    if (previous == 1) resumed_.notify_one();
    return previous;
  }

  DWORD ExitCode() {
    vekthread::MutexLock lock(SyncMutex());
    return ended_ ? exitCode_ : STILL_ACTIVE;
  }

 private:
  const LPTHREAD_START_ROUTINE start_;
  const LPVOID parameter_;
  const DWORD id_;
  DWORD suspendCount_ GUARDED_BY(SyncMutex());
  bool ended_ GUARDED_BY(SyncMutex()) = false;
  DWORD exitCode_ GUARDED_BY(SyncMutex()) = STILL_ACTIVE;
  // A suspended thread waits here, before its function, for its resume.
  std::condition_variable resumed_;
};

void* ThreadMain(void* argument) {
  // Takes over the reference that CreateThread made for this thread.
  std::shared_ptr<Thread>* self =
      static_cast<std::shared_ptr<Thread>*>(argument);
  std::shared_ptr<Thread> thread = std::move(*self);
  delete self;
  thread->Run();
  return nullptr;
}

}  // namespace

namespace vekwin32 {
unsigned RunningThreadCount() {
  return runningThreads.load(std::memory_order_relaxed);
}
}  // namespace vekwin32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (startAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (vekwin32::ShouldFail(vekwin32::testing::FileFault::ThreadCreate)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The slot and the object come first: once the thread runs, nothing may
  // fail any more.
  vekwin32::HandleReservation slot;
  if (!slot.Ok()) return nullptr;
  const DWORD id = NewThreadId();
  auto thread = vekwin32::OrWhenOutOfMemory(
      [&] {
        return std::make_shared<Thread>(
            startAddress, parameter, id,
            (creationFlags & CREATE_SUSPENDED) != 0);
      },
      std::shared_ptr<Thread>());
  if (!thread) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    // Windows rounds the size up; so do we, to the smallest size pthreads
    // takes.
    if (stackSize < static_cast<std::size_t>(PTHREAD_STACK_MIN))
      stackSize = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stackSize);
  }
  auto* reference = new (std::nothrow) std::shared_ptr<Thread>(thread);
  runningThreads.fetch_add(1, std::memory_order_relaxed);
  pthread_t native;
  int rc = reference ? pthread_create(&native, &attr, ThreadMain, reference)
                     : ENOMEM;
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    runningThreads.fetch_sub(1, std::memory_order_relaxed);
    delete reference;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = slot.Fill(std::move(thread));
  if (threadId) *threadId = id;
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  auto t = vekwin32::LookupAs<Thread>(thread, ObjectKind::Thread);
  if (!t) return static_cast<DWORD>(-1);
  return t->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto t = vekwin32::LookupAs<Thread>(thread, ObjectKind::Thread);
  if (!t) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = t->ExitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto t = vekwin32::LookupAs<Thread>(thread, ObjectKind::Thread);
  return t ? t->Id() : 0;
}

DWORD GetCurrentThreadId() {
  if (tlsThreadId == 0) tlsThreadId = NewThreadId();
  return tlsThreadId;
}
