#include <algorithm>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

// The one annotated-lock header, shared with the Windows-service layer.
#include "../../win32/src/ThreadAnnotations.h"
#include "ToolkitInternal.h"
#include "VEKMainLoop.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKMsgQSingleMsgNotif.h"
#include "VEKThrMessage.h"

// ----------------------------------------------------------- thread messages

VEKThrMessage::VEKThrMessage() : refCount_(1) {}
VEKThrMessage::~VEKThrMessage() = default;

const char* VEKThrMessage::ClassName() { return "VEKThrMessage"; }
const char* VEKThrMessage::GetMessageClassName() const { return ClassName(); }
const char* VEKThrMessage::GetMessageShortName() const { return "ThrMsg"; }

// Answers -1 for yes and 0 for no. The names are compared as text, so the caller's string need not
// be the pointer ClassName() returns; null is a no.
int VEKThrMessage::IsAKindOf(const char* name) const {
  return (name != nullptr && std::string(name) == ClassName()) ? -1 : 0;
}

// Returning 0 leaves the message unhandled, so ProcessPending() goes on to notify the destination.
// An override that returns nonzero ends the delivery there.
int VEKThrMessage::Process(VEKCommand*) { return 0; }
int VEKThrMessage::GetStreamedSize() const { return 0; }

