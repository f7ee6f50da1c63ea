/*
 * Pins down how the two string classes behave at their edges: null pointers, indexes out of range,
 * bounded copies and embedded NULs. The larger part is about BuildFromNum, which formats one
 * number with a printf-style format from the caller. The format must hold exactly one conversion
 * that suits the argument, with modest width and precision; otherwise the result is the empty
 * string. One test changes the locale of the whole process and sets it to "C" before it checks its
 * results.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

#include "VEKString.h"
#include "VEKUnicodeString.h"

namespace {

TEST(VEKStringTest, IndexingStopsAtTheTerminatingNul) {
  const VEKString text("abc");
  ASSERT_EQ(text.Length(), 3);
  EXPECT_EQ(text[0], 'a');
  EXPECT_EQ(text[2], 'c');
  // 3 is the position of the terminator itself. The rest lie outside the text, up to both limits
  // of int, and must read as NUL without touching memory there.
  for (int index : {3, 4, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(text[index], '\0') << index;
  }
  EXPECT_EQ(VEKString()[0], '\0');
  EXPECT_STREQ(VEKString(static_cast<const char*>(nullptr)).CastToCharPtr(),
               "");
}

TEST(VEKStringTest, ConstructionFromBoundedText) {
  EXPECT_EQ(VEKString("abcdef", 3), "abc");
  EXPECT_EQ(VEKString("abcdef", 0), "");
  // A negative length counts as 0.
  EXPECT_EQ(VEKString("abcdef", -5), "");
  EXPECT_EQ(VEKString(nullptr, 4), "");
  // The length is an upper bound: the copy never runs past a NUL.
  const char shortText[] = {'a', 'b', '\0', 'z'};
  EXPECT_EQ(VEKString(shortText, 4).Length(), 2);
  // The std::string holds five bytes, but the NUL at index 2 ends the text.
  EXPECT_EQ(VEKString(std::string("ab\0cd", 5)).Length(), 2);
}

TEST(VEKStringTest, ConcatenationAndComparison) {
  VEKString a("ab");
  const VEKString b("cd");
  EXPECT_EQ(a + b, "abcd");
  EXPECT_EQ(a, "ab");  // + leaves its operands alone
  a += b;
  EXPECT_EQ(a, "abcd");
  // Source and target are the same object here, which goes wrong if the target is changed before
  // the source has been read.
  a += a;
  EXPECT_EQ(a, "abcdabcd");
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == "abcd");
  // A null pointer compares equal to the empty string, just as assigning one makes the string
  // empty.
  EXPECT_TRUE(VEKString() == static_cast<const char*>(nullptr));
  EXPECT_NE(VEKString().IsEmpty(), 0);
  EXPECT_EQ(b.IsEmpty(), 0);
  a = static_cast<const char*>(nullptr);
  EXPECT_EQ(a.Length(), 0);
}

TEST(VEKUnicodeStringTest, ConcatenationComparisonAndNarrowText) {
  VEKUnicodeString text("12");
  EXPECT_EQ(text + " Bytes", "12 Bytes");
  EXPECT_EQ(text + VEKUnicodeString(" s"), "12 s");
  // Appending a null pointer adds nothing.
  text += static_cast<const char*>(nullptr);
  text += VEKUnicodeString("\xC3\xA9");  // UTF-8 passes through unchanged
  EXPECT_STREQ(text.CastToCharPtr(), "12\xC3\xA9");
  // The length counts bytes, not characters: two for "12" and two for the single accented letter.
  EXPECT_EQ(text.GetLength(), 4);
  EXPECT_TRUE(text != "12");
  EXPECT_EQ(VEKUnicodeString(VEKString("path")), "path");
  EXPECT_NE(VEKUnicodeString(static_cast<const char*>(nullptr)).IsEmpty(), 0);
}

struct IntCase {
  const char* format;
  int value;
  const char* expected;
};

TEST(VEKUnicodeStringTest, BuildFromIntFormats) {
  // "%%" is literal text and does not count as the one conversion. "%u" reads the bits of -1 as
  // unsigned, which gives 2^32 - 1.
  const IntCase cases[] = {
      {"%d", 1046, "1046"},
      {"%d Bytes", -3, "-3 Bytes"},
      {"[%5d]", 42, "[   42]"},
      {"[%-5d]", 42, "[42   ]"},
      {"%+d", 7, "+7"},
      {"%05d", 42, "00042"},
      {"%.3d", 5, "005"},
      {"100%% of %i", 9, "100% of 9"},
      {"%x", 255, "ff"},
      {"%#X", 255, "0XFF"},
      {"%o", 8, "10"},
      {"%u", -1, "4294967295"},
      {"%d", INT_MIN, "-2147483648"},
  };
  for (const IntCase& c : cases) {
    VEKUnicodeString text;
    EXPECT_EQ(std::string(text.BuildFromNum(c.value, c.format).CastToCharPtr()),
              c.expected)
        << c.format;
  }
}

TEST(VEKUnicodeStringTest, BuildFromUnsignedFormats) {
  VEKUnicodeString text;
  // A clamped 4 GiB size shown with "%d" stays positive.
  EXPECT_EQ(text.BuildFromNum(0xFFFFFFFFu, "%d"), "4294967295");
  EXPECT_EQ(text.BuildFromNum(176444u, "%d Bytes"), "176444 Bytes");
  // An unsigned value is printed as unsigned even under a signed conversion, and the "+" flag then
  // has no effect.
  EXPECT_EQ(text.BuildFromNum(3000000000u, "%+i"), "3000000000");
  EXPECT_EQ(text.BuildFromNum(0xABCDu, "%08X"), "0000ABCD");
}

TEST(VEKUnicodeStringTest, BuildFromDoubleFormats) {
  // 1.0005 has no exact double; the nearest one lies just below it, so three decimals give 1.000.
  // "%lf" means the same as "%f" here, while the integer overloads refuse "%ld".
  const struct {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"%.3f", 2.0, "2.000"},         {"%.3f s", 1.0005, "1.000 s"},
      {"%lf", 0.5, "0.500000"},       {"[%8.2f]", -3.14159, "[   -3.14]"},
      {"%e", 1500.0, "1.500000e+03"}, {"%g", 0.0001, "0.0001"},
      {"%.0f%%", 99.6, "100%"},
  };
  for (const auto& c : cases) {
    VEKUnicodeString text;
    EXPECT_EQ(std::string(text.BuildFromNum(c.value, c.format).CastToCharPtr()),
              c.expected)
        << c.format;
  }
}

// A program that takes the user's locale (as every Qt program does) still
// gets the point that the terminal commands and the slider write.
TEST(VEKUnicodeStringTest, DoublesTakeThePointInEveryLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated "
                    "(scripts/install-deps.sh does it as root)";
  // Without a decimal comma in force the test would prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  VEKUnicodeString text;
  const std::string length = text.BuildFromNum(1.5, "%.3fs").CastToCharPtr();
  // The ' flag asks for thousands separators, but the result must carry neither these nor the
  // comma.
  const std::string grouped =
      text.BuildFromNum(1234567.5, "%'.1f").CastToCharPtr();
  // Reset before the checks, so that a failed expectation does not leave the German locale to
  // later tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(length, "1.500s");
  EXPECT_EQ(grouped, "1234567.5");
}

// Each of these would be undefined behaviour (or an absurd allocation) if it
// reached printf with the single argument; all must give the empty string.
TEST(VEKUnicodeStringTest, HostileOrMismatchedFormatsGiveEmpty) {
  // The list covers formats with no complete conversion, conversions for another type, more than
  // one conversion, and length modifiers that expect a wider or narrower argument. "*" would take
  // a second argument from the call, "%#d" and "%'x" pair a flag with a conversion that does not
  // define it, and 2147483648 is one more than an int can hold.
  const char* const intFormats[] = {nullptr,
                                    "",
                                    "no conversion",
                                    "%",
                                    "abc%",
                                    "%s",
                                    "%n",
                                    "%p",
                                    "%c",
                                    "%f",
                                    "%d%d",
                                    "%d and %s",
                                    "%ld",
                                    "%lld",
                                    "%hd",
                                    "%zd",
                                    "%*d",
                                    "%.*d",
                                    "%1$d",
                                    "%#d",
                                    "%'x",
                                    "%99999999999d",
                                    "%.2147483648d",
                                    "%5",
                                    "%-",
                                    "%d%"};
  for (const char* format : intFormats) {
    // The old text shows that a refused format clears the string instead of leaving it alone.
    VEKUnicodeString text("stale");
    EXPECT_NE(text.BuildFromNum(5, format).IsEmpty(), 0)
        << (format ? format : "(null)");
    EXPECT_NE(text.BuildFromNum(5u, format).IsEmpty(), 0)
        << (format ? format : "(null)");
  }
  // "%Lf" would read a long double where only a double was passed.
  const char* const doubleFormats[] = {nullptr, "",    "%d",   "%x",   "%s",
                                       "%n",    "%Lf", "%llf", "%.*f", "%f%f",
                                       "%1$f",  "%.3", "%f %n"};
  for (const char* format : doubleFormats) {
    VEKUnicodeString text("stale");
    EXPECT_NE(text.BuildFromNum(1.5, format).IsEmpty(), 0)
        << (format ? format : "(null)");
  }
  VEKUnicodeString text;
  // The conversion is valid here, but 5000 characters of literal text before it are too many.
  EXPECT_EQ(text.BuildFromNum(1, std::string(5000, 'x').append("%d").c_str()),
            "");
}

TEST(VEKUnicodeStringTest, WideWidthWithinBoundsIsHonoured) {
  VEKUnicodeString text;
  EXPECT_EQ(text.BuildFromNum(1, "%512d").GetLength(), 512);
  // One digit, the point and 512 decimals make 514 characters.
  EXPECT_EQ(text.BuildFromNum(1.0, "%.512f").GetLength(), 514);
}

}  // namespace
