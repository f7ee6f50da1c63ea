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
  EXPECT_EQ(Widen(VEKString(std::string(255, 'a'))).size(), 255u);
  EXPECT_EQ(Widen(VEKString(std::string(256, 'a'))), u"<refused>");
  // 200 two-byte characters are 400 bytes but 200 wide characters.
  std::string two;
  for (int i = 0; i < 200; ++i) two += "\xC3\xA9";
  EXPECT_EQ(Widen(VEKString(two)).size(), 200u);
  // 128 four-byte characters take two wide characters each: 256.
  std::string four;
  for (int i = 0; i < 128; ++i) four += "\xF0\x9F\x8E\xB5";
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

TEST_F(WavFilePath, TooLongPathIsRefusedWithoutWritingPastTheField) {
  // Build a real path of exactly 255 characters (folders keep each name
  // within the file system's limit) and one of 256.
  std::string dir = dir_;
  while (dir.size() < 255 - 20) {
    dir += "/" +
           std::string(std::min<std::size_t>(100, 255 - 20 - dir.size()), 'd');
    std::filesystem::create_directory(dir);
  }
  const std::string fits = dir + "/" + std::string(255 - dir.size() - 1, 'f');
  ASSERT_EQ(fits.size(), 255u);
  const std::string tooLong = fits + "g";

  VEKMMediaWavFile wav;
  ASSERT_EQ(wav.Create(fits.c_str(), 8000, 8, 1), 0);
  ASSERT_EQ(wav.Close(), 0);
  ASSERT_EQ(wav.Open(fits.c_str()), 0);
  ASSERT_EQ(wav.Close(), 0);

  // readOnly follows path directly: a write past the field would show there.
  wav.readOnly = 0x5A5A5A5A;
  EXPECT_EQ(wav.Open(tooLong.c_str()), 2);
  EXPECT_EQ(wav.readOnly, 0x5A5A5A5A);
  EXPECT_EQ(wav.Create(tooLong.c_str(), 8000, 8, 1), 3);
  EXPECT_EQ(wav.readOnly, 0x5A5A5A5A);
  EXPECT_FALSE(std::filesystem::exists(tooLong));
  wav.readOnly = 0;
}

}  // namespace
