// Tries one open in a separate process and reports through the exit status:
// 0 opened, 1 refused with a sharing violation, 2 other failure, 3 usage.
// With a hold time in milliseconds it keeps the handle that long, printing
// "open" once it has it.
//   win32_kernel_open_probe <mmio|file> <path> <flags|access:share> [hold-ms]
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

int main(int argc, char** argv) {
  if (argc < 4) return 3;
  std::u16string path = vekwin32::NativeToWide(argv[2]);
  const unsigned long hold = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  if (std::strcmp(argv[1], "mmio") == 0) {
    MMIOINFO info = {};
    HMMIO h = mmioOpenW(path.data(), &info, static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)));
    if (!h) return info.wErrorRet == MMIOERR_SHARINGVIOLATION ? 1 : 2;
    Announce(hold);
    Sleep(static_cast<DWORD>(hold));
    mmioClose(h, 0);
    return 0;
  }
  DWORD access = 0, share = 0;
  if (std::sscanf(argv[3], "%x:%x", &access, &share) != 2) return 3;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2;
  Announce(hold);
  Sleep(static_cast<DWORD>(hold));
  CloseHandle(h);
  return 0;
}