// Relaxed order is enough: the caller already holds a reference, so the object cannot vanish, and
// the increment publishes nothing. fetch_add() gives the old count, hence the + 1.
int VEKThrMessage::AddRef() {
  return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int VEKThrMessage::Release() {
  // acq_rel: the thread that deletes must see every write made through the
  // other references before they were dropped.
  const int left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // After the delete the member is gone, so the result comes from the local copy.
  if (left == 0) delete this;
  return left;
}

int VEKThrMessage::GetRefCount() const {
  return refCount_.load(std::memory_order_acquire);
}
int VEKThrMessage::Stream(std::vector<unsigned char>&) const { return 0; }
int VEKThrMessage::Unstream(const unsigned char*, std::size_t) { return 0; }

VEKThrMessage_var::VEKThrMessage_var() : message_(nullptr) {}
// Takes a reference of its own and leaves the creator's in place. A new message has count 1,
// wrapping it makes 2, so the creator must still call Release() for the last holder to bring it to
// 0.
VEKThrMessage_var::VEKThrMessage_var(VEKThrMessage* message)
    : message_(message) {
  if (message_ != nullptr) message_->AddRef();
}
VEKThrMessage_var::VEKThrMessage_var(const VEKThrMessage_var& other)
    : VEKThrMessage_var(other.message_) {}
VEKThrMessage_var::VEKThrMessage_var(VEKThrMessage_var&& other) noexcept
    : message_(other.message_) {
  // The reference changes hands without touching the count; the emptied source then has nothing to
  // release.
  other.message_ = nullptr;
}

// Self-assignment is safe: the new reference is taken before the old one
// is dropped.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
VEKThrMessage_var& VEKThrMessage_var::operator=(
    const VEKThrMessage_var& other) {
  // Adding before releasing keeps self-assignment alive: a count of 1 goes to 2 and back to 1,
  // where the other order would reach 0 and delete the message.
  if (other.message_ != nullptr) other.message_->AddRef();
  VEKThrMessage* old = message_;
  message_ = other.message_;
  if (old != nullptr) old->Release();
  return *this;
}

VEKThrMessage_var& VEKThrMessage_var::operator=(
    VEKThrMessage_var&& other) noexcept {
  // Without this test a self-move would null its own pointer and then release the message it was
  // meant to keep.
  if (this != &other) {
    VEKThrMessage* old = message_;
    message_ = other.message_;
    other.message_ = nullptr;
    if (old != nullptr) old->Release();
  }
  return *this;
}

VEKThrMessage_var::~VEKThrMessage_var() { Reset(); }
VEKThrMessage* VEKThrMessage_var::GetPointer() const { return message_; }
VEKThrMessage* VEKThrMessage_var::operator->() const { return message_; }
VEKThrMessage_var::operator bool() const { return message_ != nullptr; }

// The pointer is cleared before the release, so a message destructor that reaches this holder
// finds it empty, and a second Reset() does nothing.
void VEKThrMessage_var::Reset() {
  VEKThrMessage* old = message_;
  message_ = nullptr;
  if (old != nullptr) old->Release();
}

VEKMsgQSingleMsgNotif::VEKMsgQSingleMsgNotif(const VEKThrMessage_var& message)
    : message_(message) {}
VEKMsgQSingleMsgNotif::~VEKMsgQSingleMsgNotif() = default;

const char* VEKMsgQSingleMsgNotif::ClassName() {
  static const char name[] = "VEKMsgQSingleMsgNotif";
  return name;
}
const char* VEKMsgQSingleMsgNotif::GetClassName() const { return ClassName(); }
int VEKMsgQSingleMsgNotif::IsAKindOf(const char* name) const {
  return NameMatches(name, ClassName()) ? -1 : VEKNotification::IsAKindOf(name);
}
const VEKThrMessage_var& VEKMsgQSingleMsgNotif::GetMessage() const {
  return message_;
}

// ---------------------------------------------------------- the queue core

struct VEKMainQueueCore {
  // The party is stored so that Close() can find its entries and the loop can send from it. The
  // destination is not stored, because it is chosen when the entry is popped.
  struct Entry {
    VEKMainThreadMessageQueue* party;
    VEKThrMessage_var message;
  };

  // Also guards the parties' own state (the fields of
  // VEKMainThreadMessageQueue, whose public header cannot name it).
  vekthread::Mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> messages GUARDED_BY(mutex);
  // Parties with a destination; the back is the current destination.
  std::vector<VEKMainThreadMessageQueue*> destinations GUARDED_BY(mutex);
  // Every party ever made: kept (see the header) and reachable from here.
  std::vector<VEKMainThreadMessageQueue*> parties GUARDED_BY(mutex);
  // Commands waiting for delayed destruction, in request order.
  std::deque<VEKCommand*> destructions GUARDED_BY(mutex);
  void (*hook)(void*) GUARDED_BY(mutex) = nullptr;
  void* hookData GUARDED_BY(mutex) = nullptr;

  static VEKMainQueueCore& Get() {
    // Made on first use and kept for the life of the process: parties and
    // workers may still reach it while static objects are torn down.
    static VEKMainQueueCore* core = new VEKMainQueueCore;
    return *core;
  }

  VEKCommand* CurrentDestination() const REQUIRES(mutex) {
    return destinations.empty() ? nullptr : destinations.back()->destination_;
  }

  void RemoveDestination(VEKMainThreadMessageQueue* party) REQUIRES(mutex) {
    destinations.erase(
        std::remove(destinations.begin(), destinations.end(), party),
        destinations.end());
  }

  void ForgetCommand(VEKCommand* command) {
    vekthread::MutexLock lock(mutex);
    for (auto it = destinations.begin(); it != destinations.end();) {
      if ((*it)->destination_ == command) {
        (*it)->destination_ = nullptr;
        it = destinations.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Takes the oldest message and the destination it goes to now; false when
  // none is left.
  bool PopNext(Entry& entry, VEKCommand*& destination) {
    vekthread::MutexLock lock(mutex);
    if (messages.empty()) return false;
    entry = std::move(messages.front());
    messages.pop_front();
    --entry.party->pending_;
    destination = CurrentDestination();
    return true;
  }

  bool HasWork() const REQUIRES(mutex) {
    return !messages.empty() ||
           (!destructions.empty() && vektoolkit::DeliveryDepth().load() == 0);
  }

  void Wake() {
    void (*h)(void*);
    void* data;
    {
      vekthread::MutexLock lock(mutex);
      h = hook;
      data = hookData;
    }
    wake.notify_all();
    if (h != nullptr) h(data);
  }
};

namespace {

std::atomic<std::thread::id> g_mainThread{};

// Makes the caller the main thread if there is none yet; true when the
// caller is the main thread.
bool ClaimMainThread() {
  std::thread::id none{};
  const std::thread::id self = std::this_thread::get_id();
  // A failed exchange writes the present owner into `none`, which is why the next line can compare
  // it with the caller.
  if (g_mainThread.compare_exchange_strong(none, self)) return true;
  return none == self;
}

}  // namespace

void vektoolkit::ScheduleDestruction(VEKCommand* command) {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  {
    vekthread::MutexLock lock(core.mutex);
    core.destructions.push_back(command);
  }
  core.Wake();
}

void vektoolkit::CancelDestruction(VEKCommand* command) {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  auto& list = core.destructions;
  list.erase(std::remove(list.begin(), list.end(), command), list.end());
}

void vektoolkit::ForgetDestination(VEKCommand* command) {
  VEKMainQueueCore::Get().ForgetCommand(command);
}

void vektoolkit::WakeMainLoop() { VEKMainQueueCore::Get().Wake(); }

// ---------------------------------------------------------------- parties

VEKThrMessageQueue::VEKThrMessageQueue() = default;
VEKThrMessageQueue::~VEKThrMessageQueue() = default;

VEKMainThreadMessageQueue* VEKThrMessageQueue::GetMainThreadMessageQueue() {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  VEKMainThreadMessageQueue* party = new VEKMainThreadMessageQueue;
  if (party == nullptr) return nullptr;
  vekthread::MutexLock lock(core.mutex);
  core.parties.push_back(party);
  return party;
}

VEKMainThreadMessageQueue::VEKMainThreadMessageQueue()
    : initialized_(false),
      enabled_(false),
      closed_(false),
      maxPending_(0),
      pending_(0),
      destination_(nullptr) {}
VEKMainThreadMessageQueue::~VEKMainThreadMessageQueue() = default;

int VEKMainThreadMessageQueue::Initialize() {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  if (closed_) return -1;
  initialized_ = true;
  return 0;
}

int VEKMainThreadMessageQueue::Enable(int maxPending) {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  if (closed_ || !initialized_ || maxPending < 0) return -1;
  enabled_ = true;
  maxPending_ = maxPending;
  return 0;
}

int VEKMainThreadMessageQueue::Close() {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  std::vector<VEKThrMessage_var> discarded;
  {
    vekthread::MutexLock lock(core.mutex);
    if (closed_) return -1;
    closed_ = true;
    enabled_ = false;
    destination_ = nullptr;
    core.RemoveDestination(this);
    for (auto it = core.messages.begin(); it != core.messages.end();) {
      if (it->party == this) {
        discarded.push_back(std::move(it->message));
        it = core.messages.erase(it);
      } else {
        ++it;
      }
    }
    pending_ = 0;
  }
  // `discarded` releases outside the lock: a message's destructor is
  // foreign code.
  return 0;
}

void VEKMainThreadMessageQueue::SetDestinationCommand(VEKCommand* command) {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  if (closed_) return;
  destination_ = command;
  core.RemoveDestination(this);
  if (command != nullptr) core.destinations.push_back(this);
}

int VEKMainThreadMessageQueue::Post(const VEKThrMessage_var& message) {
  if (!message) return -1;
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  {
    vekthread::MutexLock lock(core.mutex);
    if (closed_ || !initialized_ || !enabled_) return -1;
    if (maxPending_ > 0 && pending_ >= maxPending_) return -1;
    core.messages.push_back(VEKMainQueueCore::Entry{this, message});
    ++pending_;
  }
  core.Wake();
  return 0;
}

VEKCommand* VEKMainThreadMessageQueue::GetDestinationCommand() const {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  return destination_;
}

bool VEKMainThreadMessageQueue::IsClosed() const {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  return closed_;
}

int VEKMainThreadMessageQueue::GetPendingCount() const {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  return pending_;
}

// -------------------------------------------------------------- main loop

void VEKMainLoop::SetMainThread() {
  g_mainThread.store(std::this_thread::get_id());
}

bool VEKMainLoop::IsMainThread() {
  return g_mainThread.load() == std::this_thread::get_id();
}

int VEKMainLoop::ProcessPending() {
  if (!ClaimMainThread()) return -1;
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  int done = 0;
  std::size_t batch;
  {
    vekthread::MutexLock lock(core.mutex);
    batch = core.messages.size();
  }
  for (; batch > 0; --batch) {
    VEKMainQueueCore::Entry entry;
    VEKCommand* destination = nullptr;
    // A Close() during an earlier delivery may have taken entries away.
    if (!core.PopNext(entry, destination)) break;
    if (destination == nullptr) continue;
    ++done;
    if (entry.message->Process(destination) != 0) continue;
    VEKMsgQSingleMsgNotif notification(entry.message);
    entry.party->SendNotification(destination, &notification);
  }
  // Objects asked to go during a notification must outlive it, so inside a
  // nested call they wait for the outermost one.
  if (vektoolkit::DeliveryDepth().load() == 0) {
    for (;;) {
      VEKCommand* victim;
      {
        vekthread::MutexLock lock(core.mutex);
        if (core.destructions.empty()) break;
        victim = core.destructions.front();
        core.destructions.pop_front();
      }
      delete victim;
      ++done;
    }
  }
  return done;
}

bool VEKMainLoop::HasPending() {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  return !core.messages.empty() || !core.destructions.empty();
}

bool VEKMainLoop::RunUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  for (;;) {
    if (ProcessPending() < 0) return done ? done() : false;
    if (!done || done()) return static_cast<bool>(done);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The condition may also change on other threads without a post, so
    // wake at least every few milliseconds to ask again.
    const auto until = std::min(deadline, now + std::chrono::milliseconds(5));
    vekthread::MutexLock lock(core.mutex);
    while (!core.HasWork() &&
           lock.WaitUntil(core.wake, until) == std::cv_status::no_timeout) {
    }
  }
}

void VEKMainLoop::SetWakeUpHook(void (*hook)(void* data), void* data) {
  VEKMainQueueCore& core = VEKMainQueueCore::Get();
  vekthread::MutexLock lock(core.mutex);
  core.hook = hook;
  core.hookData = data;
}
