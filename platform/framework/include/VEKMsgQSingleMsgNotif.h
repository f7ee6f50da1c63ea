/// @file
/// The notification in which the main-thread queue delivers one thread
/// message.
#pragma once

#include "VEKNotification.h"
#include "VEKThrMessage.h"

/// The notification in which the main-thread queue delivers one thread
/// message. It lives for the duration of one delivery; copy the handle to
/// keep the message longer.
class VEKMsgQSingleMsgNotif : public VEKNotification {
 public:
  /// A notification carrying its own reference to `message`.
  explicit VEKMsgQSingleMsgNotif(const VEKThrMessage_var& message);
  ~VEKMsgQSingleMsgNotif() override;

  /// "VEKMsgQSingleMsgNotif"; one constant, the same pointer on every call.
  static const char* ClassName();
  const char* GetClassName() const override;
  int IsAKindOf(const char* name) const override;

  /// The carried handle (may be empty when built so).
  const VEKThrMessage_var& GetMessage() const;

 private:
  VEKThrMessage_var message_;
};
