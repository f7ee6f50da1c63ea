// Seams between the toolkit's source files. Internal to the framework.
#pragma once

#include <atomic>

class VEKCommand;
class VEKDialog;

namespace vektoolkit {

// Nesting depth of SendNotification calls in progress (main thread).
std::atomic<int>& DeliveryDepth();

// Main loop side of delayed destruction.
void ScheduleDestruction(VEKCommand* command);
void CancelDestruction(VEKCommand* command);
// A command is going away: the queue forgets it as a destination.
void ForgetDestination(VEKCommand* command);
// Wake the main loop (condition variable and the host's hook).
void WakeMainLoop();

// Dialog model bookkeeping.
void WindowCreated(VEKDialog* window);
void WindowDestroyed(VEKDialog* window);
void WindowChanged(VEKDialog* window, const char* property);

}  // namespace vektoolkit
