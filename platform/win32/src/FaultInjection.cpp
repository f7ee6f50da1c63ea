/*
 * Makes chosen file calls fail on demand, so that error paths can be tested. Each fault kind has
 * one plan: InjectFault arms it, ShouldFail counts calls against it and answers whether the
 * current one fails, and ClearFaults drops every plan. Plans are touched only under the mutex, and
 * armedKinds must stay equal to the number of armed plans, because ShouldFail trusts a zero there
 * without locking.
 */
#include "vekwin32/FaultInjection.h"

#include <array>
#include <atomic>
#include <mutex>

#include "Faults.h"
#include "HandleTable.h"
#include "Threads.h"

namespace vekwin32 {
namespace {

constexpr std::size_t kKinds =
    static_cast<std::size_t>(testing::FileFault::DiskFull) + 1;

struct Plan {
  bool armed = false;
  unsigned nth = 0;
  unsigned count = 0;
  unsigned calls = 0;
};

struct Faults {
  std::mutex mutex;
  std::array<Plan, kKinds> plans;
  // Lets the common case (nothing armed) skip the mutex.
  std::atomic<unsigned> armedKinds{0};
};

Faults& TheFaults() { return Immortal<Faults>(); }

}  // namespace

bool ShouldFail(testing::FileFault kind) {
  Faults& f = TheFaults();
  if (f.armedKinds.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(f.mutex);
  Plan& p = f.plans[static_cast<std::size_t>(kind)];
  if (!p.armed) return false;
  unsigned call = ++p.calls;
  if (call < p.nth) return false;
  // With nth 3 and count 2, calls 3 and 4 fail; call 5 gives 5 - 3 >= 2, so the plan disarms
  // itself and that call goes through. A count of 0 fails until cleared.
  if (p.count != 0 && call - p.nth >= p.count) {
    p.armed = false;
    f.armedKinds.fetch_sub(1, std::memory_order_release);
    return false;
  }
  return true;
}

}  // namespace vekwin32

namespace vekwin32::testing {

void InjectFault(FileFault kind, unsigned nth, unsigned count) {
  auto index = static_cast<std::size_t>(kind);
  if (index >= kKinds) return;
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  Plan& p = f.plans[index];
  if (!p.armed) f.armedKinds.fetch_add(1, std::memory_order_release);
  // nth 0 is read as "the next call".
  p = Plan{true, nth == 0 ? 1 : nth, count, 0};
}

void ClearFaults() {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  for (Plan& p : f.plans) p = Plan{};
  f.armedKinds.store(0, std::memory_order_release);
}

unsigned LiveHandleCount() { return HandleCount(); }

unsigned LiveThreadCount() { return RunningThreadCount(); }

}  // namespace vekwin32::testing
