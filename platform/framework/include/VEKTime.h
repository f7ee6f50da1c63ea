/// @file
/// A point in time, formatted in the local time zone (TZ). Value type;
/// thread-safe.
#pragma once

#include <cstdint>

#include "VEKUnicodeString.h"

class VEKTime {
 public:
  explicit VEKTime(std::int64_t secondsSinceEpoch);

  /// The time formatted with a strftime-style `format` in local time
  /// ("%Y - %m/%d - %H:%M"). `flags` is reserved and must be 0. Gives the empty
  /// string for a null format, non-zero flags, a time the calendar cannot
  /// represent, or an output longer than 64 KiB; never overflows.
  VEKUnicodeString ConvertToString(const char* format, int flags) const;

  std::int64_t GetSecondsSinceEpoch() const { return seconds_; }

 private:
  std::int64_t seconds_;
};
