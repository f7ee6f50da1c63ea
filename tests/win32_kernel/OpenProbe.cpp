// Tries one open in a separate process and reports through the exit status:
// 0 opened, 1 refused with a sharing violation, 2 other failure, 3 usage.
// With a hold time in milliseconds it keeps the handle that long, printing
// "open" once it has it.
//   win32_kernel_open_probe <mmio|file> <path> <flags|access:share> [hold-ms]
// The race form lines many probes up on one start signal: it prints
// "ready", reads a start time (CLOCK_MONOTONIC nanoseconds, 8 bytes) from
// stdin, spins until then and opens, prints "open", "refused" or
// "failed", and keeps the handle until descriptor 3 reaches its end. With
// "delete" for flags it deletes the file instead and prints "deleted",
// "refused" or "failed".
//   win32_kernel_open_probe race <path> <flags|delete>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VEKWin32.h"
#include "WidePath.h"

static void Announce(unsigned long hold) {
  if (hold == 0) return;
  std::printf("open\n");
  std::fflush(stdout);
}

static int Race(std::u16string& path, const char* what) {
  std::printf("ready\n");
  std::fflush(stdout);
  std::int64_t start = 0;
  if (read(0, &start, sizeof start) != sizeof start) return 3;
  // Spinning rather than sleeping puts the racing opens within microseconds.
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1000000000ll + now.tv_nsec >= start) break;
  }
  HMMIO h = nullptr;
  if (std::strcmp(what, "delete") == 0) {
    const bool deleted = DeleteFileW(path.c_str());
    std::printf("%s\n", deleted                                     ? "deleted"
                        : GetLastError() == ERROR_SHARING_VIOLATION ? "refused"
                                                                    : "failed");
  } else {
    MMIOINFO info = {};
    h = mmioOpenW(path.data(), &info,
                  static_cast<DWORD>(std::strtoul(what, nullptr, 0)));
    std::printf("%s\n", h ? "open"
                        : info.wErrorRet == MMIOERR_SHARINGVIOLATION
                            ? "refused"
                            : "failed");
  }
  std::fflush(stdout);
  char byte;
  while (read(3, &byte, 1) > 0) {
  }
  if (h) mmioClose(h, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 3;
  std::u16string path = vekwin32::NativeToWide(argv[2]);
  if (std::strcmp(argv[1], "race") == 0) return Race(path, argv[3]);
  const unsigned long hold = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  if (std::strcmp(argv[1], "mmio") == 0) {
    MMIOINFO info = {};
    HMMIO h = mmioOpenW(path.data(), &info,
                        static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)));
    if (!h) return info.wErrorRet == MMIOERR_SHARINGVIOLATION ? 1 : 2;
    Announce(hold);
    Sleep(static_cast<DWORD>(hold));
    mmioClose(h, 0);
    return 0;
  }
  DWORD access = 0, share = 0;
  if (std::sscanf(argv[3], "%x:%x", &access, &share) != 2) return 3;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2;
  Announce(hold);
  Sleep(static_cast<DWORD>(hold));
  CloseHandle(h);
  return 0;
}
