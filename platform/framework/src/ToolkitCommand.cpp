/*
 * Implements the toolkit's object allocation, its notification name matching and the command tree
 * that delivers notifications. Commands own their children and hold subscriptions keyed either by
 * a notification instance or by a class name. A sent notification climbs from the receiver through
 * its parents until one command has a matching subscription. Callbacks may remove subscriptions or
 * destroy commands, so delivery works on a shared snapshot and checks alive and active flags
 * between calls. A registry of live commands lets a dying sender be purged from the others'
 * subscriptions.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ToolkitInternal.h"
#include "VEKBaseUnknown.h"
#include "VEKCommand.h"
#include "VEKNotification.h"

// ---------------------------------------------------------------- allocator

namespace {

// Pending simulated failures: the next skip allocations succeed, then fail of them return null.
// Both counters are guarded by the mutex.
struct AllocationHook {
  std::mutex mutex;
  int skip = 0;
  int fail = 0;
};

// Constant-initialised, so no code runs at load time.
std::atomic<bool> g_hookArmed{false};
// Counts every attempt, including those made to fail, and is never decreased by a delete.
std::atomic<long> g_allocations{0};

AllocationHook& Hook() {
  static AllocationHook hook;
  return hook;
}

// True when this allocation must fail.
bool ConsumeFailure() {
  // The unarmed case costs one atomic load and no lock. Another thread may use up the last failure
  // between this load and the lock, so the counters are checked again below.
  if (!g_hookArmed.load(std::memory_order_acquire)) return false;
  AllocationHook& hook = Hook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  if (hook.skip > 0) {
    --hook.skip;
    return false;
  }
  if (hook.fail > 0) {
    --hook.fail;
    // Disarmed under the lock, as arming is, so the flag cannot end up disagreeing with the
    // counter. After a setting of skip 2 and count 1, two allocations succeed, the third fails and
    // the hook is off again.
    if (hook.fail == 0) g_hookArmed.store(false, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace

VEKBaseUnknown::~VEKBaseUnknown() = default;

// Being noexcept, this may report failure by returning null: the new expression then yields null
// without running the constructor, so callers must test the result.
void* VEKBaseUnknown::operator new(std::size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (ConsumeFailure()) return nullptr;
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  return std::malloc(size == 0 ? 1 : size);
}

void VEKBaseUnknown::operator delete(void* memory) noexcept {
  std::free(memory);
}

// Replaces any earlier setting rather than adding to it. Negative values count as zero, and a
// count of zero disarms the hook whatever skip is.
void VEKBaseUnknown::SetAllocationFailures(int skip, int count) {
  AllocationHook& hook = Hook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  hook.skip = skip > 0 ? skip : 0;
  hook.fail = count > 0 ? count : 0;
  g_hookArmed.store(hook.fail > 0, std::memory_order_release);
}

void VEKBaseUnknown::FailNextAllocations(int count) {
  SetAllocationFailures(0, count);
}

int VEKBaseUnknown::GetPendingAllocationFailures() {
  AllocationHook& hook = Hook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  // Skipped allocations still to come are not included.
  return hook.fail;
}

long VEKBaseUnknown::GetAllocationCount() {
  return g_allocations.load(std::memory_order_relaxed);
}

// ------------------------------------------------------------ notifications

VEKNotification::VEKNotification() = default;
VEKNotification::~VEKNotification() = default;

const char* VEKNotification::ClassName() { return "VEKNotification"; }
const char* VEKNotification::GetClassName() const { return ClassName(); }
int VEKNotification::IsAKindOf(const char* name) const {
  return NameMatches(name, ClassName());
}

// A match is reported as -1, not 1, so callers must compare with zero. A null on either side never
// matches.
int VEKNotification::NameMatches(const char* name, const char* own) {
  return (name != nullptr && own != nullptr && std::strcmp(name, own) == 0) ? -1
                                                                            : 0;
}

// ----------------------------------------------------------------- commands

struct VEKCommand::Subscription {
  // Compared by address only and never dereferenced. Null stands for any sender, but only with a
  // class-name key.
  VEKCommand* sender;
  VEKNotification* notification;  // instance key; null for a class-name key
  std::string className;          // class-name key; empty for an instance key
  bool byName;
  VEKCommandMethod method;
  void* data;
  // Cleared on removal and never set again; a delivery holding this entry in its snapshot then
  // skips it.
  bool active;

  bool Matches(VEKCommand* from, VEKNotification* what) const {
    if (!active) return false;
    if (!byName) return sender == from && notification == what;
    return (sender == nullptr || sender == from) &&
           what->IsAKindOf(className.c_str()) != 0;
  }
};

// Lets the free helpers below reach the private lists.
struct VEKCommandAccess {
  static std::vector<std::shared_ptr<VEKCommand::Subscription>>& Subscriptions(
      VEKCommand* c) {
    return c->subscriptions_;
  }
  // Marks first and erases in a second pass, because delivery snapshots share these entries and
  // must see the flag after the list has dropped them. Returns how many entries matched.
  template <class Pred>
  static int RemoveWhere(
      std::vector<std::shared_ptr<VEKCommand::Subscription>>& list, Pred pred) {
    int removed = 0;
    for (auto& s : list) {
      if (s->active && pred(*s)) {
        // A delivery in progress holds its own copy and sees the flag.
        s->active = false;
        ++removed;
      }
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const auto& s) { return !s->active; }),
               list.end());
    return removed;
  }
};

namespace {

// Every live command, so that a dying sender can be purged from all keys.
struct CommandRegistry {
  std::mutex mutex;
  std::unordered_set<VEKCommand*> live;
};

// Never torn down: commands may still die during static destruction.
CommandRegistry& Registry() {
  static CommandRegistry* registry = new CommandRegistry;
  return *registry;
}

std::atomic<int> g_depth{0};

// Keeps the depth balanced on every exit from SendNotification, including an exception thrown by a
// callback.
struct DepthGuard {
  DepthGuard() { g_depth.fetch_add(1); }
  ~DepthGuard() { g_depth.fetch_sub(1); }
};

}  // namespace

std::atomic<int>& vektoolkit::DeliveryDepth() { return g_depth; }

// A command given a parent is deleted by that parent's destructor, so it must come from new unless
// it is destroyed before the parent.
VEKCommand::VEKCommand(VEKCommand* parent)
    : parent_(parent),
      alive_(std::make_shared<bool>(true)),
      destructionRequested_(false) {
  if (parent_ != nullptr) parent_->children_.push_back(this);
  CommandRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.live.insert(this);
}

VEKCommand::~VEKCommand() {
  *alive_ = false;
  // Withdraws the pending request, since the scheduled pointer would otherwise outlive the
  // command.
  if (destructionRequested_) vektoolkit::CancelDestruction(this);
  // Last created first, so later siblings that may refer to earlier ones go
  // before them.
  while (!children_.empty()) delete children_.back();
  // This unlinking also drives the loop above when a parent dies: each deleted child removes
  // itself from children_, so the loop reaches an empty list.
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this),
                   siblings.end());
    parent_ = nullptr;
  }
  // Deliveries further up the stack may still hold these entries, so they are switched off as well
  // as destroyed with the list.
  for (auto& s : subscriptions_) s->active = false;
  {
    // Taken only after the children are gone: their destructors lock the same mutex, which is not
    // recursive.
    CommandRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.live.erase(this);
    for (VEKCommand* other : registry.live) {
      for (auto& s : VEKCommandAccess::Subscriptions(other)) {
        // A later command could be allocated at this same address, and a leftover entry would then
        // match the wrong sender.
        if (s->sender == this) s->active = false;
      }
      auto& list = VEKCommandAccess::Subscriptions(other);
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const auto& s) { return !s->active; }),
                 list.end());
    }
  }
  vektoolkit::ForgetDestination(this);
}

VEKCommand* VEKCommand::GetParent() const { return parent_; }
const std::vector<VEKCommand*>& VEKCommand::GetChildren() const {
  return children_;
}

// Keyed by the address of the notification, with sender compared exactly. Registering the same
// sender, notification, method and data twice has no effect, so one send cannot call it twice; a
// different method or data makes a separate entry.
void VEKCommand::AddAnalyseNotificationCB(VEKCommand* sender,
                                          VEKNotification* notification,
                                          VEKCommandMethod method, void* data) {
  if (notification == nullptr || method == nullptr) return;
  for (const auto& s : subscriptions_) {
    if (!s->byName && s->sender == sender && s->notification == notification &&
        s->method == method && s->data == data)
      return;
  }
  subscriptions_.push_back(std::make_shared<Subscription>(Subscription{
      sender, notification, std::string(), false, method, data, true}));
}

// Keyed by a copy of the class name, so the caller's string need not stay valid. A null sender
// subscribes to that class of notification from any command. Duplicates are ignored as in the
// instance form.
void VEKCommand::AddAnalyseNotificationCB(VEKCommand* sender,
                                          const char* notificationClassName,
                                          VEKCommandMethod method, void* data) {
  if (notificationClassName == nullptr || *notificationClassName == '\0' ||
      method == nullptr)
    return;
  for (const auto& s : subscriptions_) {
    if (s->byName && s->sender == sender &&
        s->className == notificationClassName && s->method == method &&
        s->data == data)
      return;
  }
  subscriptions_.push_back(std::make_shared<Subscription>(
      Subscription{sender, nullptr, std::string(notificationClassName), true,
                   method, data, true}));
}

// The method is not part of the key: two methods registered with the same sender, notification and
// data are both removed, and the result is 2.
int VEKCommand::RemoveAnalyseNotificationCB(VEKCommand* sender,
                                            VEKNotification* notification,
                                            void* data) {
  return VEKCommandAccess::RemoveWhere(
      subscriptions_, [&](const Subscription& s) {
        return !s.byName && s.sender == sender &&
               s.notification == notification && s.data == data;
      });
}

int VEKCommand::RemoveAnalyseNotificationCB(VEKCommand* sender,
                                            const char* notificationClassName,
                                            void* data) {
  // A null sender is no wildcard here: it removes only entries that were registered with a null
  // sender.
  if (notificationClassName == nullptr) return 0;
  return VEKCommandAccess::RemoveWhere(
      subscriptions_, [&](const Subscription& s) {
        return s.byName && s.sender == sender &&
               s.className == notificationClassName && s.data == data;
      });
}

int VEKCommand::GetSubscriptionCount() const {
  return static_cast<int>(subscriptions_.size());
}

// Returns the number of callbacks run, in order of registration. The nearest command with a match
// consumes the notification: if both the receiver's parent and grandparent subscribe, only the
// parent is called.
int VEKCommand::SendNotification(VEKCommand* receiver,
                                 VEKNotification* notification) {
  if (receiver == nullptr || notification == nullptr) return 0;
  DepthGuard depth;
  // A callback may delete this command, after which its members cannot be read. The local copies
  // of the flag and the pointer remain usable.
  std::shared_ptr<bool> senderAlive = alive_;
  VEKCommand* const sender = this;
  int called = 0;
  for (VEKCommand* at = receiver; at != nullptr; at = at->parent_) {
    // A snapshot, because callbacks may add or remove subscriptions and so invalidate iterators
    // into the list. Entries added during the round wait for the next send.
    std::vector<std::shared_ptr<Subscription>> matching;
    for (const auto& s : at->subscriptions_) {
      if (s->Matches(sender, notification)) matching.push_back(s);
    }
    if (matching.empty()) continue;
    // Must be copied before the first callback, which may delete the receiver.
    std::shared_ptr<bool> receiverAlive = at->alive_;
    for (const auto& s : matching) {
      // The notification belongs to the sender: once either is gone there is
      // nothing left to deliver safely.
      if (!*receiverAlive || !*senderAlive) break;
      // An earlier callback of this round may have removed the entry.
      if (!s->active) continue;
      (at->*(s->method))(sender, notification, s->data);
      ++called;
    }
    // Stopping here also keeps the loop from reading the parent of a command that a callback has
    // deleted.
    break;
  }
  return called;
}

// Repeated requests schedule the command once. The flag also tells the destructor that there is
// something to cancel if the command is deleted earlier.
void VEKCommand::RequestDelayedDestruction() {
  if (destructionRequested_) return;
  destructionRequested_ = true;
  vektoolkit::ScheduleDestruction(this);
}

bool VEKCommand::IsDestructionRequested() const {
  return destructionRequested_;
}
