/*
 * Checks that messages posted from any thread reach command objects on the main thread, once and
 * in order. A Party opens a queue and makes its Sink the destination; posted messages wait until
 * VEKMainLoop runs on the main thread, and the Sink then records them. A queue must be initialised
 * and then enabled before it takes posts, and closing it is final. Parties share a stack of
 * destinations, so a message may arrive at another party's sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "VEKCommand.h"
#include "VEKMainLoop.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKMsgQSingleMsgNotif.h"
#include "VEKThrMessage.h"

namespace {

using namespace std::chrono_literals;

// Atomic because messages are created on the posting threads while others are freed on the main
// thread.
std::atomic<int> g_liveMessages{0};

class TagMessage : public VEKThrMessage {
 public:
  TagMessage(int thread, int sequence) : thread(thread), sequence(sequence) {
    ++g_liveMessages;
  }
  const char* GetMessageClassName() const override { return "TagMessage"; }
  // Returning 1 means the message has dealt with itself and no notification follows; 0 passes it
  // on to the destination.
  int Process(VEKCommand*) override { return handleItself ? 1 : 0; }
  const int thread;
  const int sequence;
  bool handleItself = false;

 protected:
  // Protected so that a message ends through Release and cannot be deleted directly or put on the
  // stack.
  ~TagMessage() override { --g_liveMessages; }
};

struct Received {
  int thread;
  int sequence;
  bool onMainThread;
  VEKCommand* sender;
};

class Sink : public VEKCommand {
 public:
  Sink() {
    // With a null sender the subscription goes by class name and takes this notification from any
    // queue.
    AddAnalyseNotificationCB(nullptr, VEKMsgQSingleMsgNotif::ClassName(),
                             VEKCommandMethodCast(&Sink::cb_Message), nullptr);
  }
  void cb_Message(VEKCommand* sender, VEKNotification* notification, void*) {
    auto* single = dynamic_cast<VEKMsgQSingleMsgNotif*>(notification);
    ASSERT_NE(nullptr, single);
    auto* tag = dynamic_cast<TagMessage*>(single->GetMessage().GetPointer());
    ASSERT_NE(nullptr, tag);
    received.push_back(
        {tag->thread, tag->sequence, VEKMainLoop::IsMainThread(), sender});
  }
  std::vector<Received> received;
};

// One attached party with its sink, closed at the end.
struct Party {
  explicit Party(int maxPending = 0)
      : queue(VEKThrMessageQueue::GetMainThreadMessageQueue()) {
    EXPECT_NE(nullptr, queue);
    EXPECT_EQ(0, queue->Initialize());
    EXPECT_EQ(0, queue->Enable(maxPending));
    queue->SetDestinationCommand(&sink);
  }
  // The destructor body runs before the members go, so the queue lets go of the sink while it
  // still exists.
  ~Party() { queue->Close(); }
  // The new message starts with one reference and the handle adds its own. After Release a queued
  // message lives on the queue's reference, while a refused one is destroyed.
  int Post(int thread, int sequence) {
    TagMessage* message = new TagMessage(thread, sequence);
    int rc = queue->Post(VEKThrMessage_var(message));
    message->Release();
    return rc;
  }
  Sink sink;
  VEKMainThreadMessageQueue* queue;
};

class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMainLoop::SetMainThread();
    VEKMainLoop::ProcessPending();
  }
  void TearDown() override {
    VEKMainLoop::ProcessPending();
    // Nothing is waiting any more, so a message still alive means a reference was not given back.
    EXPECT_EQ(0, g_liveMessages.load());
  }
};

TEST_F(MessageQueueTest, EightThreadsDeliverOnceInOrderOnTheMainThread) {
  Party party;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(0, party.Post(t, i));
    });
  }
  go = true;
  // Deliver while the threads still post.
  const bool all = VEKMainLoop::RunUntil(
      [&] {
        return party.sink.received.size() >=
               static_cast<size_t>(kThreads * kPerThread);
      },
      30s);
  // Joined before any ASSERT can leave the function, because destroying a joinable std::thread
  // ends the program.
  for (auto& thread : threads) thread.join();
  VEKMainLoop::ProcessPending();
  ASSERT_TRUE(all);
  ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread),
            party.sink.received.size());
  // Holds the next sequence number expected from each thread. Order is promised within one thread,
  // not between threads.
  std::vector<int> next(kThreads, 0);
  for (const Received& r : party.sink.received) {
    ASSERT_TRUE(r.onMainThread);
    EXPECT_EQ(party.queue, r.sender);
    ASSERT_EQ(next[r.thread], r.sequence) << "thread " << r.thread;
    ++next[r.thread];
  }
}

TEST_F(MessageQueueTest, DestinationsStackAndClosedPartiesNeverReceive) {
  Party a;
  auto* b = new Party;
  a.Post(0, 1);
  b->Post(0, 2);
  VEKMainLoop::ProcessPending();
  // The last to set itself as destination receives everything.
  ASSERT_EQ(2u, b->sink.received.size());
  EXPECT_TRUE(a.sink.received.empty());

  // b's waiting message is discarded when b closes; a receives again.
  b->Post(0, 3);
  a.Post(0, 4);
  // Deleting the party closes its queue, which drops message 3 and takes its sink off the stack.
  // Message 4 belongs to a's queue and survives.
  delete b;
  VEKMainLoop::ProcessPending();
  ASSERT_EQ(1u, a.sink.received.size());
  EXPECT_EQ(4, a.sink.received[0].sequence);

  // A closed party refuses posts and cannot come back.
  VEKMainThreadMessageQueue* closed =
      VEKThrMessageQueue::GetMainThreadMessageQueue();
  ASSERT_NE(nullptr, closed);
  ASSERT_EQ(0, closed->Initialize());
  ASSERT_EQ(0, closed->Enable(0));
  EXPECT_EQ(0, closed->Close());
  EXPECT_EQ(-1, closed->Initialize());
  TagMessage* message = new TagMessage(0, 5);
  EXPECT_EQ(-1, closed->Post(VEKThrMessage_var(message)));
  message->Release();
}

TEST_F(MessageQueueTest, DestroyedDestinationFallsBack) {
  Party a;
  auto* later = new Sink;
  VEKMainThreadMessageQueue* q =
      VEKThrMessageQueue::GetMainThreadMessageQueue();
  ASSERT_NE(nullptr, q);
  q->Initialize();
  q->Enable(0);
  q->SetDestinationCommand(later);
  // The destroyed sink was on top of the stack, so the next message must go to a's sink instead of
  // the dead object.
  delete later;  // without closing its party first
  a.Post(0, 1);
  VEKMainLoop::ProcessPending();
  EXPECT_EQ(1u, a.sink.received.size());
  q->Close();
}

TEST_F(MessageQueueTest, RefusalsAndTheProcessHook) {
  VEKMainThreadMessageQueue* q =
      VEKThrMessageQueue::GetMainThreadMessageQueue();
  ASSERT_NE(nullptr, q);
  TagMessage* message = new TagMessage(0, 0);
  VEKThrMessage_var handle(message);
  // From here the handle holds the only reference, which makes the counts below exact.
  message->Release();
  EXPECT_EQ(1, message->GetRefCount());
  EXPECT_EQ(-1, q->Post(handle));  // not initialised
  q->Initialize();
  EXPECT_EQ(-1, q->Post(handle));  // not enabled
  EXPECT_EQ(-1, q->Enable(-1));
  q->Close();

  Party capped(2);
  EXPECT_EQ(0, capped.Post(0, 0));
  EXPECT_EQ(0, capped.Post(0, 1));
  // Two messages wait and the cap is 2, so the third is refused; the pending count stays at 2.
  EXPECT_EQ(-1, capped.Post(0, 2));
  EXPECT_EQ(-1, capped.queue->Post(VEKThrMessage_var()));
  EXPECT_EQ(2, capped.queue->GetPendingCount());
  VEKMainLoop::ProcessPending();
  EXPECT_EQ(2u, capped.sink.received.size());

  // A message that handles itself is not sent as a notification.
  message->handleItself = true;
  EXPECT_EQ(0, capped.queue->Post(handle));
  // One reference belongs to the handle and one to the queue.
  EXPECT_EQ(2, message->GetRefCount());
  // The result counts messages processed, including one that handled itself.
  EXPECT_EQ(1, VEKMainLoop::ProcessPending());
  EXPECT_EQ(2u, capped.sink.received.size());
  EXPECT_EQ(1, message->GetRefCount());  // the queue dropped its reference
}

TEST_F(MessageQueueTest, OnlyTheMainThreadDelivers) {
  Party party;
  party.Post(0, 0);
  int offMain = 0;
  std::thread([&] { offMain = VEKMainLoop::ProcessPending(); }).join();
  // Off the main thread the call gives -1 and leaves the message waiting.
  EXPECT_EQ(-1, offMain);
  EXPECT_TRUE(party.sink.received.empty());
  EXPECT_TRUE(VEKMainLoop::HasPending());

  std::atomic<int> wakeups{0};
  VEKMainLoop::SetWakeUpHook(
      [](void* data) { ++*static_cast<std::atomic<int>*>(data); }, &wakeups);
  std::thread([&] { party.Post(1, 0); }).join();
  // Taken out before the counter it points to goes out of scope.
  VEKMainLoop::SetWakeUpHook(nullptr, nullptr);
  EXPECT_EQ(1, wakeups.load());
  // One message came from the main thread and one from the second thread.
  EXPECT_EQ(2, VEKMainLoop::ProcessPending());
  EXPECT_FALSE(VEKMainLoop::RunUntil([] { return false; }, 20ms));
}

TEST_F(MessageQueueTest, AllocationFailureGivesNoParty) {
  VEKBaseUnknown::FailNextAllocations(1);
  EXPECT_EQ(nullptr, VEKThrMessageQueue::GetMainThreadMessageQueue());
  // Clears the injected failure so that later tests allocate normally.
  VEKBaseUnknown::SetAllocationFailures(0, 0);
}

TEST(ThrMessageTest, ReferencesAndIdentity) {
  VEKThrMessage* message = new VEKThrMessage;
  {
    VEKThrMessage_var a(message);
    VEKThrMessage_var b = a;
    VEKThrMessage_var c;
    c = std::move(b);
    // The test's own reference, a and c make three; the move handed b's reference to c and left b
    // empty.
    EXPECT_EQ(3, message->GetRefCount());
    EXPECT_EQ(message, c.GetPointer());
    EXPECT_FALSE(b);
    c.Reset();
    EXPECT_EQ(2, message->GetRefCount());
  }
  EXPECT_EQ(1, message->GetRefCount());
  std::string name = "VEKThrMessage";
  // The std::string has a different address from any literal, so a match, reported as -1, proves
  // that the text is compared.
  EXPECT_EQ(-1, message->IsAKindOf(name.c_str()));  // base compares by text
  EXPECT_EQ(0, message->IsAKindOf("Other"));
  EXPECT_EQ(0, message->IsAKindOf(nullptr));
  std::vector<unsigned char> bytes;
  EXPECT_EQ(0, message->Stream(bytes));
  EXPECT_TRUE(bytes.empty());
  // Release returns the references left; at 0 the message is gone and must not be used.
  EXPECT_EQ(0, message->Release());
}

}  // namespace
