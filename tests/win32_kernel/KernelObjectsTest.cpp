// Threads, events, semaphores, waits and handle lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "VEKWin32.h"
#include "testsupport/WaitFor.h"
#include "vekwin32/FaultInjection.h"

using namespace std::chrono_literals;
using vekwin32::testing::FileFault;

namespace {

// Checks after each test that its threads have ended and that the handle count is back where it
// started.
class KernelObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    handlesBefore_ = vekwin32::testing::LiveHandleCount();
  }
  void TearDown() override {
    vekwin32::testing::ClearFaults();
    // Waits for the threads first, because a thread whose handle was closed may still be running,
    // and the handle count is only settled once it has gone.
    EXPECT_TRUE(testsupport::WaitFor(
        [] { return vekwin32::testing::LiveThreadCount() == 0; }, 5s));
    EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_)
        << "handle leaked";
  }
  unsigned handlesBefore_ = 0;
};

// One instance serves several waiting threads, so it must outlive them all. The counter is atomic
// because they increase it concurrently.
struct WaiterArgs {
  HANDLE object;
  std::atomic<int>* released;
};

// Counts only after a successful wait, so the counter equals the number of threads the object has
// released. A failed wait shows up as exit code 1.
DWORD WaitThenCount(LPVOID p) {
  auto* args = static_cast<WaiterArgs*>(p);
  if (WaitForSingleObject(args->object, INFINITE) != WAIT_OBJECT_0) return 1;
  args->released->fetch_add(1);
  return 0;
}

// 42 differs from the failure code 1 and from STILL_ACTIVE, so the exit code shows that the wait
// succeeded.
DWORD WaitOnEventReturn42(LPVOID p) {
  return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE) == WAIT_OBJECT_0
             ? 42
             : 1;
}

}  // namespace

