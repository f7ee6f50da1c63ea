// The stand-in's test interface on Windows: the leak counts come from the
// process itself; failures cannot be injected into the system's services,
// so the cases that inject are left out of the Windows run.
#include <gtest/gtest.h>

#include "VEKWin32.h"
#include "vekwin32/FaultInjection.h"

namespace vekwin32::testing {

void InjectFault(FileFault, unsigned, unsigned) {
  ADD_FAILURE() << "fault injection needs the Linux stand-in";
}

void ClearFaults() {}

unsigned LiveHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

unsigned LiveThreadCount() {
  ADD_FAILURE() << "thread counts need the Linux stand-in";
  return 0;
}

}  // namespace vekwin32::testing
