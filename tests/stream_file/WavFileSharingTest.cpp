// The sharing rule between processes: an open file may be read by others
// but not opened for writing by them; they get it read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

class WavFileSharing : public TempDirTest {
 protected:
  // Forks before anything is opened here, so the child shares no handle or
  // table with the parent; the child opens `path` once the parent says so
  // and exits with the result times 2 plus its read-only flag.
  int OpenInChildWhileHeld(const std::string& path, VEKMMediaWavFile& holder) {
    int go[2];
    if (pipe(go) != 0) return -100;
    const pid_t pid = fork();
    if (pid < 0) return -101;
    if (pid == 0) {
      close(go[1]);
      alarm(10);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(100);
      VEKMMediaWavFile wav;
      const VEKAudioResult r = wav.Open(path.c_str());
      const int readOnly = wav.readOnly;
      wav.Close();
      _exit(r * 2 + readOnly);
    }
    close(go[0]);
    const VEKAudioResult held = holder.Open(path.c_str());
    EXPECT_EQ(held, 0);
    const char c = 1;
    EXPECT_EQ(write(go[1], &c, 1), 1);
    close(go[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -102;
    return WEXITSTATUS(status);
  }
};

TEST_F(WavFileSharing, SecondOpenInAnotherProcessIsReadOnly) {
  const std::string path = Path("held.wav");
  const Bytes image = Riff().Pcm16().Chunk("data", Pattern(100)).Image();
  WriteFile(path, image);
  VEKMMediaWavFile holder;
  EXPECT_EQ(OpenInChildWhileHeld(path, holder), 0 * 2 + 1);
  EXPECT_EQ(holder.readOnly, 0);
  EXPECT_EQ(holder.Close(), 0);
  // Released: a writable open succeeds again.
  VEKMMediaWavFile again;
  EXPECT_EQ(again.Open(path.c_str()), 0);
  EXPECT_EQ(again.readOnly, 0);
  EXPECT_EQ(ReadFile(path), image);
}

TEST_F(WavFileSharing, ReadOnlyFileOpensInSeveralProcesses) {
  const std::string path = Path("shared.wav");
  WriteFile(path, Riff().Pcm16().Chunk("data", Pattern(100)).Image());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  VEKMMediaWavFile holder;
  EXPECT_EQ(OpenInChildWhileHeld(path, holder), 0 * 2 + 1);
  EXPECT_EQ(holder.readOnly, 1);
}

}  // namespace
