/*
 * Checks how seconds since 1970 are turned into text by a strftime format in the local time zone.
 * The fixture saves TZ, switches to UTC before each test and restores the old state afterwards, so
 * the results do not depend on the machine. Input that cannot be converted must give an empty
 * string.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "VEKTime.h"

namespace {

class VEKTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = getenv("TZ")) saved_ = value;
    SetZone("UTC");
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // tzset has to follow the change, because the C library need not reread TZ at each conversion.
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  static std::string Format(std::int64_t seconds, const char* format,
                            int flags = 0) {
    return VEKTime(seconds).ConvertToString(format, flags).CastToCharPtr();
  }

  std::optional<std::string> saved_;
};

constexpr std::int64_t kSample = 1624063560;  // 2021-06-19 00:46:00 UTC

TEST_F(VEKTimeTest, FormatsInLocalTime) {
  EXPECT_EQ(Format(kSample, "%Y - %m/%d - %H:%M"), "2021 - 06/19 - 00:46");
  EXPECT_EQ(Format(0, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
  // -1 is a valid time, one second before the epoch, and must not be mistaken for an error value.
  EXPECT_EQ(Format(-1, "%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");
  EXPECT_EQ(Format(kSample, "literal only"), "literal only");
  EXPECT_EQ(Format(kSample, "100%%"), "100%");
  // POSIX zone rules need no zone database: five hours west of UTC.
  SetZone("EST5");
  EXPECT_EQ(Format(kSample, "%Y - %m/%d - %H:%M"), "2021 - 06/18 - 19:46");
}

TEST_F(VEKTimeTest, EmptyAndLongResults) {
  // strftime answers 0 both for an empty result and for a full buffer.
  EXPECT_EQ(Format(kSample, ""), "");

  std::string format;
  for (int i = 0; i < 5000; ++i) format += "%Y ";
  const std::string out = Format(kSample, format.c_str());
  // Each %Y and its blank give five characters, so the output has 25000.
  ASSERT_EQ(out.size(), 5000u * 5u);
  EXPECT_EQ(out.substr(0, 10), "2021 2021 ");

  // Output past the bound is refused whole rather than cut or overrun.
  std::string huge;
  // In the C locale %c yields 24 characters, so the whole output would need 480000.
  for (int i = 0; i < 20000; ++i) huge += "%c";
  EXPECT_EQ(Format(kSample, huge.c_str()), "");
}

TEST_F(VEKTimeTest, UnusableInputGivesEmpty) {
  EXPECT_EQ(Format(kSample, nullptr), "");
  EXPECT_EQ(Format(kSample, "%Y", 1), "");
  // The year for this count does not fit the int field of struct tm, so the conversion to local
  // time fails.
  EXPECT_EQ(Format(std::numeric_limits<std::int64_t>::max(), "%Y"), "");
  EXPECT_EQ(VEKTime(kSample).GetSecondsSinceEpoch(), kSample);
}

}  // namespace
