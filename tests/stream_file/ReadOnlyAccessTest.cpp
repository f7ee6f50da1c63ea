// Files that may be read but not written: another user's file, a read-only
// file system, a file another stream holds. They open for reading, and the
// stream is read-only.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "VEKAudio.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

constexpr uid_t kNobody = 65534;

const Bytes& Image() {
  static const Bytes image =
      Riff().Pcm16().Chunk("data", Pattern(4000)).Image();
  return image;
}

// What one reader sees of `path`: the file object's result and flag, the
// stream's result, flag and Record, and the facade's answer.
std::vector<int> ReadAsReader(const std::string& path) {
  VEKMMediaWavFile wav;
  const int opened = wav.Open(path.c_str());
  const int flag = wav.readOnly;
  const char byte = 0;
  const int written = wav.Write(&byte, 1);
  wav.Close();
  VEKMMediaAudioStream stream;
  const int streamOpened = stream.Open(VEKString(path));
  const int streamFlag = stream.IsReadOnly();
  const int recorded = stream.Record();
  stream.Close();
  const int playable = VEKAudio::IsPlayableFile(VEKUnicodeString(path));
  return {opened, flag, written, streamOpened, streamFlag, recorded, playable};
}
const std::vector<int> kReadOnlyReader = {0, 1, -1, 0, 1, 16, 1};

// Runs `body` in a child process with the identity of an ordinary user and
// returns what it gives. Forked before anything is open here.
std::vector<int> AsNobody(const std::function<std::vector<int>()>& body) {
  int out[2];
  if (pipe(out) != 0) return {-100};
  const pid_t pid = fork();
  if (pid < 0) return {-101};
  if (pid == 0) {
    close(out[0]);
    alarm(20);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(90);
    const std::vector<int> r = body();
    const ssize_t n = static_cast<ssize_t>(r.size() * sizeof(int));
    _exit(write(out[1], r.data(), r.size() * sizeof(int)) == n ? 0 : 91);
  }
  close(out[1]);
  std::vector<int> r;
  int v;
  while (read(out[0], &v, sizeof v) == sizeof v) r.push_back(v);
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return {-102, status};
  return r;
}

class ReadOnlyAccess : public TempDirTest {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }
  std::string mounted_;
};

TEST_F(ReadOnlyAccess, AnotherUsersReadableFilePlaysReadOnly) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a file of another user";
  // The folder lets every user in; the file is root's, mode 0644: readable
  // by all, writable by its owner only, so it carries no read-only
  // attribute.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string path = Path("root-owned.wav");
  WriteFile(path, Image());
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(AsNobody([&] { return ReadAsReader(path); }), kReadOnlyReader);
  // Unreadable for that user: still the open failure.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(AsNobody([&] {
              VEKMMediaWavFile wav;
              return std::vector<int>{wav.Open(path.c_str())};
            }),
            std::vector<int>{2});
  EXPECT_EQ(ReadFile(path), Image());
}

TEST_F(ReadOnlyAccess, FileOnAReadOnlyFileSystemPlaysReadOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  const std::string mountPoint = Path("ro");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount("vekwav", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << strerror(errno);
  mounted_ = mountPoint;
  const std::string path = mountPoint + "/on-ro.wav";
  WriteFile(path, Image());
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                  nullptr),
            0)
      << strerror(errno);
  // The file system refuses writing to root as well.
  EXPECT_EQ(ReadAsReader(path), kReadOnlyReader);
  EXPECT_EQ(ReadFile(path), Image());
}

TEST_F(ReadOnlyAccess, FileHeldByAnotherStreamPlaysReadOnlyAndTakesNoWriter) {
  const std::string path = Path("held.wav");
  WriteFile(path, Image());
  VEKMMediaAudioStream holder;
  ASSERT_EQ(holder.Open(VEKString(path)), 0);
  ASSERT_EQ(holder.IsReadOnly(), 0);
  EXPECT_EQ(ReadAsReader(path), kReadOnlyReader);

  // Two readers at once beside the holder, and one read to the end.
  VEKMMediaWavFile first, second;
  ASSERT_EQ(first.Open(path.c_str()), 0);
  ASSERT_EQ(second.Open(path.c_str()), 0);
  EXPECT_EQ(first.readOnly, 1);
  EXPECT_EQ(second.readOnly, 1);
  Bytes data(4000);
  EXPECT_EQ(second.Read(reinterpret_cast<char*>(data.data()), 5000), 4000);
  EXPECT_EQ(data, Pattern(4000));
  // Nothing records into the file while others read it: neither a new
  // recording over it nor the holder that may write it.
  VEKMMediaAudioStream recorder;
  EXPECT_EQ(recorder.Create(VEKString(path), 8000, 16, 1), 3);
  EXPECT_EQ(holder.Record(), 15);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(holder.IsRecording(), 0);
  // The holder keeps its file, where it was.
  EXPECT_EQ(holder.GetFrameLength(), 2000u);
  first.Close();
  second.Close();
  holder.Close();
  EXPECT_EQ(ReadFile(path), Image());

  // Alone again, the writer may write; so may one that saw no reader.
  VEKMMediaWavFile writer;
  ASSERT_EQ(writer.Open(path.c_str()), 0);
  ASSERT_EQ(writer.Seek(4000), 0);
  ASSERT_EQ(first.Open(path.c_str()), 0);
  EXPECT_EQ(writer.ClaimForWriting(), 15);
  first.Close();
  EXPECT_EQ(writer.ClaimForWriting(), 0);
  const char more[2] = {7, 8};
  EXPECT_EQ(writer.Write(more, 2), 2);
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_EQ(ReadFile(path).size(), Image().size() + 2);
  WriteFile(path, Image());

  // A file that only readers hold takes a read-only stream too, and no one
  // that writes.
  ASSERT_EQ(first.Open(path.c_str()), 0);
  ASSERT_EQ(first.readOnly, 0);
  first.Close();
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(first.Open(path.c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(ReadAsReader(path), kReadOnlyReader);
  first.Close();
}

}  // namespace
