/// @file
/// A point in time, formatted in the local time zone (TZ).
#pragma once

#include <cstdint>

#include "VEKUnicodeString.h"

/// A point in time, formatted in the local time zone (TZ). Value type;
/// thread-safe.
class VEKTime {
 public:
  /// The time `secondsSinceEpoch` seconds after 1970-01-01 00:00 UTC.
  explicit VEKTime(std::int64_t secondsSinceEpoch);

  /// The time formatted with a strftime-style `format` in local time
  /// ("%Y - %m/%d - %H:%M"). `flags` is reserved and must be 0. Gives the empty
  /// string for a null format, non-zero flags, a time the calendar cannot
  /// represent, or an output longer than 64 KiB; never overflows.
  VEKUnicodeString ConvertToString(const char* format, int flags) const;

  /// The seconds given at construction.
  std::int64_t GetSecondsSinceEpoch() const { return seconds_; }

 private:
  std::int64_t seconds_;
};
