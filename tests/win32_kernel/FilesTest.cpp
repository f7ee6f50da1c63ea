// File attributes, deletion, CreateFileW rules, sharing and wide paths.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "TestFiles.h"
#include "VEKWin32.h"
#include "vekwin32/FaultInjection.h"

// Both spawners below hand this environment to posix_spawn, so the probe runs with the same
// variables as the test. POSIX leaves its declaration to the program.
extern char** environ;

namespace {

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Leaves out FILE_SHARE_DELETE, so a handle opened with it blocks deleting, moving and replacing
// its file. Tests that want those to pass add the delete bit themselves.
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Gives each test its own directory holding one ten-byte file, and checks afterwards that the test
// closed what it opened. Each digit of the content equals its offset, so the expected result of a
// cut can be read off: cut at 4, "0123" remains.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // directory.
    ASSERT_TRUE(dir_.Ok());
    // The handle count is compared with this starting value, not with zero, so handles already
    // open elsewhere in the process do not fail the test.
    handlesBefore_ = vekwin32::testing::LiveHandleCount();
    file_ = dir_.Path("f.bin");
    WriteBytes(file_, "0123456789");
  }
  void TearDown() override {
    // A test that stopped at a failed ASSERT may leave a fault armed, which would then hit a call
    // of the next test.
    vekwin32::testing::ClearFaults();
    EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_)
        << "handle leaked";
  }
  // Hands back whatever CreateFileW returned, INVALID_HANDLE_VALUE included. The caller closes a
  // valid handle, or TearDown reports a leak.
  HANDLE Open(const std::string& path, DWORD access, DWORD share,
              DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ScratchDir dir_;
  std::string file_;
  unsigned handlesBefore_ = 0;
};

// Runs the probe in a second process; its exit status (see OpenProbe.cpp).
int ProbeInOtherProcess(const char* kind, const std::string& path,
                        const std::string& mode) {
  // argv below points into these strings, so the vector is complete before the first pointer is
  // taken and lives until the spawn has returned.
  std::vector<std::string> args = {VEK_OPEN_PROBE, kind, path, mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The argument list has no length; the null pointer marks its end.
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, VEK_OPEN_PROBE, nullptr, nullptr, argv.data(),
                  environ) != 0)
    return -1;
  int status = 0;
  // A probe killed by a signal also gives -1. Exit statuses run from 0 to 255, so a crash is never
  // mistaken for the 1 that the tests read as a refusal.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Many probes of the race form (see OpenProbe.cpp) given one start time:
// counts how many got the file, and with deleters among them, how many
// deleted it. Every child is reaped before returning.
struct RaceOutcome {
  int opened = 0;
  int deleted = 0;
  int refused = 0;
  // Counts result lines of any other wording and children that could not be started. An opener
  // that finds its file already deleted lands here too.
  int other = 0;
};

