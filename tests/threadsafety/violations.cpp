// Compiled by the threadsafety step of scripts/test.sh, once per case:
// VEK_CASE=0 uses the lock correctly and must compile; every other case
// breaks a rule and must be rejected by -Wthread-safety -Werror, so the
// step cannot pass with the analysis switched off or the macros empty.
#include "ThreadAnnotations.h"

namespace {

struct Counter {
  vekthread::Mutex mu;
  std::condition_variable changed;
  int value GUARDED_BY(mu) = 0;

  void BumpLocked() REQUIRES(mu) { ++value; }
};

int Use(Counter& c) {
#if VEK_CASE == 0
  vekthread::MutexLock lock(c.mu);
  c.BumpLocked();
  while (c.value == 0) lock.Wait(c.changed);
  lock.Unlock();
  lock.Lock();
  return c.value;
#elif VEK_CASE == 1  // read without the lock
  return c.value;
#elif VEK_CASE == 2  // write without the lock
  c.value = 1;
  return 0;
#elif VEK_CASE == 3  // a REQUIRES function called without the lock
  c.BumpLocked();
  return 0;
#elif VEK_CASE == 4  // touched after the scope let go of it
  vekthread::MutexLock lock(c.mu);
  lock.Unlock();
  return c.value;
#endif
}

}  // namespace

int main() {
  Counter c;
  return Use(c);
}
