/// @file
/// The message by which the audio threads talk to a player/recorder dialog.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKThrMessage.h"

class VEKMMediaAudioDialog;
class VEKNotification;

/// The message by which the audio threads talk to a player/recorder dialog.
/// An application has no need of it: it is the dialog's own plumbing, kept
/// public so that the factory below can make it.
///
/// The dialog's three static stream callbacks run on whatever thread the
/// stream reports from (worker, timer, caller). They touch no control: each
/// calls one of the Post... functions below, which packs the event into a
/// VEKAudioDialogMessage and posts it to the dialog's main-thread queue
/// party. On the main thread the queue delivers it in a VEKMsgQSingleMsgNotif
/// and the dialog's ThreadMessagesCBM calls Accept(), then applies the event
/// to the dialog that the message names.
///
/// No message is ever applied to a destroyed dialog. The dialog registers
/// itself in VEKAudioDialogRegistry (VEKAudioDialogRegistry.h) in its
/// constructor and unregisters first thing in its destructor:
///   - posting looks the dialog's queue up in the registry and posts under the
///     registry's lock, so once Unregister has returned no callback can post
///     for that dialog any more, and none is half-way through a post;
///   - the dialog's party is then closed, which discards its messages still
///     waiting in the queue;
///   - Accept() consults the registry again on the main thread, so even a
///     message that got through some other way is refused for a dialog that
///     is not live and attached.
/// The dialog pointer is only ever used as a key here: this file needs no
/// definition of VEKMMediaAudioDialog.
class VEKAudioDialogMessage : public VEKThrMessage {
 public:
  /// The kinds of event a message carries (field #kind).
  enum : std::uint32_t { EndOfPlayback = 0, CursorPosition = 1, Error = 2 };

  /// A message of kind EndOfPlayback for no dialog. Use the factory or the
  /// Post functions rather than this constructor.
  VEKAudioDialogMessage();

  /// The class-name constant "VEKAudioDialogMessage": one object, the same
  /// pointer on every call. IsAKindOf compares by ADDRESS against it.
  static const char* ClassName();

  /// ClassName().
  const char* GetMessageClassName() const override;
  /// "AudioDlgMsg".
  const char* GetMessageShortName() const override;
  /// -1 for the pointer ClassName() itself; any other pointer (a copy of the
  /// text included) is answered by VEKThrMessage::IsAKindOf.
  int IsAKindOf(const char* name) const override;
  /// Does nothing; 0. The dialog applies the message itself.
  int Process(VEKCommand* destination) override;
  /// 0: the message is never streamed.
  int GetStreamedSize() const override;

  /// @name Posting
  ///@{

  /// Posting steps of the stream callbacks. Each posts nothing when `dialog`
  /// is null or not registered and attached, or when the message cannot be
  /// allocated or the queue refuses it. Any thread. Return 0 when posted,
  /// -1 otherwise.
  static int PostEndOfPlayback(VEKMMediaAudioDialog* dialog);
  static int PostCursorPosition(VEKMMediaAudioDialog* dialog, double timeOffset,
                                std::uint32_t frameOffset);
  static int PostError(VEKMMediaAudioDialog* dialog, std::int32_t result);
  ///@}

  /// The acceptance checks of the dialog's ThreadMessagesCBM, in order:
  ///   1. `notification` is not null and
  ///   IsAKindOf(VEKMsgQSingleMsgNotif::ClassName());
  ///   2. its message handle holds a message;
  ///   3. the message IsAKindOf(its own GetMessageClassName()) and is a
  ///      VEKAudioDialogMessage (the class-name pointer);
  ///   4. the message's dialog is not null, is live in the registry and its
  ///      message queue is not null;
  ///   5. kind is 0, 1 or 2.
  /// Returns the message when all hold (valid for the notification's
  /// delivery), null otherwise. Main thread.
  static VEKAudioDialogMessage* Accept(VEKNotification* notification);

  /// The event: EndOfPlayback, CursorPosition or Error. Only the fields of
  /// the kind carry meaning.
  std::uint32_t kind;
  double timeOffset;             ///< CursorPosition: seconds
  std::uint32_t frameOffset;     ///< CursorPosition: frames
  std::int32_t result;           ///< Error: the result code
  VEKMMediaAudioDialog* dialog;  ///< the receiver; a key only, not owned

 protected:
  /// Released through its reference count only.
  ~VEKAudioDialogMessage() override;
};

/// Exported factory: a message with every field zero (kind EndOfPlayback, no
/// dialog) and one reference owned by the caller (release it through
/// VEKThrMessage_var or Release()); null when memory is exhausted. Any
/// thread.
VEKMMEDIAAUDIO_API VEKThrMessage* VEKThrMsgCreateVEKAudioDialogMessage();
