/*
 * Tests how a notification travels through a tree of command objects, and how these may be removed
 * or destroyed while it does. A subscription combines a sender, or null for any, with a
 * notification object or class name, a callback and a data pointer. A send starts at the given
 * receiver and climbs from parent to parent until one has a match. Node writes its callbacks and
 * its own deletion to a shared log, which the tests compare with the expected order. The fixture
 * clears the log first and runs pending main loop work last, so that no delayed deletion reaches
 * the next test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VEKCommand.h"
#include "VEKMainLoop.h"
#include "VEKNotification.h"

namespace {

VEK_DECLARE_SIMPLE_NOTIFICATION(TkPingNotification);

// A derived notification: IsAKindOf must answer for the base name too.
class TkLoudPingNotification : public TkPingNotification {
 public:
  static const char* ClassName() { return "TkLoudPingNotification"; }
  const char* GetClassName() const override { return ClassName(); }
  int IsAKindOf(const char* name) const override {
    return NameMatches(name, ClassName()) ? -1
                                          : TkPingNotification::IsAKindOf(name);
  }
};

// Records every callback as "<node>:<callback>".
std::vector<std::string> g_log;

class Node : public VEKCommand {
 public:
  // A parent deletes its children, so the tests create child nodes with new and leave them to it,
  // while a node without a parent lives on the stack or is deleted explicitly.
  Node(const char* name, VEKCommand* parent = nullptr)
      : VEKCommand(parent), name_(name) {}
  // This body runs before the base class destructor, so a parent's entry comes before those of the
  // children deleted along with it.
  ~Node() override { g_log.push_back(name_ + ":deleted"); }

  // The data pointer is the one given when subscribing. Its text is appended to the entry, so
  // node:A1 and node:A2 tell two subscriptions with the same callback apart.
  void cb_A(VEKCommand*, VEKNotification*, void* data) {
    g_log.push_back(name_ + ":A" +
                    (data ? std::string(static_cast<const char*>(data)) : ""));
    // A copy: the callback may delete this node, and its member with it.
    auto hook = onA;
    if (hook) hook(this);
  }
  void cb_B(VEKCommand*, VEKNotification*, void*) {
    g_log.push_back(name_ + ":B");
  }

  // Lets a test run its own code in the middle of a delivery, for example to remove subscriptions
  // or delete the node.
  std::function<void(Node*)> onA;
  std::string name_;
};

// The cast gives the callbacks one common type, so they may only be subscribed on a receiver that
// really is a Node.
const VEKCommandMethod kA = VEKCommandMethodCast(&Node::cb_A);
const VEKCommandMethod kB = VEKCommandMethodCast(&Node::cb_B);

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMainLoop::SetMainThread();
    g_log.clear();
  }
  void TearDown() override { VEKMainLoop::ProcessPending(); }
};

TEST_F(CommandTest, RoutingByInstanceAndClassName) {
  Node root("root");
  Node* button = new Node("button", &root);
  Node* other = new Node("other", &root);
  TkPingNotification ping;
  TkLoudPingNotification loud;

  // The first subscription is tied to the button and to this very ping object, the second to any
  // sender and a class name. The cases below tell the two apart.
  root.AddAnalyseNotificationCB(button, &ping, kA, nullptr);
  root.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(), kB,
                                nullptr);

  struct Case {
    Node* sender;
    VEKNotification* notification;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {button,
       &ping,
       {"root:A",
        "root:B"}},  // instance key and class key, in subscription order
      {other, &ping, {"root:B"}},   // instance key is bound to its sender
      {button, &loud, {"root:B"}},  // class key matches a derived class by name
  };
  for (const Case& c : cases) {
    g_log.clear();
    // The sender is its own first receiver. It has no subscriptions, so the notification climbs to
    // root.
    c.sender->SendNotification(c.sender, c.notification);
    EXPECT_EQ(c.expected, g_log) << c.sender->name_;
  }

  // A class name built at run time matches by text.
  std::string runtimeName = std::string("TkLoud") + "PingNotification";
  Node listener("listener");
  listener.AddAnalyseNotificationCB(other, runtimeName.c_str(), kA, nullptr);
  g_log.clear();
  other->SendNotification(&listener, &loud);
  button->SendNotification(&listener,
                           &loud);  // wrong sender: no match, no parent
  EXPECT_EQ(std::vector<std::string>{"listener:A"}, g_log);
}

TEST_F(CommandTest, TravelsUpOnlyUntilSomeoneMatches) {
  Node top("top");
  Node* middle = new Node("middle", &top);
  Node* leaf = new Node("leaf", middle);
  TkPingNotification ping;
  top.AddAnalyseNotificationCB(leaf, &ping, kA, nullptr);
  // Neither leaf nor middle has a subscription, so the notification climbs two levels before it is
  // taken.
  EXPECT_EQ(1, leaf->SendNotification(leaf, &ping));
  EXPECT_EQ(std::vector<std::string>{"top:A"}, g_log);

  // A match closer to the leaf now stops the climb, so top no longer hears of the notification.
  middle->AddAnalyseNotificationCB(leaf, &ping, kB, nullptr);
  g_log.clear();
  leaf->SendNotification(leaf, &ping);
  EXPECT_EQ(std::vector<std::string>{"middle:B"}, g_log);

  // Once the nearer subscription is gone, the same notification reaches top again.
  EXPECT_EQ(1, middle->RemoveAnalyseNotificationCB(leaf, &ping, nullptr));
  g_log.clear();
  leaf->SendNotification(leaf, &ping);
  EXPECT_EQ(std::vector<std::string>{"top:A"}, g_log);
  EXPECT_EQ(0, leaf->SendNotification(nullptr, &ping));
}

TEST_F(CommandTest, RemovalAndKeysOfData) {
  Node node("node");
  TkPingNotification ping;
  char tag1[] = "1";
  char tag2[] = "2";
  node.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(), kA,
                                tag1);
  node.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(), kA,
                                tag1);  // duplicate
  node.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(), kA,
                                tag2);
  // The data pointer is part of what identifies a subscription: the second one with tag1 is
  // dropped as a duplicate, while tag2 makes a new one.
  EXPECT_EQ(2, node.GetSubscriptionCount());
  node.SendNotification(&node, &ping);
  EXPECT_EQ((std::vector<std::string>{"node:A1", "node:A2"}), g_log);

  // Null data is a value to compare and not a wildcard, so nothing is removed while only tag1 and
  // tag2 are stored.
  EXPECT_EQ(0, node.RemoveAnalyseNotificationCB(
                   nullptr, TkPingNotification::ClassName(), nullptr));
  EXPECT_EQ(1, node.RemoveAnalyseNotificationCB(
                   nullptr, TkPingNotification::ClassName(), tag1));
  g_log.clear();
  node.SendNotification(&node, &ping);
  EXPECT_EQ(std::vector<std::string>{"node:A2"}, g_log);
}

TEST_F(CommandTest, RemovingDuringDeliverySkipsTheRemoved) {
  Node node("node");
  TkPingNotification ping;
  node.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(), kA,
                                nullptr);
  node.AddAnalyseNotificationCB(&node, &ping, kB, nullptr);
  // The first callback removes the subscription that is running as well as the one whose turn
  // comes next. B matched when the delivery began, but must not be called any more.
  node.onA = [&](Node* self) {
    self->RemoveAnalyseNotificationCB(self, &ping, nullptr);
    self->RemoveAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(),
                                      nullptr);
  };
  EXPECT_EQ(1, node.SendNotification(&node, &ping));
  EXPECT_EQ(std::vector<std::string>{"node:A"}, g_log);
  EXPECT_EQ(0, node.GetSubscriptionCount());
  EXPECT_EQ(0, node.SendNotification(&node, &ping));
}

TEST_F(CommandTest, ReceiverDeletedDuringDeliveryStopsIt) {
  Node sender("sender");
  TkPingNotification ping;
  Node* receiver = new Node("receiver");
  receiver->AddAnalyseNotificationCB(&sender, &ping, kA, nullptr);
  receiver->AddAnalyseNotificationCB(&sender, &ping, kB, nullptr);
  receiver->onA = [](Node* self) { delete self; };
  // The second subscription went with the receiver, so delivery has to notice the deletion before
  // it looks for B. The result is still 1, because A did run.
  EXPECT_EQ(1, sender.SendNotification(receiver, &ping));
  EXPECT_EQ((std::vector<std::string>{"receiver:A", "receiver:deleted"}),
            g_log);
}

TEST_F(CommandTest, DeletedSenderLeavesNoStaleSubscription) {
  Node listener("listener");
  TkPingNotification ping;
  Node* sender = new Node("sender");
  listener.AddAnalyseNotificationCB(sender, &ping, kA, nullptr);
  listener.AddAnalyseNotificationCB(sender, TkPingNotification::ClassName(), kB,
                                    nullptr);
  listener.AddAnalyseNotificationCB(nullptr, TkPingNotification::ClassName(),
                                    kB, nullptr);
  // A later object could get the same address and be taken for the old sender. Both subscriptions
  // bound to this sender must therefore go, whether they name a notification object or a class.
  delete sender;
  EXPECT_EQ(1,
            listener.GetSubscriptionCount());  // only the any-sender one stays
}

TEST_F(CommandTest, DelayedDestructionWaitsForTheNotification) {
  Node sender("sender");
  TkPingNotification ping;
  Node* victim = new Node("victim");
  victim->AddAnalyseNotificationCB(&sender, &ping, kA, nullptr);
  victim->AddAnalyseNotificationCB(&sender, &ping, kB, nullptr);
  // Two requests must lead to a single deletion, or the second would act on freed memory.
  victim->onA = [](Node* self) {
    self->RequestDelayedDestruction();
    self->RequestDelayedDestruction();
    // A nested loop inside the notification must not delete it yet.
    VEKMainLoop::ProcessPending();
    g_log.push_back(self->name_ + ":still here");
  };
  sender.SendNotification(victim, &ping);
  EXPECT_EQ(
      (std::vector<std::string>{"victim:A", "victim:still here", "victim:B"}),
      g_log);
  // The request outlived the nested loop, and B still reached the victim. Only the run below,
  // outside the delivery, deletes it.
  EXPECT_TRUE(VEKMainLoop::HasPending());
  g_log.clear();
  EXPECT_EQ(1, VEKMainLoop::ProcessPending());
  EXPECT_EQ(std::vector<std::string>{"victim:deleted"}, g_log);
  EXPECT_FALSE(VEKMainLoop::HasPending());
}

TEST_F(CommandTest, ChildrenGoWithTheirParentAndDirectDeleteCancelsARequest) {
  Node* parent = new Node("parent");
  Node* first = new Node("first", parent);
  // The pointer is not kept, because the parent owns the node and deletes it.
  new Node("second", parent);
  first->RequestDelayedDestruction();
  delete first;  // direct delete wins; the pending request must be dropped
  ASSERT_EQ(1u, parent->GetChildren().size());
  g_log.clear();
  parent->RequestDelayedDestruction();
  // The result 1 stands for the parent's request alone. Had the one for first survived, it would
  // be counted here and reach a node that is already deleted.
  EXPECT_EQ(1, VEKMainLoop::ProcessPending());
  EXPECT_EQ((std::vector<std::string>{"parent:deleted", "second:deleted"}),
            g_log);
}

}  // namespace
