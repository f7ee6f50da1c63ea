// VEKMMediaAudioDialog: the player/recorder dialog. Buttons Record, Play,
// Pause, Stop, Start and End, a position slider, the length and the format
// of the file; it owns one VEKMMediaAudioStream that does the audio work.
//
// Layouts (style bits, other bits ignored):
// clang-format off
//   VEKAudioDlgPosition   1  the position slider "Position"
//   VEKAudioDlgLength     2  the caption "titleLength" and the text "infoLength"
//   VEKAudioDlgAttributes 4  the format text "infoAttributes"
//   VEKAudioDlgPlayerOnly 8  player layout: Record, Start and End hidden, and
//                            the dialog's own OK and Cancel end it
// clang-format on
// The facade passes all four (15). Controls are children of the dialog and
// belong to the window tree; visible titles of buttons and slider come from
// the resources named by GetResourceFilename ("VEKMMediaAudioDialog").
//
// Use: construct, then Open(path) to play a file, or Create(path) to record a
// new one (the format is chosen in a recording-attributes dialog first).
//
// Threads: everything here runs on the main thread, except the three static
// stream callbacks. Those run on the thread where the stream reports (worker,
// timer, caller); they touch no control and only post a VEKAudioDialogMessage
// to the main-thread queue, whose delivery ThreadMessagesCBM applies. No
// message is applied to a dialog that has been destroyed, and no callback
// posts for a dialog whose destructor has begun.
//
// Process-wide error handler: constructing a dialog makes it the receiver of
// every stream's errors in the process; destroying that dialog clears the
// handler, destroying one that has been replaced since leaves it. Errors are
// shown in a blocking notice window ("error"), released once dismissed; the
// controls then show the state the dialog's own stream is in.
//
// The controls never show a state that the stream contradicts: without a
// file every control is insensitive and the length and format read "N/A";
// the playing, recording and paused rows are shown only while the stream
// plays, records or is paused.
#pragma once

#include <cstdint>

#include "VEKDlgDialog.h"
#include "VEKMMediaAudioExport.h"
#include "VEKMMediaAudioResult.h"
#include "VEKString.h"

class VEKCommand;
class VEKNotification;
class VEKDlgPushButton;
class VEKDlgSlider;
class VEKDlgLabel;
class VEKMainThreadMessageQueue;
class VEKMMediaAudioStream;
class VEKMMediaAudioAttributesDialog;
class VEKAudioDialogMessage;

enum : VEKStyle {
  VEKAudioDlgPosition = 1,
  VEKAudioDlgLength = 2,
  VEKAudioDlgAttributes = 4,
  VEKAudioDlgPlayerOnly = 8,
};

class VEKMMEDIAAUDIO_API VEKMMediaAudioDialog : public VEKDlgDialog {
 public:
  // Builds every control (all insensitive: nothing can be done before a file
  // is opened or created), attaches to the main-thread queue, makes the
  // stream and installs the process-wide error handler. Opens no file.
  VEKMMediaAudioDialog(VEKDialog* parent, const VEKString& name,
                       VEKStyle style);
  // Detaches from the queue first, then closes and deletes the stream (which
  // ends its threads and timer), clears the error handler, and dismisses a
  // recording-attributes dialog that is still open.
  ~VEKMMediaAudioDialog() override;
  VEKMMediaAudioDialog(const VEKMMediaAudioDialog&) = delete;
  VEKMMediaAudioDialog& operator=(const VEKMMediaAudioDialog&) = delete;

  // Level <= 0: "VEKMMediaAudioDialog"; above: the base's level - 1.
  const char* GetResourceFilename(int level) const override;

  // Opens `path` for playback. 0 on success; E_FAIL when there is no stream
  // or the stream refuses the file (the stream's own failure reaches the
  // user through the error handler). On failure the controls are unchanged.
  VEKAudioResult Open(const VEKString& path);
  // Remembers `path` and shows the recording-attributes dialog; the file is
  // created when the user confirms it (cb_CreateOK). Always 0.
  VEKAudioResult Create(const VEKString& path);

  // Toolkit callbacks (sender, notification, data; none of them is used).
  void cb_Play(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Record(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Pause(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Stop(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Start(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_End(VEKCommand* sender, VEKNotification* notification, void* data);
  // Slider released or dragged: seek to its value. Program moves of the
  // slider (position reports) do not call these.
  void cb_SliderModify(VEKCommand* sender, VEKNotification* notification,
                       void* data);
  void cb_SliderDrag(VEKCommand* sender, VEKNotification* notification,
                     void* data);
  // The recording-attributes dialog was confirmed / cancelled or closed.
  void cb_CreateOK(VEKCommand* sender, VEKNotification* notification,
                   void* data);
  void cb_CreateCancel(VEKCommand* sender, VEKNotification* notification,
                       void* data);
  // The dialog's own OK or Cancel in the player layout: delayed destruction.
  void cb_Finish(VEKCommand* sender, VEKNotification* notification, void* data);

  // Stream callbacks, `data` being the dialog. Any thread; they only post.
  static void cb_EndOfPlayback(void* data);
  static void cb_CursorPosition(double seconds, std::uint32_t frames,
                                void* data);
  static void cb_ErrorHandler(VEKAudioResult result, void* data);

 private:
  // Rows of the control-state table.
  enum class ControlState {
    NoFile,
    Opened,
    NewRecording,
    Playing,
    Recording,
    Paused,
    Ready
  };

  // Delivered thread messages; applies an accepted message to the dialog
  // that it names, whichever dialog's subscription received it.
  void ThreadMessagesCBM(VEKCommand* sender, VEKNotification* notification,
                         void* data);
  void ApplyMessage(const VEKAudioDialogMessage& message);
  void ShowError(VEKAudioResult result);
  // After an error: each live dialog's controls as its stream is.
  void ShowStreamStates(VEKAudioResult result);

  void Run(ControlState state, VEKAudioResult (VEKMMediaAudioStream::*begin)());
  // Pause (true) or Stop (false), with the length of a recording shown.
  void Halt(bool pausing);
  // Shows `wanted`, or the stream's own state where it contradicts it.
  void ShowState(ControlState wanted);
  ControlState StreamState() const;
  void SetControls(ControlState state);
  void ShowLength(double seconds);
  void ShowAttributes();
  // Removes the four subscriptions to the attributes dialog and asks for its
  // destruction; forgets it.
  void DismissAttributesDialog();

  VEKDlgPushButton* playButton;
  VEKDlgPushButton* recordButton;
  VEKDlgPushButton* pauseButton;
  VEKDlgPushButton* stopButton;
  VEKDlgPushButton* startButton;
  VEKDlgPushButton* endButton;
  VEKDlgSlider* positionSlider;
  VEKDlgLabel* separatorLabel;
  VEKDlgLabel* lengthTitleLabel;
  VEKDlgLabel* attributesLabel;
  VEKDlgLabel* lengthLabel;
  VEKMMediaAudioAttributesDialog* attributesDialog;
  VEKMMediaAudioStream* stream;
  std::uint32_t showPosition;
  std::uint32_t showLength;
  std::uint32_t showAttributes;
  std::uint32_t playerOnly;
  VEKString path;
  VEKMainThreadMessageQueue* messageQueue;
  // The row the controls show, for the errors that keep it.
  ControlState shownState;
};
