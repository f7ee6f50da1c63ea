/// @file
/// A party on the process's main-thread message queue.
#pragma once

#include "VEKThrMessageQueue.h"

/// A party on the process's main-thread message queue (see
/// VEKThrMessageQueue.h for its life).
///
/// Delivery: VEKMainLoop::ProcessPending() (main thread) takes the waiting
/// messages in posting order (one order for the whole process: messages of
/// different threads interleave as their posts did) and delivers each once:
/// the message's Process() hook runs, then, unless it handled itself, a
/// VEKMsgQSingleMsgNotif carrying the message handle is sent, with the party
/// that posted as sender, to the destination command: the command of the most
/// recently set, still-attached party. A message for which no destination
/// exists is dropped. After delivery the queue drops its reference.
///
/// Thread contract: Post from any thread; everything else on the main thread.
class VEKMainThreadMessageQueue : public VEKThrMessageQueue {
 public:
  /// @name The party's life
  ///@{

  /// Open, enable, close the party and set its destination command, as
  /// VEKThrMessageQueue describes. Main thread.
  int Initialize() override;
  int Enable(int maxPending) override;
  int Close() override;
  void SetDestinationCommand(VEKCommand* command) override;
  ///@}
  int Post(const VEKThrMessage_var& message) override;

  VEKCommand* GetDestinationCommand() const;  ///< this party's own
  /// True once Close was called.
  bool IsClosed() const;
  /// Messages of this party waiting for delivery.
  int GetPendingCount() const;

 private:
  friend struct VEKMainQueueCore;
  friend class VEKThrMessageQueue;
  VEKMainThreadMessageQueue();
  ~VEKMainThreadMessageQueue() override;

  /// Guarded by the core's mutex.
  bool initialized_;
  bool enabled_;
  bool closed_;
  int maxPending_;
  int pending_;
  VEKCommand* destination_;
};
