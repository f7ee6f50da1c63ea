/// @file
/// Root of every framework object, and the framework allocator.
#pragma once

#include <cstddef>

/// Root of every framework object (commands, dialogs, controls, notifications,
/// thread messages) and home of the framework allocator.
///
/// Allocation contract: `new SomeFrameworkObject(...)` goes through the
/// class-level operator new below, which is declared noexcept and answers null
/// when memory is exhausted or when a test has asked for failures. A null
/// answer makes the new-expression yield null without running the constructor,
/// so callers test the pointer instead of catching an exception.
///
/// Thread-safe: allocation and the failure hook may be used from any thread.
class VEKBaseUnknown {
 public:
  VEKBaseUnknown() = default;
  VEKBaseUnknown(const VEKBaseUnknown&) = delete;
  VEKBaseUnknown& operator=(const VEKBaseUnknown&) = delete;
  virtual ~VEKBaseUnknown();

  /// @name Framework allocator
  ///@{

  /// The allocator of every framework object: null instead of an exception
  /// when memory is exhausted or a test asked for a failure (see above).
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  ///@}

  /// Test hook: let the next `skip` framework allocations succeed, then make
  /// the following `count` allocations fail (answer null). (0, 0) clears it.
  static void SetAllocationFailures(int skip, int count);
  /// Shorthand for SetAllocationFailures(0, count).
  static void FailNextAllocations(int count);
  /// Failures still armed (the ones not consumed yet).
  static int GetPendingAllocationFailures();
  /// Framework allocations attempted since the process started, failed ones
  /// included; a test takes the difference to learn how many a step makes.
  static long GetAllocationCount();
};
