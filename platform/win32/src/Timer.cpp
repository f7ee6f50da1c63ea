// Multimedia timer: one thread per timer, ticking on absolute deadlines of
// the monotonic clock so periods do not drift; a late tick skips the ones it
// missed instead of bursting.
//
// A tick is one futex wait with an absolute deadline on the timer's state
// word and nothing else: no mutex, no condition variable (whose timed-out
// wait costs a further wake call and a relock). That wait is most of what a
// tick costs, so it is kept to the one system call.
//
// timeKillEvent sets the killed bit and wakes the thread at once, then waits
// until the in-callback bit clears; called from the timer's own callback it
// cannot wait for itself, so it returns and the thread ends after the
// callback. Threads are detached: only the shared state outlives the id.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "HandleTable.h"
#include "ThreadAnnotations.h"
#include "vekwin32/WinWave.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr std::uint32_t kKilled = 1;
constexpr std::uint32_t kInCallback = 2;

struct Timer {
  // Constant once the thread runs.
  UINT id = 0;
  std::chrono::milliseconds period{0};
  bool periodic = false;
  LPTIMECALLBACK callback = nullptr;
  DWORD_PTR user = 0;

  // kKilled and kInCallback; the futex word both sides wait on.
  std::atomic<std::uint32_t> state{0};
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The timer whose callback runs on this thread, so that a kill from inside
// it does not wait for itself.
thread_local const Timer* tRunning = nullptr;

// Sleeps while `word` holds `expected`, until `deadline` (absolute,
// CLOCK_MONOTONIC) or for ever when null. True when the deadline has passed;
// false on a wake, a change of the word or a signal, which callers recheck.
bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const timespec* deadline) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                 FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY) == -1 &&
         errno == ETIMEDOUT;
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
          FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

timespec ToTimespec(Clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
          .count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Never destroyed: timer threads may still end while the process exits.
struct Registry {
  vekthread::Mutex mu;
  std::map<UINT, std::shared_ptr<Timer>> timers GUARDED_BY(mu);
  UINT nextId GUARDED_BY(mu) = 1;
};
Registry& Timers() { return vekwin32::Immortal<Registry>(); }

void Forget(UINT id) {
  Registry& r = Timers();
  vekthread::MutexLock lock(r.mu);
  r.timers.erase(id);
}

// Enters the callback unless the timer is killed; one step, so a kill either
// sees the callback running (and waits for it) or stops it from starting.
bool Enter(Timer& t) {
  std::uint32_t s = t.state.load(std::memory_order_relaxed);
  do {
    if (s & kKilled) return false;
  } while (!t.state.compare_exchange_weak(s, s | kInCallback,
                                          std::memory_order_acquire,
                                          std::memory_order_relaxed));
  return true;
}

void Run(const std::shared_ptr<Timer>& t) {
  Clock::time_point deadline = Clock::now() + t->period;
  timespec due = ToTimespec(deadline);
  bool expired = false;  // a one-shot that fired, not one that was killed
  for (;;) {
    const std::uint32_t s = t->state.load(std::memory_order_relaxed);
    if (s & kKilled) break;
    if (!FutexWait(t->state, s, &due)) continue;  // killed, or spurious
    if (!Enter(*t)) break;
    tRunning = t.get();
    t->callback(t->id, 0, t->user, 0, 0);
    tRunning = nullptr;
    // A killer waiting for this callback set kKilled before it waited.
    if (t->state.fetch_and(~kInCallback, std::memory_order_release) & kKilled)
      FutexWakeAll(t->state);
    if (!t->periodic) {
      expired = true;
      break;
    }
    deadline += t->period;
    const auto now = Clock::now();
    if (deadline <= now) {
      const auto behind = (now - deadline) / t->period + 1;
      deadline += behind * t->period;
    }
    due = ToTimespec(deadline);
  }
  // A one-shot killed from its own callback is already forgotten, and a
  // later timer may have its id by now: only a fired one forgets itself.
  if (expired && !(t->state.load() & kKilled)) Forget(t->id);
}

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT /*resolution*/, LPTIMECALLBACK callback,
                      DWORD_PTR user, UINT flags) {
  constexpr UINT known =
      TIME_PERIODIC | TIME_KILL_SYNCHRONOUS;  // callback kind 0 only
  if (delay < 1 || delay > 1000000 || !callback || (flags & ~known)) return 0;
  std::shared_ptr<Timer> t;
  try {
    t = std::make_shared<Timer>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  t->period = std::chrono::milliseconds(delay);
  t->periodic = (flags & TIME_PERIODIC) != 0;
  t->callback = callback;
  t->user = user;
  {
    Registry& r = Timers();
    vekthread::MutexLock lock(r.mu);
    // Ids count up and skip live ones, so a killed id is not soon reused.
    do {
      t->id = r.nextId++;
      if (r.nextId == 0) r.nextId = 1;
    } while (t->id == 0 || r.timers.count(t->id));
    try {
      r.timers.emplace(t->id, t);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  try {
    std::thread(Run, t).detach();
  } catch (const std::exception&) {  // out of memory or threads
    Forget(t->id);
    return 0;
  }
  return t->id;
}

MMRESULT timeKillEvent(UINT timerId) {
  std::shared_ptr<Timer> t;
  {
    Registry& r = Timers();
    vekthread::MutexLock lock(r.mu);
    auto it = r.timers.find(timerId);
    if (it == r.timers.end()) return MMSYSERR_INVALPARAM;
    t = it->second;
    r.timers.erase(it);
  }
  std::uint32_t s = t->state.fetch_or(kKilled, std::memory_order_acquire);
  FutexWakeAll(t->state);  // out of its sleep at once
  if (tRunning == t.get()) return TIMERR_NOERROR;
  while (s & kInCallback) {
    FutexWait(t->state, s | kKilled, nullptr);
    s = t->state.load(std::memory_order_acquire);
  }
  return TIMERR_NOERROR;
}

DWORD timeGetTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(std::uint64_t(ts.tv_sec) * 1000 +
                            std::uint64_t(ts.tv_nsec) / 1000000);
}
