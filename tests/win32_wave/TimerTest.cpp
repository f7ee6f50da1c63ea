// Multimedia timer: periodic and one-shot ticks, synchronous kill, kill from
// the timer's own callback, invalid arguments and ids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VEKWin32.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Ticks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
  std::vector<UINT> ids;
  std::thread::id thread;
  std::atomic<bool> inside{false};
  std::chrono::milliseconds holdFor{0};
  bool killSelf = false;
  MMRESULT selfKillResult = 1;

  static void Proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* t = reinterpret_cast<Ticks*>(user);
    t->inside = true;
    if (t->holdFor.count())
      std::this_thread::sleep_for(t->holdFor);  // a slow callback
    if (t->killSelf) t->selfKillResult = timeKillEvent(id);
    t->inside = false;
    std::lock_guard lock(t->mu);
    t->at.push_back(Clock::now());
    t->ids.push_back(id);
    t->thread = std::this_thread::get_id();
    t->cv.notify_all();
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return at.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return at.size();
  }
};

TEST(Timer, PeriodicTicksOnAbsoluteDeadlines) {
  Ticks t;
  const auto start = Clock::now();
  const UINT id = timeSetEvent(10, 1, &Ticks::Proc,
                               reinterpret_cast<DWORD_PTR>(&t), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(t.WaitFor(30));
  ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  std::lock_guard lock(t.mu);
  EXPECT_NE(t.thread, std::this_thread::get_id());
  for (UINT got : t.ids) EXPECT_EQ(got, id);
  // No drift: tick n is due at start + 10 ms * n, however late single
  // ticks were; allow generous scheduling slack on a loaded machine.
  const auto thirtieth = t.at[29] - start;
  EXPECT_GE(thirtieth, std::chrono::milliseconds(300));
  EXPECT_LT(thirtieth, std::chrono::milliseconds(300 + 150));
}

// A callback that overruns several periods is followed by one tick on the
// next deadline, not by a burst of the missed ones: no deadline lies before
// the slow callback returned, so the tick after next starts a full period
// after that return at the earliest.
TEST(Timer, LateTicksAreSkippedNotBurst) {
  struct Slow {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Clock::time_point> started;
    Clock::time_point firstReturned;
    static void Proc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
      auto* s = reinterpret_cast<Slow*>(user);
      const auto now = Clock::now();
      std::unique_lock lock(s->mu);
      s->started.push_back(now);
      if (s->started.size() == 1) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        lock.lock();
        s->firstReturned = Clock::now();
      }
      s->cv.notify_all();
    }
  } s;
  const UINT id = timeSetEvent(5, 1, &Slow::Proc,
                               reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  {
    std::unique_lock lock(s.mu);
    ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(10),
                              [&] { return s.started.size() >= 3; }));
  }
  ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  std::lock_guard lock(s.mu);
  EXPECT_GE(s.started[2] - s.firstReturned, std::chrono::milliseconds(5))
      << "missed ticks were delivered back to back";
}

TEST(Timer, OneShotFiresOnceAndItsIdExpires) {
  Ticks t;
  const UINT id = timeSetEvent(5, 0, &Ticks::Proc,
                               reinterpret_cast<DWORD_PTR>(&t), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(t.WaitFor(1));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(30));  // would be several periods
  EXPECT_EQ(t.Count(), 1u);
  // The id is released once its callback has returned.
  const auto until = Clock::now() + std::chrono::seconds(10);
  MMRESULT r = TIMERR_NOERROR;
  while ((r = timeKillEvent(id)) == TIMERR_NOERROR && Clock::now() < until) {
  }
  EXPECT_EQ(r, MMSYSERR_INVALPARAM);
}

// When timeKillEvent returns, a callback that was running has finished and
// no other one starts.
TEST(Timer, KillWaitsForARunningCallback) {
  for (int round = 0; round < 5; ++round) {
    Ticks t;
    t.holdFor = std::chrono::milliseconds(20);
    const UINT id = timeSetEvent(
        1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&t), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (!t.inside) std::this_thread::yield();
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_FALSE(t.inside);
    const std::size_t after = t.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(t.Count(), after) << "a callback started after the kill";
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
  }
}

TEST(Timer, KillFromItsOwnCallbackDoesNotDeadlock) {
  Ticks t;
  t.killSelf = true;
  const UINT id = timeSetEvent(2, 1, &Ticks::Proc,
                               reinterpret_cast<DWORD_PTR>(&t), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(t.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(t.Count(), 1u);
  EXPECT_EQ(t.selfKillResult, TIMERR_NOERROR);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(Timer, KillWakesALongTimerAtOnce) {
  Ticks t;
  const UINT id = timeSetEvent(1000000, 1, &Ticks::Proc,
                               reinterpret_cast<DWORD_PTR>(&t), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  const auto start = Clock::now();
  ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(t.Count(), 0u);
}

TEST(Timer, RejectsBadArgumentsAndUnknownIds) {
  Ticks t;
  const auto user = reinterpret_cast<DWORD_PTR>(&t);
  EXPECT_EQ(timeSetEvent(0, 1, &Ticks::Proc, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(1000001, 1, &Ticks::Proc, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 1, nullptr, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(
      timeSetEvent(10, 1, &Ticks::Proc, user, 0x0010 /* event callbacks */),
      0u);
  EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeKillEvent(0xFFFFFFF0u), MMSYSERR_INVALPARAM);
  // Ids are not handed out again soon after a kill.
  std::vector<UINT> seen;
  for (int i = 0; i < 20; ++i) {
    const UINT id = timeSetEvent(1000, 1, &Ticks::Proc, user, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    for (UINT s : seen) ASSERT_NE(s, id);
    seen.push_back(id);
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  }
}

TEST(Timer, TimeGetTimeCountsMilliseconds) {
  const DWORD a = timeGetTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const DWORD elapsed = timeGetTime() - a;
  EXPECT_GE(elapsed, 49u);
  EXPECT_LT(elapsed, 1000u);
}

}  // namespace