TEST_F(KernelObjects, ClosedAndForgedHandlesFailEveryCall) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));

  // Created straight after the close, when reuse of the value would be most likely. If the value
  // came back, an old copy of the closed handle would act on this new event.
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, event) << "a just closed value came back";

  // Covers a closed handle, null, the invalid value, an invented number and a value 4 away from a
  // live handle. The last one shows that being close to a valid handle is not enough.
  const HANDLE bad[] = {
      event, nullptr, INVALID_HANDLE_VALUE,
      reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}),
      reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(fresh) + 4)};
  for (HANDLE h : bad) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    // Still 7 afterwards: a failed query must not write to its output.
    DWORD code = 7;
    EXPECT_FALSE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 7u);
    // The failure values differ by function: -1 here, but 0 for GetThreadId.
    EXPECT_EQ(ResumeThread(h), static_cast<DWORD>(-1));
    EXPECT_EQ(GetThreadId(h), 0u);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The right handle of the wrong kind is refused too.
  EXPECT_FALSE(ReleaseSemaphore(fresh, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(KernelObjects, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<int> released{0};
  // Lives on this stack frame while the threads use it; the wait for all of them below keeps it
  // valid long enough.
  WaiterArgs args{event, &released};
  constexpr int kWaiters = 4;
  HANDLE threads[kWaiters];
  for (HANDLE& t : threads) {
    t = CreateThread(nullptr, 0, WaitThenCount, &args, 0, nullptr);
    ASSERT_NE(t, nullptr);
  }
  // Each round sets the event once and waits for the release before setting it again. Two sets in
  // a row on an auto-reset event merge into one, and a waiter would then be left over.
  for (int round = 1; round <= kWaiters; ++round) {
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return released.load() >= round; }, 5s));
    // Give a wrongly released second waiter time to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released.load(), round);
  }
  EXPECT_EQ(WaitForMultipleObjects(kWaiters, threads, TRUE, 5000),
            WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    // Starts at 99, so the 0 expected below must come from the call.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  // Sets do not add up, and the one left is consumed by the next wait.
  SetEvent(event);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// The event is created already signalled. Both waits succeed because a wait does not use up a
// manual-reset event; only ResetEvent ends the signal.
TEST_F(KernelObjects, ManualResetEventReleasesAllUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// The result is WAIT_OBJECT_0 plus the index of the object taken. The first wait uses up the
// semaphore's single unit at index 1, the next the auto-reset event at 2. After that the manual
// event at 3 answers twice, as waiting does not clear it.
TEST_F(KernelObjects, WaitAnyTakesLowestSignalledIndexAndConsumesOnlyIt) {
  HANDLE sem = CreateSemaphoreW(nullptr, 1, 8, nullptr);
  HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE set[] = {idle, sem, autoEvent, manual};
  EXPECT_EQ(WaitForMultipleObjects(4, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(4, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(4, set, FALSE, 0), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, set, FALSE, 0), WAIT_OBJECT_0 + 3);
  // The stop-event pattern of the workers: index 1 wins only when 0 is idle.
  ReleaseSemaphore(sem, 1, nullptr);
  SetEvent(idle);
  const HANDLE pair[] = {sem, idle};
  // Both objects are signalled, but only index 0 is taken. The event stays set for the second
  // wait, and the third finds nothing left.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, INFINITE),
            WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : set) CloseHandle(h);
}

TEST_F(KernelObjects, WaitAllConsumesNothingUntilEveryObjectIsSignalled) {
  HANDLE sem = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE both[] = {sem, event};
  // The semaphore is ready and the event is not. A wait that took objects one by one would have
  // used up the semaphore before timing out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0)
      << "semaphore consumed by a failed wait-all";
  // The check above took the only unit, so it is put back for the successful wait-all.
  ReleaseSemaphore(sem, 1, nullptr);
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // A successful wait-all uses up both objects, so neither can be waited on again.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(sem);
  CloseHandle(event);
}

// b is signalled throughout and sits in several of the bad lists. A call that looked at the
// objects before checking its arguments would succeed or use up b's signal.
TEST_F(KernelObjects, WaitRejectsBadArgumentsAndTimesOut) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // One entry more than a single wait accepts.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, a);
  struct Case {
    DWORD count;
    const HANDLE* handles;
    DWORD error;
  };
  const HANDLE dup[] = {b, a, b};
  // The signalled handle comes before the invalid one, so the whole list has to be checked before
  // any object is taken.
  const HANDLE stale[] = {b, reinterpret_cast<HANDLE>(std::uintptr_t{0x40})};
  const Case cases[] = {
      {0, dup, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many.data(), ERROR_INVALID_PARAMETER},
      {3, dup, ERROR_INVALID_PARAMETER},
      {2, stale, ERROR_INVALID_HANDLE},
      {1, nullptr, ERROR_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0)
      << "a failed wait consumed an object";

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(a, 60), WAIT_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound is exact, since a wait may not end early. The upper one leaves room for a busy
  // machine.
  EXPECT_GE(waited, 60ms);
  EXPECT_LT(waited, 3s);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(KernelObjects, SemaphoreNeverPassesItsMaximum) {
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  ASSERT_NE(sem, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 0);
  previous = -1;
  SetLastError(0);
  // The count is 2 of 2, and 2 + 1 would pass the maximum. The release is refused as a whole.
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(sem, 0, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(sem, -1, nullptr));
  // The count is still exactly 2.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(sem);

  // Pairs of initial count and maximum: a negative count, a count above the maximum, a zero
  // maximum and a negative one.
  const LONG bad[][2] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, b[0], b[1], nullptr), nullptr)
        << b[0] << "/" << b[1];
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(KernelObjects, ThreadIsStillActiveUntilItsFunctionReturns) {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEventReturn42, go, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // While the function runs, the query succeeds with STILL_ACTIVE; it does not fail.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(vekwin32::testing::LiveThreadCount(), 1u);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  // An ended thread stays signalled for every waiter.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // Read without any delay after the wait, so a thread must have left the live count by the time
  // its handle is signalled.
  EXPECT_EQ(vekwin32::testing::LiveThreadCount(), 0u);
  CloseHandle(thread);
  CloseHandle(go);
}

namespace {
struct IdProbe {
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> ran{false};
};
DWORD RecordId(LPVOID p) {
  auto* probe = static_cast<IdProbe*>(p);
  probe->seenId = GetCurrentThreadId();
  probe->ran = true;
  // Changes the last error in this thread only. The creating thread holds a different value and
  // checks later that it has survived.
  SetLastError(1234);
  return GetLastError() == 1234 ? 0 : 1;
}
}  // namespace

TEST_F(KernelObjects, SuspendedThreadRunsOnlyAfterResume) {
  IdProbe probe;
  DWORD id = 0;
  HANDLE thread =
      CreateThread(nullptr, 64 * 1024, RecordId, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // A thread that was not really suspended would have ended within these 30 ms, and the wait would
  // succeed.
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.ran.load());
  SetLastError(77);
  // The result is the suspend count before the call: 1 for the suspended thread, and 0 below once
  // it has ended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_EQ(probe.seenId.load(), id);
  DWORD code = 9;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 77u) << "last error leaked between threads";
  CloseHandle(thread);
}

TEST_F(KernelObjects, ClosingTheHandleLetsTheThreadFinishOnItsOwn) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEventReturn42, go, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Closing gives up the reference but does not stop the thread, which is still counted as live
  // right after.
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(vekwin32::testing::LiveThreadCount(), 1u);
  SetEvent(go);
  // No handle is left to wait on, so the end of the thread is seen through the live count. The
  // event is closed after that because the thread waits on it.
  EXPECT_TRUE(testsupport::WaitFor(
      [] { return vekwin32::testing::LiveThreadCount() == 0; }, 5s));
  CloseHandle(go);
}

