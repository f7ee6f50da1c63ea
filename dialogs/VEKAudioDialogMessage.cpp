/*
 * Carries stream events from the thread that reports them to the dialog that shows them. Each
 * posting function passes a small lambda to one shared routine, which builds the message, stamps
 * the dialog on it and hands it to the registry for queueing. On the receiving side, Accept
 * unwraps the notification and returns the message only after checking its type, its dialog and
 * its kind. The dialog pointer serves as a lookup key at both ends and is not dereferenced here.
 */
#include "VEKAudioDialogMessage.h"

#include "VEKAudioDialogRegistry.h"
#include "VEKMsgQSingleMsgNotif.h"

namespace {

// An array object, not a literal: its address is its identity, and a literal
// with the same text elsewhere is a different pointer.
const char kClassName[] = "VEKAudioDialogMessage";

template <class Fill>
int PostEvent(VEKMMediaAudioDialog* dialog, Fill fill) {
  // Cheap refusal before allocating; PostTo checks again under the lock.
  if (dialog == nullptr || VEKAudioDialogRegistry::GetQueue(dialog) == nullptr)
    return -1;
  VEKAudioDialogMessage* message = new VEKAudioDialogMessage;
  if (message == nullptr) return -1;
  // Runs before PostEvent returns, so the lambdas below may capture their caller's parameters by
  // reference.
  fill(*message);
  message->dialog = dialog;
  int posted;
  {
    // The braces end this handle's life before Release() is reached; posted is declared outside
    // them to outlast it.
    VEKThrMessage_var handle(message);
    posted = VEKAudioDialogRegistry::PostTo(dialog, handle);
  }
  // Our creation reference; the queue holds its own until delivery.
  message->Release();
  return posted;
}

}  // namespace

// The zeros matter because a posting function sets only its own kind's fields: PostError leaves
// both offsets at 0.
VEKAudioDialogMessage::VEKAudioDialogMessage()
    : kind(EndOfPlayback),
      timeOffset(0.0),
      frameOffset(0),
      result(0),
      dialog(nullptr) {}

VEKAudioDialogMessage::~VEKAudioDialogMessage() = default;

const char* VEKAudioDialogMessage::ClassName() { return kClassName; }
const char* VEKAudioDialogMessage::GetMessageClassName() const {
  return kClassName;
}
const char* VEKAudioDialogMessage::GetMessageShortName() const {
  return "AudioDlgMsg";
}

int VEKAudioDialogMessage::IsAKindOf(const char* name) const {
  // Accept tests the answer against 0 only, so -1 counts as a match.
  if (name == kClassName) return -1;
  return VEKThrMessage::IsAKindOf(name);
}

int VEKAudioDialogMessage::Process(VEKCommand*) { return 0; }
int VEKAudioDialogMessage::GetStreamedSize() const { return 0; }

int VEKAudioDialogMessage::PostEndOfPlayback(VEKMMediaAudioDialog* dialog) {
  return PostEvent(dialog,
                   [](VEKAudioDialogMessage& m) { m.kind = EndOfPlayback; });
}

int VEKAudioDialogMessage::PostCursorPosition(VEKMMediaAudioDialog* dialog,
                                              double timeOffset,
                                              std::uint32_t frameOffset) {
  return PostEvent(dialog, [&](VEKAudioDialogMessage& m) {
    m.kind = CursorPosition;
    m.timeOffset = timeOffset;
    m.frameOffset = frameOffset;
  });
}

int VEKAudioDialogMessage::PostError(VEKMMediaAudioDialog* dialog,
                                     std::int32_t result) {
  return PostEvent(dialog, [&](VEKAudioDialogMessage& m) {
    m.kind = Error;
    m.result = result;
  });
}

VEKAudioDialogMessage* VEKAudioDialogMessage::Accept(
    VEKNotification* notification) {
  if (notification == nullptr ||
      notification->IsAKindOf(VEKMsgQSingleMsgNotif::ClassName()) == 0)
    return nullptr;
  // A foreign class could claim the name; only the real one carries a handle.
  auto* single = dynamic_cast<VEKMsgQSingleMsgNotif*>(notification);
  if (single == nullptr) return nullptr;
  VEKThrMessage* carried = single->GetMessage().GetPointer();
  if (carried == nullptr) return nullptr;
  if (carried->IsAKindOf(kClassName) == 0) return nullptr;
  auto* message = dynamic_cast<VEKAudioDialogMessage*>(carried);
  if (message == nullptr) return nullptr;
  // The registry searches by pointer value, so the address of a destroyed dialog can be tested
  // without touching its memory.
  if (message->dialog == nullptr ||
      VEKAudioDialogRegistry::GetQueue(message->dialog) == nullptr)
    return nullptr;
  // kind is unsigned, so one upper bound is enough: 0 to 2 pass, 3 is refused.
  if (message->kind > Error) return nullptr;
  return message;
}

VEKThrMessage* VEKThrMsgCreateVEKAudioDialogMessage() {
  return new VEKAudioDialogMessage;
}
