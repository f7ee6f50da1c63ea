/*
 * Checks the path of an audio dialog event from the posting thread to the dialog. A Post call
 * looks the dialog up by key, builds a message and queues it. Pumping VEKMainLoop then delivers it
 * to the subscribed FakeDialog, where VEKAudioDialogMessage::Accept decides whether it counts.
 * Accepted messages are copied into g_applied, which the tests compare with what they posted. The
 * registry and the main thread's queue are shared by the dialogs of a test, so the order in which
 * dialogs are built and destroyed matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VEKAudioDialogMessage.h"
#include "VEKAudioDialogRegistry.h"
#include "VEKCommand.h"
#include "VEKMainLoop.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKMsgQSingleMsgNotif.h"

namespace {

using namespace std::chrono_literals;

// A copy of the message's fields, so it stays usable after delivery. The dialog pointer is only
// compared and may name a dialog that is already destroyed.
struct Applied {
  const void* dialog;
  std::uint32_t kind;
  double timeOffset;
  std::uint32_t frameOffset;
  std::int32_t result;
};

// Has no lock: it is filled during delivery and read by the test body, both on the main thread,
// while posting threads stay away from it.
std::vector<Applied> g_applied;

// Stands in for the player dialog: attaches and subscribes as the real one
// does, and records what its ThreadMessagesCBM would apply. The message
// names the dialog only as a key, so any object's address serves.
class FakeDialog : public VEKCommand {
 public:
  FakeDialog() {
    queue = VEKThrMessageQueue::GetMainThreadMessageQueue();
    if (queue != nullptr) {
      queue->Initialize();
      queue->Enable(0);
      queue->SetDestinationCommand(this);
    }
    AddAnalyseNotificationCB(
        nullptr, VEKMsgQSingleMsgNotif::ClassName(),
        VEKCommandMethodCast(&FakeDialog::ThreadMessagesCBM), nullptr);
    // Registered last, so a poster that finds the key also finds a queue with its destination set
    // and its subscription in place.
    VEKAudioDialogRegistry::Register(Key(), queue);
  }
  ~FakeDialog() override {
    // Unregistering comes before the queue is closed, so new posts are refused before the teardown
    // goes further.
    VEKAudioDialogRegistry::Unregister(Key());
    if (queue != nullptr) queue->Close();
    queue = nullptr;
    RemoveAnalyseNotificationCB(nullptr, VEKMsgQSingleMsgNotif::ClassName(),
                                nullptr);
  }
  VEKMMediaAudioDialog* Key() {
    return reinterpret_cast<VEKMMediaAudioDialog*>(this);
  }

  // A message that Accept turns down leaves no trace, which is why an empty g_applied proves a
  // rejection. The recorded dialog is the one in the message, not this object, so tests can tell
  // the named dialog from the receiving one.
  void ThreadMessagesCBM(VEKCommand*, VEKNotification* notification, void*) {
    if (VEKAudioDialogMessage* m =
            VEKAudioDialogMessage::Accept(notification)) {
      g_applied.push_back(
          {m->dialog, m->kind, m->timeOffset, m->frameOffset, m->result});
    }
  }
  VEKMainThreadMessageQueue* queue;
};

class DialogMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMainLoop::SetMainThread();
    // Drained before the clear: messages left by an earlier test would otherwise be recorded into
    // this test's results.
    VEKMainLoop::ProcessPending();
    g_applied.clear();
  }
  void TearDown() override {
    VEKBaseUnknown::SetAllocationFailures(0, 0);
    VEKMainLoop::ProcessPending();
  }
};

// Gives null both when the factory fails and when it makes another type. The caller holds the one
// reference and must release it.
VEKAudioDialogMessage* NewMessage() {
  return dynamic_cast<VEKAudioDialogMessage*>(
      VEKThrMsgCreateVEKAudioDialogMessage());
}

TEST_F(DialogMessageTest, FactoryAndIdentity) {
  VEKAudioDialogMessage* m = NewMessage();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(VEKAudioDialogMessage::EndOfPlayback, m->kind);
  EXPECT_EQ(0.0, m->timeOffset);
  EXPECT_EQ(0u, m->frameOffset);
  EXPECT_EQ(0, m->result);
  EXPECT_EQ(nullptr, m->dialog);
  EXPECT_EQ(1, m->GetRefCount());

  // Compares addresses, not text: both calls must return the same pointer. The next check compares
  // the characters.
  EXPECT_EQ(m->GetMessageClassName(), VEKAudioDialogMessage::ClassName());
  EXPECT_STREQ("VEKAudioDialogMessage", m->GetMessageClassName());
  EXPECT_STREQ("AudioDlgMsg", m->GetMessageShortName());
  // In these class checks -1 means yes and 0 means no.
  EXPECT_EQ(-1, m->IsAKindOf(VEKAudioDialogMessage::ClassName()));
  // The same text at another address is the base's question, and the base
  // only knows its own name.
  const std::string copy = VEKAudioDialogMessage::ClassName();
  EXPECT_EQ(0, m->IsAKindOf(copy.c_str()));
  const std::string baseName = "VEKThrMessage";
  // The string is a local copy, so a yes here shows that the base compares text and not addresses.
  EXPECT_EQ(-1, m->IsAKindOf(baseName.c_str()));
  EXPECT_EQ(0, m->Process(nullptr));
  EXPECT_EQ(0, m->GetStreamedSize());
  EXPECT_EQ(0, m->Release());

  VEKBaseUnknown::FailNextAllocations(1);
  EXPECT_EQ(nullptr, VEKThrMsgCreateVEKAudioDialogMessage());
}

TEST_F(DialogMessageTest, PostedEventsArriveWithTheirFields) {
  FakeDialog dialog;
  // The two values fit each other at 44100 frames per second: 1.5 * 44100 = 66150.
  EXPECT_EQ(
      0, VEKAudioDialogMessage::PostCursorPosition(dialog.Key(), 1.5, 66150));
  EXPECT_EQ(0, VEKAudioDialogMessage::PostError(dialog.Key(), 15));
  EXPECT_EQ(0, VEKAudioDialogMessage::PostEndOfPlayback(dialog.Key()));
  EXPECT_TRUE(g_applied.empty());  // nothing is applied on the posting call
  VEKMainLoop::ProcessPending();
  // Fatal on a mismatch, because the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(3u, g_applied.size());
  EXPECT_EQ(VEKAudioDialogMessage::CursorPosition, g_applied[0].kind);
  EXPECT_EQ(1.5, g_applied[0].timeOffset);
  EXPECT_EQ(66150u, g_applied[0].frameOffset);
  EXPECT_EQ(VEKAudioDialogMessage::Error, g_applied[1].kind);
  EXPECT_EQ(15, g_applied[1].result);
  EXPECT_EQ(VEKAudioDialogMessage::EndOfPlayback, g_applied[2].kind);
  for (const Applied& a : g_applied) EXPECT_EQ(dialog.Key(), a.dialog);
}

TEST_F(DialogMessageTest, NothingIsPostedWithoutAnAttachedDialog) {
  FakeDialog dialog;
  // Taken after the dialog is built, so that only allocations made by the refused posts could
  // change the count.
  const long before = VEKBaseUnknown::GetAllocationCount();
  EXPECT_EQ(-1, VEKAudioDialogMessage::PostEndOfPlayback(nullptr));
  // A real, non-null address, so the refusal has to come from the registry lookup and not from a
  // null check.
  FakeDialog* unknown =
      reinterpret_cast<FakeDialog*>(&g_applied);  // never registered
  EXPECT_EQ(-1, VEKAudioDialogMessage::PostError(
                    reinterpret_cast<VEKMMediaAudioDialog*>(unknown), 1));
  VEKAudioDialogRegistry::Detach(dialog.Key());
  EXPECT_EQ(-1,
            VEKAudioDialogMessage::PostCursorPosition(dialog.Key(), 0.5, 1));
  EXPECT_EQ(before, VEKBaseUnknown::GetAllocationCount());  // not even built
  VEKMainLoop::ProcessPending();
  EXPECT_TRUE(g_applied.empty());
}

TEST_F(DialogMessageTest, FailedAllocationPostsNothing) {
  FakeDialog dialog;
  VEKBaseUnknown::FailNextAllocations(1);
  EXPECT_EQ(-1, VEKAudioDialogMessage::PostEndOfPlayback(dialog.Key()));
  EXPECT_EQ(0, dialog.queue->GetPendingCount());
  // Only one allocation was set to fail, so the same post now succeeds and the failure has left
  // the queue usable.
  EXPECT_EQ(0, VEKAudioDialogMessage::PostEndOfPlayback(dialog.Key()));
  VEKMainLoop::ProcessPending();
  EXPECT_EQ(1u, g_applied.size());
}

TEST_F(DialogMessageTest, AcceptanceChecksInOrder) {
  FakeDialog dialog;
  FakeDialog gone;
  VEKMMediaAudioDialog* goneKey = gone.Key();
  VEKAudioDialogRegistry::Unregister(goneKey);
  FakeDialog detached;
  VEKAudioDialogRegistry::Detach(detached.Key());

  class OtherMessage : public VEKThrMessage {};
  VEK_DECLARE_SIMPLE_NOTIFICATION(OtherNotification);
  // A foreign notification that claims the single-message class name.
  class Impostor : public VEKNotification {
   public:
    int IsAKindOf(const char*) const override { return -1; }
  };

  auto make = [](std::uint32_t kind, VEKMMediaAudioDialog* target) {
    VEKAudioDialogMessage* m = NewMessage();
    m->kind = kind;
    m->dialog = target;
    VEKThrMessage_var handle(m);
    // Gives up the creator's reference once the handle holds the message, so the returned handle
    // decides its lifetime.
    m->Release();
    return handle;
  };
  OtherMessage* other = new OtherMessage;
  VEKThrMessage_var otherHandle(other);
  other->Release();

  struct Case {
    const char* what;
    VEKNotification* notification;
    bool accepted;
  };
  VEKMsgQSingleMsgNotif good(make(VEKAudioDialogMessage::Error, dialog.Key()));
  // The braces matter: with parentheses this line would declare a function instead of an object.
  VEKMsgQSingleMsgNotif empty{VEKThrMessage_var()};
  VEKMsgQSingleMsgNotif foreign(otherHandle);
  VEKMsgQSingleMsgNotif noDialog(
      make(VEKAudioDialogMessage::EndOfPlayback, nullptr));
  VEKMsgQSingleMsgNotif unregistered(
      make(VEKAudioDialogMessage::EndOfPlayback, goneKey));
  VEKMsgQSingleMsgNotif detachedDialog(
      make(VEKAudioDialogMessage::EndOfPlayback, detached.Key()));
  VEKMsgQSingleMsgNotif kind2(make(2, dialog.Key()));
  VEKMsgQSingleMsgNotif kind3(make(3, dialog.Key()));
  // As a signed number this is -1, which would slip through a signed "at most 2" test. Kinds 2 and
  // 3 above pin the upper limit itself.
  VEKMsgQSingleMsgNotif kindHuge(make(0xffffffffu, dialog.Key()));
  OtherNotification otherClass;
  Impostor impostor;
  const Case cases[] = {
      {"valid", &good, true},
      {"null notification", nullptr, false},
      {"another notification class", &otherClass, false},
      {"impostor of the class name", &impostor, false},
      {"empty handle", &empty, false},
      {"another message class", &foreign, false},
      {"no dialog", &noDialog, false},
      {"destroyed dialog", &unregistered, false},
      {"detached dialog", &detachedDialog, false},
      {"kind 2", &kind2, true},
      {"kind 3", &kind3, false},
      {"kind 2^32-1", &kindHuge, false},
  };
  // These direct calls to Accept record nothing, so the emptiness check at the end speaks only for
  // the message posted after the loop.
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted,
              VEKAudioDialogMessage::Accept(c.notification) != nullptr)
        << c.what;
  }
  // The factory's all-zero message names no dialog: ignored when delivered.
  dialog.queue->Post(VEKThrMessage_var(make(0, nullptr)));
  VEKMainLoop::ProcessPending();
  EXPECT_TRUE(g_applied.empty());
}

TEST_F(DialogMessageTest, MessageForADestroyedDialogIsNeverApplied) {
  FakeDialog survivor;
  auto* doomed = new FakeDialog;  // the destination now
  // Saved now because Key() cannot be called once the object is deleted.
  const void* doomedKey = doomed->Key();
  ASSERT_EQ(
      0, VEKAudioDialogMessage::PostCursorPosition(doomed->Key(), 0.25, 11025));
  ASSERT_EQ(0, VEKAudioDialogMessage::PostEndOfPlayback(survivor.Key()));
  delete doomed;
  VEKMainLoop::ProcessPending();
  // The survivor's message arrives through its own subscription again; the
  // doomed dialog's waiting message is gone.
  ASSERT_EQ(1u, g_applied.size());
  EXPECT_EQ(static_cast<const void*>(survivor.Key()), g_applied[0].dialog);
  for (const Applied& a : g_applied) EXPECT_NE(doomedKey, a.dialog);
}

TEST_F(DialogMessageTest, MessageActsOnTheDialogItNames) {
  FakeDialog a;
  FakeDialog b;  // b's subscription receives everything now
  ASSERT_EQ(0, VEKAudioDialogMessage::PostError(a.Key(), 7));
  VEKMainLoop::ProcessPending();
  ASSERT_EQ(1u, g_applied.size());
  // Delivery ran on b, yet the recorded dialog is a: the receiver must act on the message's key,
  // not on itself.
  EXPECT_EQ(static_cast<const void*>(a.Key()), g_applied[0].dialog);
}

TEST_F(DialogMessageTest, ConcurrentPostersWhileTheDialogGoes) {
  // Eight stream threads post while the main thread delivers and then
  // destroys the dialog: every post either lands before the destruction or
  // is refused, and nothing is applied afterwards.
  auto* dialog = new FakeDialog;
  // The threads use only this value and never the object, so they can go on posting after the
  // delete.
  VEKMMediaAudioDialog* key = dialog->Key();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; !stop.load(); ++i) {
        // Counted before the post: the main thread may apply a message
        // before PostCursorPosition has even returned.
        ++posted;
        // Each message carries its thread in the time offset and its sequence number in the frame
        // offset, for the order check below. A refused post takes its count back.
        if (VEKAudioDialogMessage::PostCursorPosition(key, t, i) != 0) --posted;
      }
    });
  }
  // Waiting for 200 applied messages makes sure that posting and delivery really overlap before
  // the dialog goes.
  ASSERT_TRUE(
      VEKMainLoop::RunUntil([] { return g_applied.size() >= 200; }, 30s));
  delete dialog;
  const size_t appliedAtDestruction = g_applied.size();
  const int postedAtDestruction = posted.load();
  // The condition is never true, so this pumps for the full 20 ms while the threads still post,
  // giving a late delivery the chance to show up.
  VEKMainLoop::RunUntil([] { return false; }, 20ms);
  stop = true;
  for (auto& thread : threads) thread.join();
  VEKMainLoop::ProcessPending();
  EXPECT_EQ(appliedAtDestruction, g_applied.size());
  // Not an equality: messages still waiting when the dialog was destroyed were counted but never
  // applied.
  EXPECT_GE(postedAtDestruction, static_cast<int>(appliedAtDestruction));
  // Per thread, positions arrived in posting order.
  std::vector<long> last(8, -1);
  for (const Applied& a : g_applied) {
    const int t = static_cast<int>(a.timeOffset);
    // Starting from -1 lets frame 0 pass. Gaps are allowed, since refused posts use up numbers: 0,
    // 1, 4 passes, while 1 followed by 1 fails.
    EXPECT_GT(static_cast<long>(a.frameOffset), last[t]);
    last[t] = a.frameOffset;
  }
}

}  // namespace
