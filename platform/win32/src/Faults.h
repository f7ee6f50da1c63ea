// Internal side of the fault-injection test interface.
#pragma once

#include "vekwin32/FaultInjection.h"

namespace vekwin32 {

// Counts one call of that kind; true when it is to fail.
bool ShouldFail(testing::FileFault kind);

}  // namespace vekwin32