namespace {
struct PingPong {
  HANDLE ping;
  HANDLE pong;
  HANDLE stop;
  int rounds;
};
// The worker pattern: wait on (buffer semaphore, stop event), answer each unit.
DWORD PongLoop(LPVOID p) {
  auto* pp = static_cast<PingPong*>(p);
  const HANDLE objects[] = {pp->ping, pp->stop};
  for (int i = 0;; ++i) {
    DWORD r = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) return static_cast<DWORD>(i);
    if (r != WAIT_OBJECT_0 || !ReleaseSemaphore(pp->pong, 1, nullptr))
      return 0xFFFF;
  }
}
}  // namespace

TEST_F(KernelObjects, SemaphorePingPongLosesNoWakeUp) {
  PingPong pp{CreateSemaphoreW(nullptr, 0, 8, nullptr),
              CreateSemaphoreW(nullptr, 0, 8, nullptr),
              CreateEventW(nullptr, FALSE, FALSE, nullptr), 5000};
  HANDLE worker = CreateThread(nullptr, 0, PongLoop, &pp, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pp.rounds; ++i) {
    // One unit is under way at a time: the next ping waits for the pong. A single lost wake-up
    // therefore stalls its round and shows as a timeout with the round's number.
    ASSERT_TRUE(ReleaseSemaphore(pp.ping, 1, nullptr));
    ASSERT_EQ(WaitForSingleObject(pp.pong, 5000), WAIT_OBJECT_0)
        << "round " << i;
  }
  auto perRound = (std::chrono::steady_clock::now() - start) / pp.rounds;
  SetEvent(pp.stop);
  ASSERT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  // The worker counts for itself, so a unit answered twice or not at all would make the two
  // numbers differ.
  EXPECT_EQ(code, static_cast<DWORD>(pp.rounds));
  // Two wake-ups per round; generous for loaded and sanitizer builds.
  EXPECT_LT(perRound, 2ms);
  for (HANDLE h : {worker, pp.ping, pp.pong, pp.stop}) CloseHandle(h);
}

TEST_F(KernelObjects, InjectedCreationFaultsCountCalls) {
  // Second event creation fails, the third works again.
  vekwin32::testing::InjectFault(FileFault::EventCreate, 2);
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetLastError(0);
  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(GetLastError(), 0u);
  HANDLE third = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  CloseHandle(first);
  CloseHandle(third);

  // count 0: every call from the nth on, until cleared.
  vekwin32::testing::InjectFault(FileFault::ThreadCreate, 1, 0);
  for (int i = 0; i < 3; ++i) {
    // The null argument is never used, because the creation fails before RecordId could run.
    EXPECT_EQ(CreateThread(nullptr, 0, RecordId, nullptr, 0, nullptr), nullptr);
  }
  EXPECT_EQ(vekwin32::testing::LiveThreadCount(), 0u);
  // Starts at the first call and lasts for two, so the third creation works without clearing
  // anything.
  vekwin32::testing::InjectFault(FileFault::SemaphoreCreate, 1, 2);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, nullptr), nullptr);
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  EXPECT_NE(sem, nullptr);
  CloseHandle(sem);
  // The thread fault has no end of its own; without this call the thread below could not be
  // created.
  vekwin32::testing::ClearFaults();
  IdProbe probe;
  HANDLE thread = CreateThread(nullptr, 0, RecordId, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread writes to the probe on this stack frame, so it has to end before the function
  // returns.
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
}

namespace {
struct Hammer {
  HANDLE target;
  std::atomic<bool> closed{false};
};
// Uses the handle while another thread closes it: every call must either
// work or fail cleanly, and after the close only fail.
DWORD HammerHandle(LPVOID p) {
  auto* h = static_cast<Hammer*>(p);
  for (int i = 0; i < 20000; ++i) {
    // Read before the two calls. If the flag was already set, the close had finished and both must
    // fail. If the close happens in between, either result is allowed and nothing is concluded.
    const bool wasClosed = h->closed.load();
    BOOL ok = SetEvent(h->target);
    DWORD wait = WaitForSingleObject(h->target, 0);
    if (wasClosed && (ok || wait != WAIT_FAILED)) return 1;
  }
  return 0;
}
}  // namespace

TEST_F(KernelObjects, HandleClosedWhileOtherThreadsUseIt) {
  Hammer hammer;
  hammer.target = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE threads[3];
  for (HANDLE& t : threads)
    t = CreateThread(nullptr, 0, HammerHandle, &hammer, 0, nullptr);
  // Gives the threads time to enter their loops, so that the close falls among running calls.
  std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(CloseHandle(hammer.target));
  // Set only after CloseHandle has returned. Set earlier, it would blame a thread for using a
  // handle that was still open.
  hammer.closed = true;
  ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, 30000), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u) << "a closed handle still worked";
    CloseHandle(t);
  }
  // The value stays invalid after all that use, so a second close fails too.
  EXPECT_FALSE(CloseHandle(hammer.target));
}
