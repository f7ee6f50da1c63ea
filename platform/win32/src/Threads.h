// Thread objects made by CreateThread.
#pragma once

namespace vekwin32 {

// Threads whose thread function has not yet returned.
unsigned RunningThreadCount();

}  // namespace vekwin32
