// The process-wide error handler and the message of every result code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "VEKMMediaAudioErrorHandler.h"
#include "VEKMMediaAudioStream.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

// One recorded handler call. Both arguments are kept, so a test can check which code was reported
// and also which registration received it.
struct Call {
  VEKAudioResult code;
  void* data;
};
// The records live at namespace scope because the handlers are plain functions and their data
// pointer is itself under test, so it cannot carry a recorder. SetUp empties both before each
// test.
std::vector<Call> firstCalls, secondCalls;
void FirstHandler(VEKAudioResult code, void* data) {
  firstCalls.push_back({code, data});
}
void SecondHandler(VEKAudioResult code, void* data) {
  secondCalls.push_back({code, data});
}

class ErrorHandler : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    firstCalls.clear();
    secondCalls.clear();
  }
  void TearDown() override {
    // The handler is process-wide. Left installed, it would stay active in the next test with a
    // data pointer to a local of a test body that has already returned.
    VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(ErrorHandler, FailedOpenAndCreateReachTheHandlerOnceWithItsData) {
  int tag1 = 0, tag2 = 0;
  const std::string notWav = Path("text.wav");
  // Five bytes of plain text: the file exists and can be opened, so the refusal must be 4 and not
  // the 2 of a missing file.
  WriteFile(notWav, {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(VEKMMediaAudioStream::SetErrorHandler(FirstHandler, &tag1), 0);
  VEKMMediaAudioStream s;
  EXPECT_EQ(s.Open(Path("missing.wav").c_str()), 2);
  EXPECT_EQ(s.Open(notWav.c_str()), 4);
  // The directory "no" is never made, so the file cannot be created. The three failures have
  // different codes, which lets the records below be matched by position.
  EXPECT_EQ(s.Create(Path("no/dir.wav").c_str(), 8000, 8, 1), 3);
  ASSERT_EQ(firstCalls.size(), 3u);
  EXPECT_EQ(firstCalls[0].code, 2);
  EXPECT_EQ(firstCalls[1].code, 4);
  EXPECT_EQ(firstCalls[2].code, 3);
  for (const Call& c : firstCalls) EXPECT_EQ(c.data, &tag1);
  // Successes, queries and the codes that are only returned are not reported.
  EXPECT_EQ(s.Create(Path("ok.wav").c_str(), 8000, 8, 1), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.GetLength(nullptr, nullptr), 11);
  EXPECT_EQ(firstCalls.size(), 3u);

  // A second registration replaces the pair.
  EXPECT_EQ(VEKMMediaAudioStream::SetErrorHandler(SecondHandler, &tag2), 0);
  EXPECT_EQ(s.Open(Path("missing.wav").c_str()), 2);
  EXPECT_EQ(firstCalls.size(), 3u);
  ASSERT_EQ(secondCalls.size(), 1u);
  EXPECT_EQ(secondCalls[0].code, 2);
  EXPECT_EQ(secondCalls[0].data, &tag2);

  // Null switches reporting off; the codes are still returned.
  EXPECT_EQ(VEKMMediaAudioStream::SetErrorHandler(nullptr, &tag1), 0);
  EXPECT_EQ(s.Open(Path("missing.wav").c_str()), 2);
  // Three calls from the first handler plus one from the second: the last failure added to
  // neither.
  EXPECT_EQ(firstCalls.size() + secondCalls.size(), 4u);
}

TEST_F(ErrorHandler, ReportErrorCallsOnlyWhenSet) {
  // Nothing is installed yet, so this call must leave no record. The single record expected below
  // then belongs to the second call alone.
  VEKMMediaAudioReportError(14);
  int tag = 0;
  VEKMMediaAudioStream::SetErrorHandler(FirstHandler, &tag);
  VEKMMediaAudioReportError(14);
  ASSERT_EQ(firstCalls.size(), 1u);
  EXPECT_EQ(firstCalls[0].code, 14);
  EXPECT_EQ(firstCalls[0].data, &tag);
}

// Only the exact pair is cleared, so a component giving up its handler
// never takes away one that someone installed after it.
TEST_F(ErrorHandler, ClearErrorHandlerIfClearsOnlyTheInstalledPair) {
  int a = 0, b = 0;
  VEKMMediaAudioStream::SetErrorHandler(FirstHandler, &a);
  // Three near misses: the wrong function with the right data, the right function with the wrong
  // data, and a null pair. The report that follows shows that the installed pair survived them
  // all.
  EXPECT_FALSE(VEKMMediaAudioStream::ClearErrorHandlerIf(SecondHandler, &a));
  EXPECT_FALSE(VEKMMediaAudioStream::ClearErrorHandlerIf(FirstHandler, &b));
  EXPECT_FALSE(VEKMMediaAudioStream::ClearErrorHandlerIf(nullptr, nullptr));
  VEKMMediaAudioReportError(14);
  ASSERT_EQ(firstCalls.size(), 1u);
  EXPECT_EQ(firstCalls[0].data, &a);

  EXPECT_TRUE(VEKMMediaAudioStream::ClearErrorHandlerIf(FirstHandler, &a));
  VEKMMediaAudioReportError(14);
  EXPECT_EQ(firstCalls.size(), 1u);
  // Clearing is not repeatable: once the pair is gone, the same arguments no longer match and the
  // answer is false.
  EXPECT_FALSE(VEKMMediaAudioStream::ClearErrorHandlerIf(FirstHandler, &a));
}

// The keyed codes, as the result table gives them.
const std::pair<VEKAudioResult, const char*> kKeyed[] = {
    {2, "FileOpenFailure"},
    {3, "FileCreateFailure"},
    {4, "NotAWavFile"},
    {5, "InvalidWavFile"},
    {6, "WavReadFailure"},
    {7, "NotAPCMWavFile"},
    {9, "DeviceUnsupportedFormat"},
    {10, "FailedToOpenDevice"},
    {14, "CannotRead"},
    {15, "CannotWrite"},
    {16, "ReadOnly"},
    {17, "RateChanged"},
    {18, "PlayingIncompatibleRate"},
    {19, "RecordingIncompatibleRate"},
    {20, "DeviceError"},
    {21, "FileError"},
    {22, "NoUMS"},
    {23, "NoMoreMemory"}};
// Codes without a key: gaps between the keyed ones, the first value past the last keyed code (24),
// and values far outside the table, negative ones included. The lookup must give null for them.
const VEKAudioResult kUnkeyed[] = {
    0, 1, 8, 11, 12, 13, 24, 100, -1, static_cast<VEKAudioResult>(0x80004001u)};

// Points the catalog search at a directory of the test's own for the
// lifetime of the object and restores the setting after.
class CatalogDir {
 public:
  CatalogDir(const std::string& dir, const std::string& contents) {
    // The old value is copied into a string, because the pointer from getenv may not stay valid
    // once setenv changes the variable.
    if (const char* old = std::getenv("VEK_CATALOG_PATH")) old_ = old;
    WriteFile(dir + "/VEKMMediaAudioStream.cat",
              Bytes(contents.begin(), contents.end()));
    setenv("VEK_CATALOG_PATH", dir.c_str(), 1);
  }
  ~CatalogDir() {
    if (old_)
      setenv("VEK_CATALOG_PATH", old_->c_str(), 1);
    else
      unsetenv("VEK_CATALOG_PATH");
  }

 private:
  // Empty means the variable was not set at all; the destructor then unsets it, which differs from
  // restoring an empty string.
  std::optional<std::string> old_;
};

TEST_F(ErrorHandler, MessagesComeFromTheCatalogByKey) {
  std::string contents = "# test catalog\n";
  for (const auto& [code, key] : kKeyed)
    contents += std::string(key) + " = message " + std::to_string(code) + "\n";
  // Each message carries its own code, for example "FileOpenFailure = message 2", so a key paired
  // with the wrong code shows up as a wrong number. The object must outlive both loops, since its
  // destructor restores the search path.
  CatalogDir catalog(dir_, contents);
  for (const auto& [code, key] : kKeyed) {
    SCOPED_TRACE(key);
    EXPECT_STREQ(VEKMMediaAudioResultKey(code), key);
    EXPECT_EQ(VEKMMediaAudioStream::GetErrorMessage(code).str(),
              "message " + std::to_string(code));
  }
  // The test catalog is still in force here, so the empty text comes from the code having no key
  // and not from a catalog that was not found.
  for (VEKAudioResult code : kUnkeyed) {
    SCOPED_TRACE(code);
    EXPECT_EQ(VEKMMediaAudioResultKey(code), nullptr);
    EXPECT_TRUE(VEKMMediaAudioStream::GetErrorMessage(code).str().empty());
  }
}

TEST_F(ErrorHandler, CatalogWithoutTheKeyGivesEmptyText) {
  CatalogDir catalog(dir_, "FileOpenFailure = only this one\n");
  EXPECT_EQ(VEKMMediaAudioStream::GetErrorMessage(2).str(), "only this one");
  EXPECT_TRUE(VEKMMediaAudioStream::GetErrorMessage(3).str().empty());
}

TEST_F(ErrorHandler, ShippedCatalogHasAMessageForEveryKey) {
  // No CatalogDir here: the normal search has to find the catalog. Only non-empty text is
  // required, so the wording can change without touching this test.
  for (const auto& [code, key] : kKeyed) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(VEKMMediaAudioStream::GetErrorMessage(code).str().empty());
  }
}

}  // namespace
