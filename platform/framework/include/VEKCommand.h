/// @file
/// Commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VEKBaseUnknown.h"

class VEKCommand;
class VEKNotification;

/// A subscribed member: (sender, notification, data).
typedef void (VEKCommand::*VEKCommandMethod)(VEKCommand* sender,
                                             VEKNotification* notification,
                                             void* data);

/// Turns a member of a class derived from VEKCommand into a VEKCommandMethod:
///   AddAnalyseNotificationCB(button, button->GetPushBActivateNotification(),
///                            VEKCommandMethodCast(&MyDialog::cb_Play),
///                            nullptr);
#define VEKCommandMethodCast(member) static_cast<VEKCommandMethod>(member)

/// Commands: the nodes of the framework's command tree, and the subscription
/// and routing of notifications between them.
///
/// Tree: a command may have a parent; it is a child of that parent from its
/// construction on and is destroyed with it (a parent deletes its remaining
/// children, last created first, when it is destroyed). Deleting a child
/// directly detaches it from its parent first.
///
/// Subscriptions are held by the subscriber (the command on which
/// AddAnalyseNotificationCB is called) and call one of its own members:
///   - by sender and notification instance: matches when exactly that sender
///     sends exactly that notification object;
///   - by notification class name: matches a notification that IsAKindOf the
///     name, from the given sender, or from any sender when the sender is null.
/// SendNotification(receiver, notification), called on the sending command,
/// runs every matching subscription of `receiver`, in subscription order; when
/// none matches there, it tries the receiver's parent, and so on up the tree.
///
/// Safety during delivery: a subscription removed by a callback (its own or
/// any other) is not called afterwards; a receiver deleted by a callback stops
/// the delivery there. Deleting a command also forgets every subscription
/// that names it as sender, so a later object at the same address never
/// matches a stale subscription. RequestDelayedDestruction() defers the delete
/// to the main loop, after the notification in progress has returned.
///
/// Threads: main thread only (construction, subscription, sending, deletion).
class VEKCommand : public VEKBaseUnknown {
 public:
  /// A command, a child of `parent` from now on when that is not null.
  explicit VEKCommand(VEKCommand* parent = nullptr);
  ~VEKCommand() override;

  /// The parent; null for a root.
  VEKCommand* GetParent() const;
  /// Children in creation order.
  const std::vector<VEKCommand*>& GetChildren() const;

  /// @name Subscribing
  ///@{

  /// Subscribe `method` of this command, by sender and notification instance or
  /// by notification class name (see above). A second identical subscription
  /// (same keys, method and data) is not added twice.
  void AddAnalyseNotificationCB(VEKCommand* sender,
                                VEKNotification* notification,
                                VEKCommandMethod method, void* data);
  void AddAnalyseNotificationCB(VEKCommand* sender,
                                const char* notificationClassName,
                                VEKCommandMethod method, void* data);
  ///@}
  /// @name Unsubscribing
  ///@{

  /// Remove the subscriptions with these keys and this data (any method).
  /// Returns how many were removed.
  int RemoveAnalyseNotificationCB(VEKCommand* sender,
                                  VEKNotification* notification, void* data);
  int RemoveAnalyseNotificationCB(VEKCommand* sender,
                                  const char* notificationClassName,
                                  void* data);
  ///@}
  /// Number of subscriptions this command holds.
  int GetSubscriptionCount() const;

  /// Send `notification` with this command as sender to `receiver` (see the
  /// routing above). Returns the number of callbacks run; 0 when nothing
  /// matched anywhere up the tree, or when an argument is null.
  int SendNotification(VEKCommand* receiver, VEKNotification* notification);

  /// Ask the main loop to delete this command after the notification in
  /// progress returns (at the next VEKMainLoop::ProcessPending outside any
  /// delivery). Asking twice deletes once; deleting the command directly
  /// cancels the request.
  void RequestDelayedDestruction();
  /// True once RequestDelayedDestruction was called and the delete is still
  /// to come.
  bool IsDestructionRequested() const;

 private:
  struct Subscription;
  friend struct VEKCommandAccess;

  VEKCommand* parent_;
  std::vector<VEKCommand*> children_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  /// Shared with deliveries in progress so that they notice a deletion.
  std::shared_ptr<bool> alive_;
  bool destructionRequested_;
};
