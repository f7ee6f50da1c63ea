#include "VEKTime.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {
constexpr std::size_t kMaxOutput = 64 * 1024;
}

VEKTime::VEKTime(std::int64_t secondsSinceEpoch)
    : seconds_(secondsSinceEpoch) {}

VEKUnicodeString VEKTime::ConvertToString(const char* format, int flags) const {
  if (format == nullptr || flags != 0) return VEKUnicodeString();
  const std::size_t formatLength = strnlen(format, kMaxOutput + 1);
  if (formatLength > kMaxOutput) return VEKUnicodeString();
  if (seconds_ < std::numeric_limits<std::time_t>::min() ||
      seconds_ > std::numeric_limits<std::time_t>::max()) {
    return VEKUnicodeString();
  }
  const auto seconds = static_cast<std::time_t>(seconds_);
  std::tm local{};
#if defined(_WIN32)
  _tzset();
  if (localtime_s(&local, &seconds) != 0) return VEKUnicodeString();
#else
  tzset();  // localtime_r need not pick up a changed TZ on its own
  if (localtime_r(&seconds, &local) == nullptr) return VEKUnicodeString();
#endif

  // strftime returns 0 both for an empty result and for a buffer too small;
  // a trailing marker character tells the two apart.
  const std::string marked = std::string(format, formatLength) + "#";
  std::string out(marked.size() * 4 + 64, '\0');
  for (;;) {
    const std::size_t written =
        std::strftime(out.data(), out.size(), marked.c_str(), &local);
    if (written > 0) {
      out.resize(written - 1);
      return VEKUnicodeString(out);
    }
    if (out.size() > kMaxOutput) return VEKUnicodeString();
    out.resize(out.size() * 2);
  }
}
