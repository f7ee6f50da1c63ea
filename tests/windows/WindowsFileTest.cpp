// The file cases that the Linux suite runs in child processes, here in one
// process: on Windows a share mode binds every other open, the opener's own
// included.
#include <gtest/gtest.h>

#include <string>

#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"

using namespace wavtest;

namespace {

class WindowsWavFile : public TempDirTest {};

TEST_F(WindowsWavFile, MissingFileAndDirectoryNamedLikeAWavFileGiveCode2) {
  ASSERT_EQ(mkdir(Path("dir.wav").c_str(), 0700), 0);
  for (const char* name : {"missing.wav", "dir.wav"}) {
    SCOPED_TRACE(name);
    VEKMMediaWavFile wav;
    EXPECT_EQ(wav.Open(Path(name).c_str()), 2);
    EXPECT_EQ(wav.mmioHandle, nullptr);
  }
}

TEST_F(WindowsWavFile, SecondOpenIsReadOnlyWhileTheFirstIsHeld) {
  const std::string path = Path("held.wav");
  const Bytes image = Riff().Pcm16().Chunk("data", Pattern(100)).Image();
  WriteFile(path, image);
  VEKMMediaWavFile holder;
  ASSERT_EQ(holder.Open(path.c_str()), 0);
  VEKMMediaWavFile second;
  EXPECT_EQ(second.Open(path.c_str()), 0);
  EXPECT_EQ(second.readOnly, 1);
  // The holder may not write while another reads.
  EXPECT_EQ(holder.ClaimForWriting(), 15);
  EXPECT_EQ(second.Close(), 0);
  EXPECT_EQ(holder.ClaimForWriting(), 0);
  EXPECT_EQ(holder.dataSize, 100u);
  EXPECT_EQ(holder.Close(), 0);
  VEKMMediaWavFile again;
  EXPECT_EQ(again.Open(path.c_str()), 0);
  EXPECT_EQ(again.Close(), 0);
  EXPECT_EQ(ReadFile(path), image);
}

TEST_F(WindowsWavFile, ReadOnlyFileOpensTwiceForReading) {
  const std::string path = Path("shared.wav");
  WriteFile(path, Riff().Pcm16().Chunk("data", Pattern(100)).Image());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  VEKMMediaWavFile first, second;
  ASSERT_EQ(first.Open(path.c_str()), 0);
  EXPECT_EQ(second.Open(path.c_str()), 0);
  EXPECT_EQ(first.readOnly, 1);
  EXPECT_EQ(second.readOnly, 1);
}

}  // namespace
