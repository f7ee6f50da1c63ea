// Multimedia timer: one thread per timer, ticking on absolute deadlines of
// the monotonic clock so periods do not drift; a late tick skips the ones it
// missed instead of bursting.
//
// timeKillEvent marks the timer killed and wakes its thread at once, then
// waits until no callback of it runs; called from the timer's own callback
// it cannot wait for itself, so it returns and the thread ends after the
// callback. Threads are detached: only the shared state outlives the id.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "HandleTable.h"
#include "vekwin32/WinWave.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct Timer {
  UINT id = 0;
  std::chrono::milliseconds period{0};
  bool periodic = false;
  LPTIMECALLBACK callback = nullptr;
  DWORD_PTR user = 0;

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  bool killed = false;
  bool inCallback = false;
  bool finished = false;  // the thread will run no callback any more
  std::thread::id thread;
};

// Never destroyed: timer threads may still end while the process exits.
struct Registry {
  std::mutex mu;
  std::map<UINT, std::shared_ptr<Timer>> timers;
  UINT nextId = 1;
};
Registry& Timers() { return vekwin32::Immortal<Registry>(); }

void Forget(UINT id) {
  Registry& r = Timers();
  std::lock_guard lock(r.mu);
  r.timers.erase(id);
}

void Run(std::shared_ptr<Timer> t) {
  auto deadline = Clock::now() + t->period;
  std::unique_lock lock(t->mu);
  t->thread = std::this_thread::get_id();
  for (;;) {
    t->cv.wait_until(lock, deadline, [&] { return t->killed; });
    if (t->killed) break;
    if (Clock::now() < deadline) continue;  // woken early
    t->inCallback = true;
    lock.unlock();
    t->callback(t->id, 0, t->user, 0, 0);
    lock.lock();
    t->inCallback = false;
    t->cv.notify_all();
    if (!t->periodic) break;
    deadline += t->period;
    const auto now = Clock::now();
    if (deadline <= now) {
      const auto behind = (now - deadline) / t->period + 1;
      deadline += behind * t->period;
    }
  }
  t->finished = true;
  t->cv.notify_all();
  const bool oneShotExpired = !t->killed;
  lock.unlock();
  if (oneShotExpired) Forget(t->id);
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
    std::lock_guard lock(r.mu);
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
    std::lock_guard lock(r.mu);
    auto it = r.timers.find(timerId);
    if (it == r.timers.end()) return MMSYSERR_INVALPARAM;
    t = it->second;
    r.timers.erase(it);
  }
  std::unique_lock lock(t->mu);
  t->killed = true;
  t->cv.notify_all();
  if (t->thread == std::this_thread::get_id()) return TIMERR_NOERROR;
  t->cv.wait(lock, [&] { return !t->inCallback; });
  return TIMERR_NOERROR;
}

DWORD timeGetTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(std::uint64_t(ts.tv_sec) * 1000 +
                            std::uint64_t(ts.tv_nsec) / 1000000);
}
