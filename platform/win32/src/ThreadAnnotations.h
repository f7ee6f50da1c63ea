// Lock annotations that clang's -Wthread-safety checks at compile time: a
// field marked GUARDED_BY(mu) may only be touched with mu held, a function
// marked REQUIRES(mu) only called with it held. Other compilers see nothing.
//
// Mutex and MutexLock stand in for std::mutex and std::lock_guard /
// std::unique_lock where the data they guard is annotated. A condition
// variable waits through MutexLock::Wait with the predicate tested in the
// caller's loop, where the analysis sees the lock held (a predicate lambda
// is checked as a function of its own, without the lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VEK_THREAD_ATTR(x) __attribute__((x))
#else
#define VEK_THREAD_ATTR(x)
#endif

#define CAPABILITY(x) VEK_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY VEK_THREAD_ATTR(scoped_lockable)
#define GUARDED_BY(x) VEK_THREAD_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) VEK_THREAD_ATTR(pt_guarded_by(x))
#define REQUIRES(...) VEK_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VEK_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VEK_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VEK_THREAD_ATTR(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VEK_THREAD_ATTR(lock_returned(x))
// For code whose safety rests on something the analysis cannot follow (an
// object reached only by one thread at that point); say why where used.
#define NO_THREAD_SAFETY_ANALYSIS VEK_THREAD_ATTR(no_thread_safety_analysis)

namespace vekthread {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex m_;
};

// Holds the mutex from construction to destruction; Unlock/Lock let a
// scope drop it for a while (a callback, a join).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.m_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }
  // Blocks until notified (or spuriously woken); the mutex is held again on
  // return. Test the condition in a loop around it.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <class Clock, class Duration>
  std::cv_status WaitUntil(
      std::condition_variable& cv,
      const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vekthread
