// Narrow path names: UTF-8, raw bytes, length limits, and the file they name.
#include <gtest/gtest.h>

#include "VEKMMediaAudioPath.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

std::u16string Widen(const VEKString& s) {
  WCHAR wide[VEKAudioPathCapacity];
  if (!VEKAudioWidenPath(s, wide)) return u"<refused>";
  return std::u16string(wide, wide + std::char_traits<WCHAR>::length(wide));
}

TEST(AudioPath, WideningTable) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"plain.wav", u"plain.wav"},
      {"", u""},
      {"\xC3\xBC.wav", u"\u00FC.wav"},          // two-byte form
      {"\xE2\x82\xAC", u"\u20AC"},              // three-byte form
      {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},      // four bytes: a surrogate pair
      {"\xFF.wav", u"\xDCFF.wav"},              // never valid
      {"\x80", u"\xDC80"},                      // stray continuation
      {"\xC3", u"\xDCC3"},                      // cut-off sequence
      {"\xC3(", u"\xDCC3("},                    // bad continuation
      {"\xC0\xAF", u"\xDCC0\xDCAF"},            // overlong '/'
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(Widen(VEKString(c.narrow)), c.wide);
  }
}

TEST(AudioPath, LengthLimitCountsWideCharacters) {
  constexpr std::size_t most = VEKAudioPathCapacity - 1;
  // Relative names: never given the long form's prefix.
  EXPECT_EQ(Widen(VEKString(std::string(most, 'a'))).size(), most);
  EXPECT_EQ(Widen(VEKString(std::string(most + 1, 'a'))), u"<refused>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // Two-byte characters are two bytes but one wide character each.
  std::string two;
  for (std::size_t i = 0; i < most / 2; ++i) two += "\xC3\xA9";
  EXPECT_EQ(Widen(VEKString(two)).size(), most / 2);
  // Four-byte characters take two wide characters each.
  std::string four;
  for (std::size_t i = 0; i < most / 2 + 1; ++i) four += "\xF0\x9F\x8E\xB5";
  EXPECT_EQ(Widen(VEKString(four)), u"<refused>");
}

class WavFilePath : public TempDirTest {};

TEST_F(WavFilePath, ByteNamesRoundTripToTheSameFile) {
  for (const std::string name :
       {"\xC3\xBC-utf8.wav", "\xFF\xFE-raw.wav", "\xED\xB2\x80-sur.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
    ASSERT_EQ(wav.Close(), 0);
    // The file has exactly the bytes of the narrow name.
    EXPECT_EQ(ReadFile(path).size(), 44u);
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.Close(), 0);
  }
}

#if defined(_WIN32)
constexpr bool kSystemNamesTheReason = false;
#else
constexpr bool kSystemNamesTheReason = true;
#endif

// A real path of `length` characters under `dir`: folders of at most 200
// characters each keep every name within the file system's limit.
std::string DeepPath(std::string dir, std::size_t length) {
  while (dir.size() + 1 + 200 < length) {
    dir += "/" + std::string(200, 'd');
    std::filesystem::create_directory(dir);
  }
  return dir + "/" + std::string(length - dir.size() - 1, 'f');
}

TEST_F(WavFilePath, PathsAsLongAsTheSystemTakesWorkLongerAreRefused) {
  // 256 characters were once too many; 4095 bytes is what Linux takes.
  // Windows' multimedia file services stop at MAX_PATH.
#if defined(_WIN32)
  const std::size_t lengths[] = {256, MAX_PATH - 1};
#else
  const std::size_t lengths[] = {256, 1000, 4095};
#endif
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string path = DeepPath(dir_, length);
    ASSERT_EQ(path.size(), length);
    VEKMMediaWavFile wav;
    ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
    const char byte = 0x55;
    ASSERT_EQ(wav.Write(&byte, 1), 1);
    ASSERT_EQ(wav.Close(), 0);
    EXPECT_EQ(ReadFile(path).size(), 46u);
    ASSERT_EQ(wav.Open(path.c_str()), 0);
    EXPECT_EQ(wav.dataSize, 1u);
    EXPECT_EQ(wav.readOnly, 0);
    ASSERT_EQ(wav.Close(), 0);
    // Replaced beside itself, however long its name.
    ASSERT_EQ(wav.Create(path.c_str(), 8000, 8, 1), 0);
    ASSERT_EQ(wav.Write(&byte, 1), 1);
    ASSERT_EQ(wav.Close(), 0);
    EXPECT_EQ(ReadFile(path).size(), 46u);
  }
  // A name longer than the system takes, and a path longer than the field
  // holds: the open failures, the system's reason beside them, and nothing
  // written beyond the field.
  const struct {
    std::string path;
    bool fitsTheField;
  } refused[] = {{dir_ + "/" + std::string(300, 'x'), true},
                 {dir_ + "/" + std::string(VEKAudioPathCapacity, 'x'), false}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.size());
    VEKMMediaWavFile wav;
    // readOnly follows path directly: a write past the field shows there.
    const std::int32_t mark = 0x5A5A5A5A;
    wav.readOnly = mark;
    // The multimedia file services of Windows give no reliable reason.
    const bool reasonKnown = !c.fitsTheField || kSystemNamesTheReason;
    EXPECT_EQ(wav.Open(c.path.c_str()), 2);
    if (reasonKnown) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    }
    EXPECT_EQ(wav.readOnly, c.fitsTheField ? 0 : mark);
    wav.readOnly = mark;
    EXPECT_EQ(wav.Create(c.path.c_str(), 8000, 8, 1), 3);
    if (reasonKnown) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    }
    EXPECT_EQ(wav.readOnly, c.fitsTheField ? 0 : mark);
    wav.readOnly = 0;
  }
}

}  // namespace
