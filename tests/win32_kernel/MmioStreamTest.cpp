// The multimedia file service over a standard handle: a pipe read and
// written forward only, through a descriptor of the handle's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "VEKWin32.h"

namespace {

// `fd` replaced by one end of a pipe; the other end is `other`.
class PipedDescriptor {
 public:
  // The original descriptor is duplicated before dup2 overwrites it, so the destructor can put it
  // back. Closing the leftover copy of the pipe end leaves `fd` as the only descriptor for that
  // end in the test itself.
  explicit PipedDescriptor(int fd) : fd_(fd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(fd);
    const bool reading = fd == STDIN_FILENO;
    dup2(reading ? fds[0] : fds[1], fd);
    close(reading ? fds[0] : fds[1]);
    other = reading ? fds[1] : fds[0];
  }
  // The dup2 also closes the pipe end that sat at `fd_`. A negative `other` means the test has
  // already closed its end.
  ~PipedDescriptor() {
    dup2(saved_, fd_);
    close(saved_);
    if (other >= 0) close(other);
  }
  int other = -1;

 private:
  int fd_;
  int saved_;
};

// The handle travels in adwInfo[0], a 32-bit field, so it must fit in a DWORD. Clearing `info`
// first drops any error left by an earlier open.
HMMIO OpenStandard(DWORD which, DWORD flags, MMIOINFO* info) {
  *info = MMIOINFO{};
  info->adwInfo[0] =
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(GetStdHandle(which)));
  return mmioOpenW(nullptr, info, flags);
}

TEST(MmioStream, StandardHandlesFitInAWordAndOthersAreRefused) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  EXPECT_NE(in, INVALID_HANDLE_VALUE);
  EXPECT_NE(in, out);
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(out), 0xFFFFFFFFu);
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  MMIOINFO info{};
  info.adwInfo[0] = 0x1234;  // no standard handle
  EXPECT_EQ(mmioOpenW(nullptr, &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALPARAM);
  EXPECT_EQ(OpenStandard(STD_INPUT_HANDLE, MMIO_READWRITE, &info), nullptr);
}

TEST(MmioStream, ReadsForwardSkipsAheadAndNeverSeeksBack) {
  PipedDescriptor input(STDIN_FILENO);
  const std::string text = "0123456789abcdefghij";
  ASSERT_EQ(write(input.other, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // With the only write end closed, a reader gets end of file after the 20 bytes instead of
  // blocking. The -1 keeps the destructor from closing the same number twice.
  close(input.other);
  input.other = -1;
  MMIOINFO info;
  HMMIO h = OpenStandard(STD_INPUT_HANDLE, MMIO_READ | MMIO_ALLOCBUF, &info);
  ASSERT_NE(h, nullptr);
  char got[8] = {};
  ASSERT_EQ(mmioRead(h, got, 5), 5);
  EXPECT_EQ(std::string(got, 5), "01234");
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 5);
  // Going from 5 to 12 consumes the seven bytes "56789ab", so the next read starts at 'c'.
  EXPECT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
  ASSERT_EQ(mmioRead(h, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "cde");
  EXPECT_EQ(mmioSeek(h, 0, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), -1);
  EXPECT_EQ(mmioWrite(h, "x", 1), -1);
  // Fifteen of the 20 bytes are used up, which leaves "fghij".
  EXPECT_EQ(mmioRead(h, got, 8), 5);  // the rest, then the end
  EXPECT_EQ(mmioRead(h, got, 8), 0);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  // The handle's own descriptor went; standard input stays open.
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
}

TEST(MmioStream, WritesInOrderAndRefusesToGoBack) {
  PipedDescriptor output(STDOUT_FILENO);
  MMIOINFO info;
  HMMIO h = OpenStandard(STD_OUTPUT_HANDLE, MMIO_WRITE | MMIO_ALLOCBUF, &info);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioWrite(h, "header", 6), 6);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 6);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 10, SEEK_SET), -1);  // no gap in a pipe
  EXPECT_EQ(mmioWrite(h, "+data", 5), 5);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  char got[32] = {};
  // Read after the close, so buffered bytes have reached the pipe: 6 + 5 = 11. The refused seeks
  // between the writes must have added nothing.
  EXPECT_EQ(read(output.other, got, sizeof got), 11);
  EXPECT_EQ(std::string(got, 11), "header+data");
}

}  // namespace
