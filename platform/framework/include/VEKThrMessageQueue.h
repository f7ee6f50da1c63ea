/// @file
/// Thread message queues.
#pragma once

#include "VEKCommand.h"
#include "VEKThrMessage.h"

class VEKMainThreadMessageQueue;

/// Thread message queues: how a worker thread hands messages to the main
/// thread.
///
/// GetMainThreadMessageQueue() opens a new party on the process's single
/// main-thread queue (the queue itself is made on first use) and returns the
/// party's handle; it returns null when it cannot be made (allocation
/// failure). Every caller that attaches gets its own handle, so the closing
/// operation needs no argument. A handle stays a valid object for the life of
/// the process (closed handles are kept, never reused), so a worker that still
/// holds one after it was closed posts into nothing instead of into freed
/// memory.
///
/// Life of a party (all on the main thread except Post):
///   Initialize()          open the party (no effect once closed)
///   Enable(maxPending)    accept posts; maxPending > 0 caps the messages of
///                         this party waiting for delivery (Post beyond it is
///                         refused), 0 means no cap
///   SetDestinationCommand(command)
///                         this party's command becomes the destination of
///                         the queue (top of a stack of destinations)
///   Post(handle)          any thread
///   Close()               the party leaves: its command is taken off the
///                         stack (the previous still-attached party becomes
///                         the destination again), its messages that are
///                         still waiting are discarded, and later posts are
///                         refused
class VEKThrMessageQueue : public VEKCommand {
 public:
  /// Null when it cannot be made.
  static VEKMainThreadMessageQueue* GetMainThreadMessageQueue();

  /// @name The party's life
  ///@{

  /// Initialize, Enable(maxPending), Close and SetDestinationCommand: the
  /// steps of a party's life above. Main thread; the int results are 0 on
  /// success.
  virtual int Initialize() = 0;
  virtual int Enable(int maxPending) = 0;
  virtual int Close() = 0;
  virtual void SetDestinationCommand(VEKCommand* command) = 0;
  ///@}
  /// Returns 0 when queued, -1 when refused (empty handle, party not
  /// initialised and enabled, closed, or over its cap).
  virtual int Post(const VEKThrMessage_var& message) = 0;

 protected:
  VEKThrMessageQueue();
  ~VEKThrMessageQueue() override;
};