// Three pipes drive the race. "go" feeds the start time to the children's standard input, "report"
// brings back their output lines, and "release" sits on their descriptor 3 and signals by end of
// file. The steps are: spawn all, wait for a "ready" from each, send one common start time,
// collect one result per child, then let them go and reap them.
RaceOutcome RaceOpens(const std::string& path, DWORD flags, int processes,
                      int deleters = 0) {
  RaceOutcome outcome;
  int go[2], report[2], release[2];
  // Close-on-exec keeps the children from inheriting the raw pipe ends. A child with its own copy
  // of a write end would keep that pipe open, and closing the parent's copy would no longer
  // produce end of file.
  if (pipe2(go, O_CLOEXEC) != 0) return outcome;
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
    close(go[0]);
    close(go[1]);
    return outcome;  // the test fails on the missing outcome; fds are few
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so the children keep 0, 1 and 3. The copy
  // onto 3 comes last because 3 may itself be one of the pipe ends, say go[0], which must have
  // reached 0 before it is overwritten.
  posix_spawn_file_actions_adddup2(&actions, go[0], 0);
  posix_spawn_file_actions_adddup2(&actions, report[1], 1);
  posix_spawn_file_actions_adddup2(&actions, release[0], 3);
  char mode[16];
  // The longest result for 32 bits is "0xffffffff", ten characters and the terminator, so 16 bytes
  // are enough.
  std::snprintf(mode, sizeof mode, "%#x", static_cast<unsigned>(flags));
  std::vector<pid_t> children;
  // Openers come first, deleters after them: with 4 and 1, indices 0 to 3 get the mode and index 4
  // gets "delete".
  for (int i = 0; i < processes + deleters; ++i) {
    std::vector<std::string> args = {VEK_OPEN_PROBE, "race", path,
                                     i < processes ? mode : "delete"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // A failed spawn only leaves its child out of the list; the shortfall is added to "other" at
    // the end.
    if (posix_spawn(&pid, VEK_OPEN_PROBE, &actions, nullptr, argv.data(),
                    environ) == 0)
      children.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the ends that belong to the children. While it held report[1] itself, reading
  // would never reach end of file, and children that died early would cost the full timeout.
  close(go[0]);
  close(report[1]);
  close(release[0]);

  // Lines are shorter than PIPE_BUF, so the children's writes never mix.
  std::string pending;
  // Delivers the next whole line without its newline, or false on timeout, end of file or a read
  // error. One read may bring several lines at once, so the surplus stays in "pending" for the
  // next call.
  auto nextLine = [&](std::string& line) {
    // Fixed once per call, so text that trickles in without a newline cannot stretch the wait past
    // 20 seconds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p = {report[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The remaining time is worked out anew on each pass, as poll may wake for only part of a
      // line. A poll that fails ends the wait like a timeout.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[256];
      ssize_t n = read(report[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  };
  const int n = static_cast<int>(children.size());
  std::string line;
  // Nobody is started until every child has reported, so the time it takes to launch processes
  // does not spread the opens apart. The first line that is not "ready" stops the count.
  int ready = 0;
  while (ready < n && nextLine(line) && line == "ready") ++ready;
  // If a child is missing here the race is skipped and the counters stay at zero, which the
  // asserts of both race tests reject.
  if (ready == n) {
    timespec now;
    // The monotonic clock is shared by all processes of the machine, so one absolute value means
    // the same instant to every child.
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The instant lies 5 ms ahead so that the children can read it before it arrives. At 2 s and
    // 500 ns the value is 2005000500. The ll suffix makes the multiplication 64 bits wide.
    const std::int64_t at =
        now.tv_sec * 1000000000ll + now.tv_nsec + 5000000;  // in 5 ms
    // Bytes read from a pipe are gone for the other readers, so each child needs a copy of its
    // own. Six children make 48 bytes, far below PIPE_BUF, so they go out in one piece.
    const std::vector<std::int64_t> start(static_cast<std::size_t>(n), at);
    const auto bytes = static_cast<ssize_t>(start.size() * sizeof at);
    if (write(go[1], start.data(), static_cast<std::size_t>(bytes)) == bytes) {
      // One line is expected per child. A timeout ends the loop early, and the counters then add
      // up to less than n.
      for (int i = 0; i < n && nextLine(line); ++i) {
        if (line == "open") {
          ++outcome.opened;
        } else if (line == "deleted") {
          ++outcome.deleted;
        } else if (line == "refused") {
          ++outcome.refused;
        } else {
          ++outcome.other;
        }
      }
    }
  }
  // Both write ends are closed before the waits. A child still blocked on its standard input or on
  // descriptor 3 now sees end of file; otherwise parent and child would wait for each other.
  close(go[1]);
  close(release[1]);  // the holder lets go, every child exits
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  close(report[0]);
  // With 5 children wanted and 4 started this adds 1, so an incomplete race cannot pass for a full
  // one.
  if (n != processes + deleters) outcome.other += processes + deleters - n;
  return outcome;
}

}  // namespace

// The telling case is 0464: the owner may only read, yet the group's write bit alone makes the
// file an ordinary one. Mode 0000 can still be queried, because reading a file's status needs no
// permission on the file itself.
TEST_F(Files, AttributesFollowPermissionBitsForEveryone) {
  struct Case {
    mode_t mode;
    DWORD attributes;
  };
  // Read-only means no write bit at all, which holds for root as well.
  const Case cases[] = {{0644, FILE_ATTRIBUTE_NORMAL},
                        {0444, FILE_ATTRIBUTE_READONLY},
                        {0400, FILE_ATTRIBUTE_READONLY},
                        {0464, FILE_ATTRIBUTE_NORMAL},
                        {0000, FILE_ATTRIBUTE_READONLY}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(file_.c_str(), c.mode), 0);
    EXPECT_EQ(GetFileAttributesW(Wide(file_).c_str()), c.attributes)
        << std::oct << c.mode;
  }
  // Only the directory bit is compared, so other attributes of the directory do not matter.
  EXPECT_EQ(GetFileAttributesW(Wide(dir_.Path("")).c_str()) &
                FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);

  struct Missing {
    std::string path;
    DWORD error;
  };
  // A missing last component and a missing parent directory have different errors here, although
  // stat reports ENOENT for both. The library has to find out which part is absent.
  const Missing missing[] = {{dir_.Path("absent"), ERROR_FILE_NOT_FOUND},
                             {dir_.Path("absent/child"), ERROR_PATH_NOT_FOUND}};
  for (const Missing& m : missing) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(Wide(m.path).c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), m.error) << m.path;
  }
  // An empty and a null name both give the failure value; neither may crash.
  const char16_t empty[] = u"";
  EXPECT_EQ(GetFileAttributesW(empty), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}

// Root passes the system's own permission check, so the refusal has to come from looking at the
// mode bits, not from a failing open.
TEST_F(Files, ReadOnlyFileRefusesWritingAndDeletionEvenForRoot) {
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  for (DWORD disposition :
       {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SetLastError(0);
    EXPECT_EQ(Open(file_, GENERIC_WRITE, kShareRW, disposition),
              INVALID_HANDLE_VALUE)
        << disposition;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file, so the read-only check must come
  // before any truncation.
  EXPECT_EQ(ReadBytes(file_), "0123456789")
      << "a refused open changed the file";
  HANDLE reader = Open(file_, GENERIC_READ, kShareRW);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  SetLastError(0);
  // On POSIX, unlink depends on the directory's permissions and ignores the file's own mode. A
  // plain unlink would succeed here, so the mode has to be checked first.
  EXPECT_FALSE(DeleteFileW(Wide(file_).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(file_));
}

TEST_F(Files, DeletionHonoursOpenHandlesWithoutDeleteSharing) {
  HANDLE h = Open(file_, GENERIC_READ, kShareRW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // The system would unlink an open file without complaint; the refusal comes from the share mode
  // that the handle declared.
  EXPECT_FALSE(DeleteFileW(Wide(file_).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(Exists(file_));
  CloseHandle(h);

  // With deletion shared the name disappears at once, while the handle is still open and still has
  // to be closed.
  h = Open(file_, GENERIC_READ, kShareRW | FILE_SHARE_DELETE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(Wide(file_).c_str()));
  EXPECT_FALSE(Exists(file_));
  CloseHandle(h);

  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(Wide(file_).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(Wide(dir_.Path("")).c_str()))
      << "a directory is not a file";
}

TEST_F(Files, MoveReplacesOnlyWhatMayBeDeleted) {
  std::string other = dir_.Path("other.bin");
  // Every call moves file_ to other. The last error is cleared first, so a value read afterwards
  // belongs to this call.
  const auto move = [&](DWORD flags) {
    SetLastError(0);
    return MoveFileExW(Wide(file_).c_str(), Wide(other).c_str(), flags);
  };
  // No file of the new name: a plain rename.
  ASSERT_TRUE(move(0));
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(ReadBytes(other), "0123456789");
  // The first move took the source away, so repeating it finds nothing to move.
  EXPECT_FALSE(move(0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The source is recreated, so both names now exist. Without MOVEFILE_REPLACE_EXISTING the
  // occupied target stops the move.
  WriteBytes(file_, "new");
  EXPECT_FALSE(move(0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Either file held by a handle that does not share deletion stays.
  for (const std::string* held : {&file_, &other}) {
    HANDLE h = Open(*held, GENERIC_READ, kShareRW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(move(MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
  }
  // The replace flag does not override a read-only target. rename would, as it ignores the mode of
  // the file it displaces.
  ASSERT_EQ(chmod(other.c_str(), 0444), 0);
  EXPECT_FALSE(move(MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Made writable again, or the successful replacement further down would be refused as well.
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  // Four moves have been refused by now: one without the flag, two on held files and one on a
  // read-only target. None may have touched either file.
  EXPECT_EQ(ReadBytes(other), "0123456789");
  EXPECT_EQ(ReadBytes(file_), "new");

  // Shared deletion lets the move through; the handle keeps its file.
  HANDLE h = Open(other, GENERIC_READ, kShareRW | FILE_SHARE_DELETE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(move(MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(ReadBytes(other), "new");
  // The handle stays tied to the displaced file: it reads the ten old bytes while the name already
  // leads to "new".
  char buffer[16] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  CloseHandle(h);

  EXPECT_FALSE(MoveFileExW(Wide(other).c_str(), Wide(dir_.Path("")).c_str(),
                           MOVEFILE_REPLACE_EXISTING))
      << "a directory is not replaced";
  // A flag the function does not take is refused instead of being ignored.
  EXPECT_FALSE(MoveFileExW(Wide(other).c_str(), Wide(file_).c_str(), 0x8));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// file_ is the file to be replaced and fresh its replacement. Success removes the name fresh and
// puts its content under file_, but the permission bits stay those of the replaced file.
TEST_F(Files, ReplacementTakesThePlaceAndTheAccessOfTheReplaced) {
  const std::string fresh = dir_.Path("fresh.bin");
  const auto replace = [&] {
    SetLastError(0);
    return ReplaceFileW(Wide(file_).c_str(), Wide(fresh).c_str(), nullptr, 0,
                        nullptr, nullptr);
  };
  WriteBytes(fresh, "new");
  // The two modes differ so that the check at the end can tell whose survived. chmod sets them
  // exactly, whereas modes given at creation pass through the umask.
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_EQ(chmod(fresh.c_str(), 0666), 0);
  // Either one held without shared deletion: both keep their names.
  const struct {
    const std::string* held;
    DWORD error;
  } refusals[] = {{&file_, ERROR_UNABLE_TO_REMOVE_REPLACED},
                  {&fresh, ERROR_UNABLE_TO_MOVE_REPLACEMENT}};
  // The error names the file that was in the way, so a caller can tell the two situations apart.
  for (const auto& r : refusals) {
    HANDLE h = Open(*r.held, GENERIC_READ, kShareRW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(replace());
    EXPECT_EQ(GetLastError(), r.error);
    CloseHandle(h);
  }
  EXPECT_EQ(ReadBytes(file_), "0123456789");
  ASSERT_TRUE(replace());
  EXPECT_FALSE(Exists(fresh));
  EXPECT_EQ(ReadBytes(file_), "new");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask strips the file type: 0100640 & 0777 is 0640. A result of 0666 would mean the
  // replacement kept its own mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing to replace: the caller moves instead.
  WriteBytes(fresh, "again");
  ASSERT_TRUE(DeleteFileW(Wide(file_).c_str()));
  // The failure leaves the replacement intact under its own name, so nothing is lost if the caller
  // then moves it.
  EXPECT_FALSE(replace());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadBytes(fresh), "again");
}

// Runs each of the five dispositions with the file present and absent, and adds the invalid value
// 0. CREATE_ALWAYS and OPEN_ALWAYS succeed either way and report ERROR_ALREADY_EXISTS when the
// file was there; that is how a caller learns which case it had.
TEST_F(Files, DispositionsCreateTruncateOrRefuse) {
  struct Case {
    DWORD disposition;
    bool exists;
    DWORD error;          // 0 = success
    DWORD lastError;      // after success
    const char* content;  // afterwards; null = no file
  };
  const Case cases[] = {
      {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "0123456789"},
      {CREATE_NEW, false, 0, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, 0, ERROR_SUCCESS, ""},
      {OPEN_EXISTING, true, 0, ERROR_SUCCESS, "0123456789"},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "0123456789"},
      {OPEN_ALWAYS, false, 0, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, true, 0, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {0, true, ERROR_INVALID_PARAMETER, 0, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "disposition " << c.disposition << " exists " << c.exists);
    // Every row builds its own starting state, since the row before may have created or emptied
    // the file.
    if (c.exists) {
      WriteBytes(file_, "0123456789");
    } else {
      unlink(file_.c_str());
    }
    // Seeded with a value no row expects, so ERROR_SUCCESS after an open proves that the call set
    // it and did not just leave the old value.
    SetLastError(12345);
    HANDLE h = Open(file_, kRW, kShareRW, c.disposition);
    if (c.error != 0) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.lastError);
      CloseHandle(h);
    }
    // A null content stands for "no file", so one field covers both existence and content.
    EXPECT_EQ(Exists(file_), c.content != nullptr);
    if (c.content) {
      EXPECT_EQ(ReadBytes(file_), c.content);
    }
  }
  // CREATE_ALWAYS empties the file even through a handle that only reads.
  WriteBytes(file_, "0123456789");
  // Emptying a file needs write access underneath, which the caller did not ask for. The handle
  // itself must still open for reading.
  HANDLE reader = Open(file_, GENERIC_READ, kShareRW, CREATE_ALWAYS);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(reader, nullptr), 0u);
  CloseHandle(reader);
}

// Only regular files may be opened. A FIFO, a directory and a device are each tried through
// CreateFileW and mmioOpenW, and both must fail with an error set; which error it is stays open.
TEST_F(Files, NonRegularFilesFailAtOnceWithoutBlocking) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // No other end is ever opened: a blocking open would hang here.
  for (const std::string& path :
       {fifo, dir_.Path(""), std::string("/dev/null")}) {
    for (DWORD access : {GENERIC_READ, kRW}) {
      SetLastError(0);
      EXPECT_EQ(Open(path, access, kShareRW), INVALID_HANDLE_VALUE) << path;
      EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    }
    // mmioOpenW takes a writable name, so it gets a buffer of its own, not a temporary.
    std::u16string wide = Wide(path);
    for (DWORD flags : {MMIO_READ, MMIO_READWRITE | MMIO_ALLOCBUF,
                        MMIO_CREATE | MMIO_READWRITE}) {
      // Cleared on each pass, so a non-zero wErrorRet can only come from this call.
      MMIOINFO info = {};
      EXPECT_EQ(mmioOpenW(wide.data(), &info, flags), nullptr)
          << path << " flags " << flags;
      EXPECT_NE(info.wErrorRet, 0u);
    }
  }
}

// Two opens fit together only if each one's access is allowed by the other's share mode. In the
// last row the first handle may share everything, but it writes, and the second shares reading
// only, so the second is refused.
TEST_F(Files, ShareModesBetweenHandlesOfOneProcess) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {kRW, FILE_SHARE_READ, GENERIC_READ, kShareRW, true},
      {kRW, FILE_SHARE_READ, kRW, FILE_SHARE_READ,
       false},  // write denied both ways
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareRW, false},
      {GENERIC_READ, kShareRW, GENERIC_WRITE, kShareRW, true},
      {GENERIC_READ, kShareRW, GENERIC_READ, FILE_SHARE_WRITE,
       false},  // second denies read
      {GENERIC_READ, 0, GENERIC_READ, kShareRW,
       false},  // exclusive blocks all others
      {GENERIC_READ, kShareRW, GENERIC_READ, 0,
       false},  // exclusive needs the file alone
      {GENERIC_WRITE, kShareRW, GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                 << c.secondAccess << "/" << c.secondShare);
    HANDLE first = Open(file_, c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    HANDLE second = Open(file_, c.secondAccess, c.secondShare);
    // The table gives the verdict for the second open. A refusal must also be reported as a
    // sharing violation, not as some other failure.
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
    // Once the first is closed its claims are gone.
    second = Open(file_, c.secondAccess, c.secondShare);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
  // A refused CREATE_ALWAYS must not have truncated the file.
  HANDLE holder = Open(file_, GENERIC_READ, FILE_SHARE_READ);
  // Opening with O_TRUNC would empty the file before its sharing was checked, so truncation has to
  // wait until the open is admitted.
  EXPECT_EQ(Open(file_, kRW, kShareRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadBytes(file_), "0123456789");
  CloseHandle(holder);
}

TEST_F(Files, SharingIsEnforcedAcrossProcesses) {
  char mode[32];
  std::snprintf(mode, sizeof mode, "%#x", MMIO_READWRITE | MMIO_DENYWRITE);
  std::u16string wide = Wide(file_);
  HMMIO writer = mmioOpenW(wide.data(), nullptr,
                           MMIO_READWRITE | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(writer, nullptr);
  // The probe's exit status is 0 when it got the file and 1 when it was refused; -1 would mean
  // that it did not run properly.
  EXPECT_EQ(ProbeInOtherProcess("mmio", file_, mode), 1)
      << "second writer admitted";
  std::snprintf(mode, sizeof mode, "%#x", MMIO_READ | MMIO_DENYNONE);
  EXPECT_EQ(ProbeInOtherProcess("mmio", file_, mode), 0) << "reader refused";
  // The "file" form takes access and share mode as bare hex numbers, here "40000000:3".
  std::snprintf(mode, sizeof mode, "%x:%x", GENERIC_WRITE, kShareRW);
  // The holder came through mmioOpenW and the probe goes through the file interface, so both must
  // respect the same claims.
  EXPECT_EQ(ProbeInOtherProcess("file", file_, mode), 1);
  mmioClose(writer, 0);
  // The same request as before now succeeds, so closing the writer has withdrawn its claim in
  // other processes too.
  EXPECT_EQ(ProbeInOtherProcess("file", file_, mode), 0);

  // And the other way round: the other process holds the file exclusively.
  std::string command =
      std::string(VEK_OPEN_PROBE) + " file '" + file_ + "' 80000000:0 1500";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[16] = {};
  // Reading this line waits until the other process really holds the file. Trying at once could
  // come before its open and succeed.
  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  EXPECT_STREQ(line, "open\n");
  SetLastError(0);
  EXPECT_EQ(Open(file_, GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // pclose waits for the child to end, so its exclusive claim is gone before the last open.
  EXPECT_EQ(pclose(child), 0);
  HANDLE h = Open(file_, GENERIC_READ, kShareRW);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(Files, OpensRacingAcrossProcessesAdmitExactlyOneWriter) {
  // Started together, the losers must see the winner: a check and a lock
  // taken in two steps let two of them in within the same microseconds.
  constexpr int kProcesses = 6;
  // Two flag sets, 40 trials and 6 processes make 480 racing opens.
  constexpr int kTrials = 40;
  for (DWORD flags :
       {MMIO_READWRITE | MMIO_DENYWRITE, MMIO_READWRITE | MMIO_EXCLUSIVE}) {
    SCOPED_TRACE(flags);
    for (int trial = 0; trial < kTrials; ++trial) {
      const RaceOutcome outcome = RaceOpens(file_, flags, kProcesses);
      // Checked first, so a probe that failed for another reason is not reported as a sharing
      // error.
      ASSERT_EQ(outcome.other, 0) << "trial " << trial;
      ASSERT_EQ(outcome.opened, 1) << "trial " << trial;
      ASSERT_EQ(outcome.refused, kProcesses - 1) << "trial " << trial;
    }
  }
}

TEST_F(Files, DeleteRacingOpensAcrossProcessesEitherWinsOrLoses) {
  // Openers that deny deletion, started together with a deleter: either the
  // delete comes first and every open finds no file, or some open comes
  // first and the delete is refused while every open gets the file. A
  // delete checked and done in two steps lets both happen.
  constexpr int kOpeners = 4;
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    // The previous trial may have deleted the file, so it is written afresh.
    WriteBytes(file_, "0123456789");
    const RaceOutcome outcome =
        RaceOpens(file_, MMIO_READ | MMIO_DENYNONE, kOpeners, 1);
    if (outcome.deleted == 1) {
      ASSERT_EQ(outcome.opened, 0)
          << "trial " << trial << ": opened a deleted file";
      // An opener that finds no file reports neither "open" nor "refused", so all four are counted
      // as "other".
      ASSERT_EQ(outcome.other, kOpeners) << "trial " << trial;
      ASSERT_FALSE(Exists(file_)) << "trial " << trial;
    } else {
      // All four openers must have succeeded in this branch, so the single refusal belongs to the
      // deleter.
      ASSERT_EQ(outcome.refused, 1) << "trial " << trial;
      ASSERT_EQ(outcome.opened, kOpeners) << "trial " << trial;
      ASSERT_EQ(ReadBytes(file_), "0123456789") << "trial " << trial;
    }
  }
}

TEST_F(Files, ReOpenFileReachesTheOpenFileWhateverItsPathNamesNow) {
  // Asks for no access and shares everything, so it keeps the file reachable without standing in
  // the way of the exclusive writer below.
  HANDLE held = Open(file_, 0, kShareRW | FILE_SHARE_DELETE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string moved = dir_.Path("moved.bin");
  // The rename bypasses the library, and a different file then takes the old name. A reopen that
  // went by the remembered path would land in "other".
  ASSERT_EQ(std::rename(file_.c_str(), moved.c_str()), 0);
  WriteBytes(file_, "other");
  HANDLE writer = ReOpenFile(held, GENERIC_WRITE, 0, 0);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Its share mode binds like any other open's.
  SetLastError(0);
  EXPECT_EQ(Open(moved, GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Cutting at 4 shows which file the writer reached: the moved one shrinks to "0123" and the new
  // one under the old name stays whole.
  EXPECT_EQ(SetFilePointer(writer, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(writer));
  CloseHandle(writer);
  EXPECT_EQ(ReadBytes(moved), "0123");
  EXPECT_EQ(ReadBytes(file_), "other");
  // Unlinked, the file is still reachable through the handle.
  ASSERT_EQ(unlink(moved.c_str()), 0);
  writer = ReOpenFile(held, GENERIC_WRITE, 0, 0);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CloseHandle(held);
  // Once closed, the handle must not lead to the file any more.
  EXPECT_EQ(ReOpenFile(held, GENERIC_READ, kShareRW, 0), INVALID_HANDLE_VALUE);
}

TEST_F(Files, FilePointerSizeAndTruncation) {
  HANDLE h = Open(file_, kRW, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  SetLastError(0);
  // 4 - 5 is -1, in front of the file's start. The move is refused and the pointer stays at 4.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT),
            INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u)
      << "a refused move moved";
  // The size is 10, so three back from the end is 7.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);

  // 64-bit moves through the high part; past the end grows nothing.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // Starts at 9, so the 0 expected below must have been written by the call. The size is still 10
  // although the pointer is far beyond it.
  DWORD sizeHigh = 9;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 10u);
  EXPECT_EQ(sizeHigh, 0u);
  // Both halves set to -1 form the 64-bit offset -1, which is negative and refused.
  high = -1;
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // The cut leaves "012345" and the pointer at 6, so the next write continues there and the file
  // becomes "012345AB".
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 6u);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "AB", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "012345AB");
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file is success with zero bytes";
  CloseHandle(h);

  // The file can be read through this handle, but neither cut nor written.
  h = Open(file_, GENERIC_READ, kShareRW);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  CloseHandle(h);
  // The handle is closed by now; its old value must be recognised as invalid.
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(h, nullptr), 0xFFFFFFFFu);
}

TEST_F(Files, InjectedCreateFileFailure) {
  // The count 1 selects the very next open. The one after it succeeds, so the fault is used up by
  // a single call.
  vekwin32::testing::InjectFault(vekwin32::testing::FileFault::CreateFile, 1);
  SetLastError(0);
  EXPECT_EQ(Open(file_, GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  HANDLE h = Open(file_, GENERIC_READ, kShareRW);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// File names are arbitrary bytes, so the conversion must lose nothing. The list mixes valid UTF-8
// of one to four bytes with stray bytes, cut sequences, an encoded surrogate, an overlong form and
// a value above U+10FFFF.
TEST(WidePath, AnyByteNameRoundTrips) {
  const std::string names[] = {"plain.wav",        "\xC3\xA9t\xC3\xA9.wav",
                               "\xE9\x9F\xB3.wav", "\xF0\x9F\x98\x80",
                               "\xFF\xFE\x80",     "a\xC3",
                               "\xED\xA0\x80",     "\xC0\xAF",
                               "\xF4\x90\x80\x80", "\xE2\x82"};
  for (const std::string& name : names) {
    std::u16string wide = vekwin32::NativeToWide(name);
    std::string back;
    ASSERT_TRUE(vekwin32::WideToNative(wide.c_str(), back)) << name;
    EXPECT_EQ(back, name);
  }
  // Valid UTF-8 becomes real characters, broken bytes the U+DCxx escapes.
  EXPECT_EQ(vekwin32::NativeToWide("\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(vekwin32::NativeToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  // A hex escape takes in every hex digit that follows, and "a" is one. Splitting the literal ends
  // the escape after FF. The expected unit is 0xDC00 + 0xFF = 0xDCFF.
  EXPECT_EQ(vekwin32::NativeToWide("\xFF"
                                   "a"),
            u"\xDCFF"
            u"a");
  // Decoded loosely, C0 AF would be "/", the same as the single byte 2F. Two byte names would then
  // share one wide name, so each byte is escaped separately.
  EXPECT_EQ(vekwin32::NativeToWide("\xC0\xAF"), u"\xDCC0\xDCAF")
      << "overlong form accepted";

  // Unpaired surrogates outside the escape range cannot be converted.
  const std::u16string bad[] = {u"a\xD800", u"\xD800z", u"\xDC41", u"\xDFFF",
                                u""};
  // DC41 would stand for the byte 41, an ordinary "A" that needs no escape, so it is refused
  // although it looks like one. The empty name is refused as well.
  for (const std::u16string& w : bad) {
    std::string out;
    EXPECT_FALSE(vekwin32::WideToNative(w.c_str(), out));
  }
}

TEST_F(Files, WideNamesReachTheSameFileAsTheirBytes) {
  const std::string names[] = {"\xC3\xA9t\xC3\xA9 \xE9\x9F\xB3.wav",
                               "raw\xFF\x80\xC3.wav"};
  for (const std::string& name : names) {
    const std::string path = dir_.Path(name);
    // The file is created under its wide name and then looked up by its raw bytes, so a conversion
    // that altered a byte would leave the second lookup empty-handed.
    HANDLE h = Open(path, kRW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "abc", 3, &n, nullptr);
    CloseHandle(h);
    EXPECT_EQ(ReadBytes(path), "abc") << "not the byte-named file";
    EXPECT_EQ(GetFileAttributesW(Wide(path).c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(Wide(path).c_str()));
    EXPECT_FALSE(Exists(path));
  }
  const char16_t lone[] = u"x\xD801y";
  SetLastError(0);
  // CREATE_ALWAYS would create a file under any substitute name, so a name that cannot be
  // converted has to be refused before anything is opened.
  EXPECT_EQ(CreateFileW(lone, kRW, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::u16string wlone(lone);
  EXPECT_EQ(mmioOpenW(wlone.data(), nullptr, MMIO_CREATE | MMIO_READWRITE),
            nullptr);
}
