/*
 * Checks the file helpers against real files in a scratch directory: size and modification time,
 * access checks, and the splitting of a path into folder and name. The helpers return 0 for
 * success and -1 for failure, and the tests look at the output arguments as well. Outputs start
 * with stale values where a test has to show that the call overwrites them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "VEKFileInfo.h"
#include "testsupport/ScratchDir.h"

namespace {

TEST(VEKFileInfoTest, SizeAndModificationTimeMatchTheFile) {
  testsupport::ScratchDir dir{"vekstrings"};
  const std::string file = dir.Write("tone.wav", std::string(1046, 'x'));
  // Entry 0 is the access time and entry 1 the modification time. Whole seconds keep the
  // comparison independent of the file system's time resolution.
  const timespec times[2] = {{1624063560, 0}, {1624063560, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  VEKFileInformation info{};
  ASSERT_EQ(VEKGetFileInfo(file.c_str(), info), 0);
  EXPECT_EQ(info.size, 1046u);
  EXPECT_EQ(info.modificationTime, 1624063560);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(info.modificationTime, st.st_mtime);

  // Nonzero fields show that a failed call resets the record to 0 instead of leaving the old
  // values.
  info = VEKFileInformation{7, 7};
  EXPECT_EQ(VEKGetFileInfo(dir.Path("missing.wav").c_str(), info), -1);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.modificationTime, 0);
  EXPECT_EQ(VEKGetFileInfo(nullptr, info), -1);
}

TEST(VEKFileInfoTest, SizesFromFourGibibytesClampToTheLargest32BitValue) {
  testsupport::ScratchDir dir{"vekstrings"};
  // The first size still fits and is reported exactly. Cut to 32 bits, 0x140000010 would read
  // 0x40000010, so the last row tells clamping from truncation.
  const struct {
    off_t size;
    std::uint32_t expected;
  } cases[] = {{0xFFFFFFFELL, 0xFFFFFFFEu},
               {0x100000000LL, 0xFFFFFFFFu},
               {0x140000010LL, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    const std::string file = dir.Write("big.wav", "");
    // Sparse: no disk space is used.
    if (truncate(file.c_str(), c.size) != 0)
      GTEST_SKIP() << "file system refuses a sparse file of that size";
    VEKFileInformation info{};
    ASSERT_EQ(VEKGetFileInfo(file.c_str(), info), 0);
    EXPECT_EQ(info.size, c.expected) << c.size;
  }
}

TEST(VEKFileInfoTest, SplitPath) {
  // A run of slashes counts as one separator and a trailing slash is dropped before the split, so
  // "dir/sub/" gives "dir" and "sub". The root stays "/", while a bare name has an empty folder,
  // not ".".
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/home/user/sound.wav", "/home/user", "sound.wav"},
      {"relative/dir/a.wav", "relative/dir", "a.wav"},
      {"sound.wav", "", "sound.wav"},
      {"/sound.wav", "/", "sound.wav"},
      {"//sound.wav", "/", "sound.wav"},
      {"dir//sound.wav", "dir", "sound.wav"},
      {"dir/sub/", "dir", "sub"},
      {"/", "/", ""},
      {"", "", ""},
      {"./a.wav", ".", "a.wav"},
  };
  for (const auto& c : cases) {
    VEKString folder("stale");
    VEKString name("stale");
    EXPECT_EQ(VEKSplitPath(c.path, folder, name), 0) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  VEKString folder("stale");
  VEKString name("stale");
  EXPECT_EQ(VEKSplitPath(nullptr, folder, name), -1);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "");
}

TEST(VEKFileInfoTest, AccessFollowsTheReadOnlyAttributeEvenForPrivilegedUsers) {
  testsupport::ScratchDir dir{"vekstrings"};
  const std::string writable = dir.Write("rw.wav", "data");
  const std::string readOnly = dir.Write("ro.wav", "data");
  ASSERT_EQ(chmod(writable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string missing = dir.Path("missing.wav");

  // Mode 0 asks for existence, 2 for writing, 4 for reading and 6 for both; other modes fail even
  // on a writable file. Mode 2 on the 0444 file must fail for root too.
  const struct {
    const std::string* path;
    int mode;
    int expected;
  } cases[] = {
      {&writable, 0, 0},  {&writable, 2, 0},   {&writable, 4, 0},
      {&writable, 6, 0},  {&readOnly, 0, 0},   {&readOnly, 2, -1},
      {&readOnly, 4, 0},  {&readOnly, 6, -1},  {&missing, 0, -1},
      {&missing, 2, -1},  {&missing, 4, -1},   {&writable, 1, -1},
      {&writable, 8, -1}, {&writable, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VEKFileAccess(c.path->c_str(), c.mode), c.expected)
        << *c.path << " mode " << c.mode;
  }
  EXPECT_EQ(VEKFileAccess(nullptr, 0), -1);
}

TEST(VEKFileInfoTest, AccessDeniedByPermissionsIsReported) {
  if (geteuid() == 0)
    GTEST_SKIP() << "a privileged user is never denied by permission bits";
  testsupport::ScratchDir dir{"vekstrings"};
  const std::string locked = dir.Write("locked.wav", "data");
  ASSERT_EQ(chmod(locked.c_str(), 0200), 0);  // write-only: reading denied
  EXPECT_EQ(VEKFileAccess(locked.c_str(), 0), 0);
  EXPECT_EQ(VEKFileAccess(locked.c_str(), 4), -1);
  EXPECT_EQ(VEKFileAccess(locked.c_str(), 2), 0);
  // The caller owns the file, so the owner bits decide and a write bit elsewhere must not count.
  ASSERT_EQ(chmod(locked.c_str(), 0020), 0);  // only the group may write
  EXPECT_EQ(VEKFileAccess(locked.c_str(), 2), -1);
}

}  // namespace
