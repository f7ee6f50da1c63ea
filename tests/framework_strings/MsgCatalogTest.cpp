/*
 * Tests message catalogs, text files of "key = text" lines that are found by name along
 * VEK_CATALOG_PATH. The fixture writes Sample.cat into a scratch directory and points the variable
 * there, and a guard puts the variable back afterwards. A test then loads a catalog, fetches a
 * message by key and builds its text; a key that is not there gives an empty message, not an
 * error. The last tests do without the fixture and check the catalogs that ship with the build and
 * the search path that leads to them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "FrameworkDataDir.h"
#include "VEKMsgCatalog.h"
#include "testsupport/ScratchDir.h"

namespace {

// Restores VEK_CATALOG_PATH, whatever the test did to it.
class CatalogPathGuard {
 public:
  CatalogPathGuard() {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* value = getenv("VEK_CATALOG_PATH")) saved_ = value;
  }
  ~CatalogPathGuard() {
    if (saved_) {
      setenv("VEK_CATALOG_PATH", saved_->c_str(), 1);
    } else {
      unsetenv("VEK_CATALOG_PATH");
    }
  }

 private:
  // No value means that the variable was unset, which differs from set but empty: the destructor
  // then removes it instead of setting "".
  std::optional<std::string> saved_;
};

// Builds the message without parameters, so percent signs stay as written. The result is copied
// into a std::string before the temporaries of this expression are destroyed.
std::string Text(const VEKMsgCatalog& catalog, const char* key) {
  return catalog.GetCatalogMsg(VEKString(key)).BuildMessage().CastToCharPtr();
}

class MsgCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a directory.
    ASSERT_FALSE(dir_.Dir().empty());
    // The byte order mark comes right before the first "#", so it must be skipped for that line to
    // count as a comment. One line ends in \r\n to show that the carriage return is trimmed with
    // the spaces.
    dir_.Write("Sample.cat",
               "\xEF\xBB\xBF# comment line\n"
               "Greeting = Hello\n"
               "  Spaced   =   padded text   \r\n"
               "Escapes = one\\ntwo\\tthree\\\\n \\q\n"
               "Equation = a = b\n"
               "   # indented comment = not a key\n"
               "not a message line\n"
               "= orphan text\n"
               "Empty =\n"
               "Twice = first\n"
               "Twice = second\n"
               "Params = %2 of %1 (100%%), %3.\n");
    // A missing directory and an empty entry stand before the real one, so finding Sample.cat at
    // all shows that both are passed over.
    setenv("VEK_CATALOG_PATH",
           (dir_.Path("missing") + "::" + dir_.Dir()).c_str(), 1);
  }

  CatalogPathGuard guard_;
  testsupport::ScratchDir dir_{"vekstrings"};
};

TEST_F(MsgCatalogTest, ParsesKeysTextsCommentsAndEscapes) {
  VEKMsgCatalog catalog;
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample")), 0);
  EXPECT_EQ(Text(catalog, "Greeting"), "Hello");
  EXPECT_EQ(Text(catalog, "Spaced"), "padded text");
  // In the file, a doubled backslash before "n" yields one backslash and the letter, not a
  // newline. The unknown escape \q is kept with its backslash.
  EXPECT_EQ(Text(catalog, "Escapes"), "one\ntwo\tthree\\n \\q");
  // Only the first "=" separates key from text.
  EXPECT_EQ(Text(catalog, "Equation"), "a = b");
  // A repeated key takes the text of its last line.
  EXPECT_EQ(Text(catalog, "Twice"), "second");
  // This line holds an "=", so a parser that looked for "#" only in the first column would store
  // it under this key.
  EXPECT_NE(catalog.GetCatalogMsg(VEKString("# indented comment")).IsEmpty(),
            0);
  EXPECT_NE(catalog.GetCatalogMsg(VEKString("not a message line")).IsEmpty(),
            0);
  // A line with nothing before its "=" is dropped, not stored under the empty key.
  EXPECT_NE(catalog.GetCatalogMsg(VEKString("")).IsEmpty(), 0);
  EXPECT_EQ(catalog.GetCatalogMsg(VEKString("Greeting")).IsEmpty(), 0);
}

TEST_F(MsgCatalogTest, MissingOrEmptyMessagesDegradeToEmptyText) {
  VEKMsgCatalog catalog;
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample")), 0);
  // "Empty" is in the file but has no text, and "greeting" differs from a stored key only in case;
  // both behave like a key that does not exist.
  for (const char* key : {"Empty", "NoSuchKey", "greeting"}) {
    const VEKMsg message = catalog.GetCatalogMsg(VEKString(key));
    EXPECT_NE(message.IsEmpty(), 0) << key;
    EXPECT_NE(message.BuildMessage().IsEmpty(), 0) << key;
  }
  EXPECT_NE(VEKMsg().IsEmpty(), 0);
  EXPECT_NE(VEKMsgCatalog().GetCatalogMsg(VEKString("Greeting")).IsEmpty(), 0);
}

TEST_F(MsgCatalogTest, MissingCatalogFailsAndForgetsThePreviousOne) {
  VEKMsgCatalog catalog;
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample")), 0);
  // The failed load must also drop the messages that the object already held.
  EXPECT_EQ(catalog.LoadMsgCatalog(VEKString("NoSuchCatalog")), 0);
  EXPECT_NE(catalog.GetCatalogMsg(VEKString("Greeting")).IsEmpty(), 0);
  // A directory of the catalog's name is no catalog.
  std::filesystem::create_directory(dir_.Path("Folder.cat"));
  EXPECT_EQ(catalog.LoadMsgCatalog(VEKString("Folder")), 0);
}

// A catalog is read whole, so anything past 1 MiB is refused rather than
// read; a file of exactly that size still loads.
TEST_F(MsgCatalogTest, CatalogsAreReadUpToOneMebibyte) {
  const std::string line = "Big = yes\n";
  for (const std::size_t size :
       {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    // The line takes 10 bytes and the padding is one long comment, so the two files have exactly
    // 1048576 and 1048577 bytes.
    dir_.Write("Big.cat", line + std::string(size - line.size(), '#'));
    VEKMsgCatalog catalog;
    const bool fits = size <= (std::size_t{1} << 20);
    EXPECT_EQ(catalog.LoadMsgCatalog(VEKString("Big")) != 0, fits);
    EXPECT_EQ(Text(catalog, "Big"), fits ? "yes" : "");
  }
}

TEST_F(MsgCatalogTest, NamesThatCouldReachOtherFilesAreRefused) {
  // Each of these names would open an existing file if it were pasted into
  // a path unchecked.
  const std::string outside = dir_.Write("outside.cat", "Greeting = leaked\n");
  dir_.Write("sub/inner.cat", "Greeting = leaked\n");
  dir_.Write(".hidden.cat", "Greeting = leaked\n");
  // With the search path at "sub", the name "../outside" would lead to outside.cat one level up.
  setenv("VEK_CATALOG_PATH", dir_.Path("sub").c_str(), 1);
  // Cuts off the four characters of ".cat", because the loader adds the extension itself.
  const std::string absolute = outside.substr(0, outside.size() - 4);
  for (const std::string& name :
       {std::string("../outside"), absolute, std::string("./inner"),
        std::string(".hidden"), std::string("sub/../inner"), std::string(""),
        std::string(".."), std::string("a\\b"), std::string("in\nner")}) {
    VEKMsgCatalog catalog;
    EXPECT_EQ(catalog.LoadMsgCatalog(VEKString(name)), 0) << name;
    EXPECT_NE(catalog.GetCatalogMsg(VEKString("Greeting")).IsEmpty(), 0)
        << name;
  }
  VEKMsgCatalog catalog;
  // The plain name loads from the same directory, so the refusals above are due to the names and
  // not to the search path.
  EXPECT_NE(catalog.LoadMsgCatalog(VEKString("inner")), 0);
  // The language becomes part of the file name too, so it is held to the same rule.
  EXPECT_EQ(catalog.LoadMsgCatalog(VEKString("inner"), "../outside"), 0);
}

TEST_F(MsgCatalogTest, FirstDirectoryAndLanguageCatalogWin) {
  testsupport::ScratchDir first{"vekstrings"};
  first.Write("Sample.cat", "Greeting = from the first directory\n");
  dir_.Write("Sample.fr.cat", "Greeting = Bonjour\n");
  setenv("VEK_CATALOG_PATH", (first.Dir() + ":" + dir_.Dir()).c_str(), 1);
  VEKMsgCatalog catalog;
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample")), 0);
  EXPECT_EQ(Text(catalog, "Greeting"), "from the first directory");
  // Sample.fr.cat is only in the second directory, yet it beats the plain Sample.cat of the first:
  // language counts before directory order. "de" has no catalog and falls back to the plain one.
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample"), "fr"), 0);
  EXPECT_EQ(Text(catalog, "Greeting"), "Bonjour");
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample"), "de"), 0);
  EXPECT_EQ(Text(catalog, "Greeting"), "from the first directory");
}

TEST_F(MsgCatalogTest, ParametersAreSubstituted) {
  VEKMsgCatalog catalog;
  ASSERT_NE(catalog.LoadMsgCatalog(VEKString("Sample")), 0);
  const VEKMsg message = catalog.GetCatalogMsg(VEKString("Params"));
  // The parameter list ends at the null pointer. %1 becomes "one", %2 becomes "two", %% becomes a
  // single percent sign, and %3, which has no parameter, becomes nothing.
  const char* const two[] = {"one", "two", nullptr};
  EXPECT_EQ(std::string(message.BuildMessage(two).CastToCharPtr()),
            "two of one (100%), .");
  // Without a parameter list the text comes back untouched, even the doubled percent sign.
  EXPECT_EQ(std::string(message.BuildMessage().CastToCharPtr()),
            "%2 of %1 (100%%), %3.");
}

// The stream's result-code keys and the dialog's keys, as the library uses
// them; each must have a message in the catalogs that ship with the build.
TEST(ShippedCatalogTest, FoundInTheBuildTreeWithoutAnySetting) {
  CatalogPathGuard guard;
  unsetenv("VEK_CATALOG_PATH");
  const std::string dir = VEKFrameworkDataDir("catalogs");
  ASSERT_FALSE(dir.empty());
  std::error_code error;
  // Compares the directories themselves, so two spellings of one path are equal. With the error
  // argument a missing path gives false instead of an exception.
  EXPECT_TRUE(
      std::filesystem::equivalent(dir, VEK_TEST_BUILD_CATALOG_DIR, error))
      << dir;

  const struct {
    const char* catalog;
    std::vector<const char*> keys;
  } shipped[] = {
      {"VEKMMediaAudioStream",
       {"FileOpenFailure", "FileCreateFailure", "NotAWavFile", "InvalidWavFile",
        "WavReadFailure", "NotAPCMWavFile", "DeviceUnsupportedFormat",
        "FailedToOpenDevice", "CannotRead", "CannotWrite", "ReadOnly",
        "RateChanged", "PlayingIncompatibleRate", "RecordingIncompatibleRate",
        "DeviceError", "FileError", "NoUMS", "NoMoreMemory"}},
      {"VEKMMediaAudioDialog",
       {"Title", "Length", "AudioAttributes", "ErrorTitle",
        "DefaultErrorText"}},
  };
  for (const auto& entry : shipped) {
    VEKMsgCatalog catalog;
    ASSERT_NE(catalog.LoadMsgCatalog(VEKString(entry.catalog)), 0)
        << entry.catalog;
    for (const char* key : entry.keys) {
      const VEKMsg message = catalog.GetCatalogMsg(VEKString(key));
      EXPECT_EQ(message.IsEmpty(), 0) << entry.catalog << " " << key;
      EXPECT_EQ(message.BuildMessage().IsEmpty(), 0)
          << entry.catalog << " " << key;
    }
  }
  VEKMsgCatalog dialog;
  ASSERT_NE(dialog.LoadMsgCatalog(VEKString("VEKMMediaAudioDialog")), 0);
  EXPECT_EQ(Text(dialog, "Title"), "Audio Recorder");
  EXPECT_EQ(Text(dialog, "Length"), "Length:");
  EXPECT_EQ(Text(dialog, "AudioAttributes"), "Audio attributes");
}

TEST(ShippedCatalogTest,
     SearchPathListsTheEnvironmentBeforeTheInstalledDirectory) {
  CatalogPathGuard guard;
  // The leading, doubled and trailing colons make empty entries, which are dropped; two entries
  // and the installed directory remain.
  setenv("VEK_CATALOG_PATH", ":first::second:", 1);
  const std::vector<std::string> dirs = VEKFrameworkDataSearchPath("catalogs");
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], "first");
  EXPECT_EQ(dirs[1], "second");
  EXPECT_EQ(dirs[2], VEKFrameworkInstalledDataDir("catalogs"));
  // The first entry is the answer, although this test creates no directory of that name.
  EXPECT_EQ(VEKFrameworkDataDir("catalogs"), "first");
  EXPECT_TRUE(VEKFrameworkDataDir("unknown").empty());
  EXPECT_TRUE(VEKFrameworkDataDir(nullptr).empty());
  // The installed directories are siblings, each named after the kind of data it holds.
  const std::string resources = VEKFrameworkInstalledDataDir("resources");
  EXPECT_EQ(std::filesystem::path(resources).filename(), "resources");
  EXPECT_EQ(std::filesystem::path(resources).parent_path(),
            std::filesystem::path(dirs[2]).parent_path());
}

}  // namespace
