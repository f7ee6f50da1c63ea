// The stand-in's test interface on Windows: the leak counts come from the
// process itself; failures cannot be injected into the system's services,
// so the cases that inject are left out of the Windows run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "VEKWin32.h"
#include "vekwin32/FaultInjection.h"

// After the system header that VEKWin32.h includes.
#include <tlhelp32.h>

namespace vekwin32::testing {

// A case that injects cannot go on against the system (what should fail
// does not, and the case may then hang or crash): it ends the program.
void InjectFault(FileFault, unsigned, unsigned) {
  std::fprintf(stderr, "fault injection needs the Linux stand-in\n");
  std::fflush(stderr);
  std::_Exit(1);
}

void ClearFaults() {}

unsigned LiveHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

namespace {

// Where a thread began, as the system records it; null when not known.
void* StartAddressOf(DWORD threadId) {
  using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int kWin32StartAddress = 9;
  void* start = nullptr;
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return nullptr;
  if (query == nullptr ||
      query(thread, kWin32StartAddress, &start, sizeof start, nullptr) != 0)
    start = nullptr;
  CloseHandle(thread);
  return start;
}

// Threads that began in the program or in the threads library its
// std::thread uses: those the tests and the code under test started, not
// the system's own helpers.
unsigned ProgramThreadCount() {
  const HMODULE program = GetModuleHandleW(nullptr);
  const HMODULE threads = GetModuleHandleW(L"libwinpthread-1.dll");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  unsigned count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HMODULE module = nullptr;
    void* start = StartAddressOf(entry.th32ThreadID);
    if (start != nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(start), &module) &&
        (module == program || (threads != nullptr && module == threads)))
      ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// The main thread.
const unsigned baseThreads = ProgramThreadCount();

}  // namespace

// Threads started by the program that are still running (the system's own
// helper threads do not count).
unsigned LiveThreadCount() {
  const unsigned now = ProgramThreadCount();
  return now > baseThreads ? now - baseThreads : 0;
}

}  // namespace vekwin32::testing
