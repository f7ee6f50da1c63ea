// A bounded wait for a condition that another thread or process makes true:
// the condition is polled, never assumed after a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `condition` holds; false when it still does not after
// `timeout` (it is asked once more at the deadline, so a late change that
// happened while sleeping still counts).
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::nanoseconds timeout,
             std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace testsupport
