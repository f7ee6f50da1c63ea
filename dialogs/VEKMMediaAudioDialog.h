/// @file
/// VEKMMediaAudioDialog: the player/recorder dialog, and its layout bits.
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
class VEKUnicodeString;

/// Layout bits of VEKMMediaAudioDialog's style; other bits are ignored.
/// VEKAudio::GetAudioPlayerDialog passes all four (15).
enum : VEKStyle {
  VEKAudioDlgPosition = 1,    ///< the position slider "Position"
  VEKAudioDlgLength = 2,      ///< the caption "titleLength", text "infoLength"
  VEKAudioDlgAttributes = 4,  ///< the format text "infoAttributes"
  VEKAudioDlgPlayerOnly = 8,  ///< player layout: no Record, Start, End; OK
                              ///< and Cancel end the dialog
};

/// The title and text of the notice that tells the user of `result` about
/// `file`: the title is the catalog's "ErrorTitle" (empty without it); the
/// text names the file on its first line (when `file` is not empty), then,
/// after a blank line, the stream's message for `result`, or the catalog's
/// "DefaultErrorText" when that is empty. Main thread.
VEKMMEDIAAUDIO_API void BuildAudioErrorNotice(VEKAudioResult result,
                                              const VEKString& file,
                                              VEKUnicodeString& title,
                                              VEKUnicodeString& text);

/// The player/recorder dialog: buttons Record, Play, Pause, Stop, Start and
/// End, a position slider, the length and the format of the file. It owns
/// one VEKMMediaAudioStream that does the audio work and stops it when it
/// is destroyed.
///
/// Use: construct it (or get one from VEKAudio::GetAudioPlayerDialog), then
/// Open(path) to play a file or Create(path) to record a new one (the user
/// picks the format in a recording-attributes dialog first), and show it.
/// The user drives it through its controls; a program (or a test) drives it
/// the same way through VEKDlgModel, which presses buttons and moves the
/// slider as a view would. Visible titles come from the resources
/// "VEKMMediaAudioDialog".
///
/// Threads: main thread only, and the main loop (VEKMainLoop) must run: the
/// stream's reports (position, end of playback, errors) arrive as thread
/// messages that are applied on the main thread there. The static stream
/// callbacks below are the only members called on other threads.
///
/// Errors: constructing a dialog makes it the process-wide error handler of
/// every stream; destroying it clears the handler if it is still its own
/// (destroying a dialog whose handler a later one replaced leaves it). An
/// error is shown in a notice window named "error" (BuildAudioErrorNotice,
/// naming the dialog's file) that blocks input to the dialog until the user
/// dismisses it, and is released then. After a playback that ended by an
/// error, the slider shows the position the next Play starts from.
///
/// The controls never show a state the stream contradicts: without a file
/// every control is insensitive and the length and format read "N/A"; the
/// playing, recording and paused rows are shown only while the stream
/// plays, records or is paused, also after an error or a failed start.
///
/// Life: a child of `parent`, destroyed with it. In the player layout its OK
/// and Cancel ask for its delayed destruction. Delete it directly only on
/// the main thread outside its own notifications; otherwise call
/// RequestDelayedDestruction().
class VEKMMEDIAAUDIO_API VEKMMediaAudioDialog : public VEKDlgDialog {
 public:
  /// Builds every control (all insensitive: nothing can be done before a file
  /// is opened or created), attaches to the main-thread queue, makes the
  /// stream and installs the process-wide error handler. Opens no file and
  /// shows nothing. `style`: the layout bits above. Main thread.
  VEKMMediaAudioDialog(VEKDialog* parent, const VEKString& name,
                       VEKStyle style);
  /// Detaches from the queue first (no report is applied to it afterwards),
  /// then closes and deletes the stream, which stops its audio and completes
  /// a recording's header (blocking as the stream's Stop does), clears the
  /// error handler if it is still this dialog's, and dismisses a
  /// recording-attributes dialog that is still open.
  ~VEKMMediaAudioDialog() override;
  VEKMMediaAudioDialog(const VEKMMediaAudioDialog&) = delete;
  VEKMMediaAudioDialog& operator=(const VEKMMediaAudioDialog&) = delete;

  /// The resource files of the titles: level <= 0 "VEKMMediaAudioDialog";
  /// higher levels are the base's, one level down.
  const char* GetResourceFilename(int level) const override;

  /// Opens `path` for playback and shows its length and format; the user
  /// can then play it. Blocks while the header is read. Returns 0, or
  /// #VEKAudioE_FAIL when the file does not open (the stream's own code
  /// reaches the user in an error notice); the stream has then let go of
  /// any file it held before, and the dialog shows no file.
  VEKAudioResult Open(const VEKString& path);
  /// Remembers `path` and shows the recording-attributes dialog (a child
  /// named "AudioAttributes"); the file is created in the chosen format when
  /// the user confirms it, after which Record is available. Always 0.
  VEKAudioResult Create(const VEKString& path);

  /// @name Toolkit callbacks
  ///@{

  /// Called by the toolkit when the user presses a button (sender,
  /// notification and data are not used); each does what its button says:
  /// play, record, pause, stop, go to the start, go to the end. A failure
  /// shows an error notice. Main thread.
  void cb_Play(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Record(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Pause(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Stop(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_Start(VEKCommand* sender, VEKNotification* notification, void* data);
  void cb_End(VEKCommand* sender, VEKNotification* notification, void* data);
  ///@}
  /// @name Slider callbacks
  ///@{

  /// The user released or dragged the slider: seek to its value. Moves of
  /// the slider by position reports do not call these. Main thread.
  void cb_SliderModify(VEKCommand* sender, VEKNotification* notification,
                       void* data);
  void cb_SliderDrag(VEKCommand* sender, VEKNotification* notification,
                     void* data);
  ///@}
  /// @name Recording-attributes callbacks
  ///@{

  /// The recording-attributes dialog was confirmed (the file is created in
  /// the chosen format), or cancelled or closed (no file). Main thread.
  void cb_CreateOK(VEKCommand* sender, VEKNotification* notification,
                   void* data);
  void cb_CreateCancel(VEKCommand* sender, VEKNotification* notification,
                       void* data);
  ///@}
  /// The dialog's own OK or Cancel in the player layout: asks for its
  /// delayed destruction. Main thread.
  void cb_Finish(VEKCommand* sender, VEKNotification* notification, void* data);

  /// @name Stream callbacks
  ///@{

  /// Registered with the stream (and as the error handler), `data` being
  /// the dialog. Called on any thread; each only posts a
  /// VEKAudioDialogMessage to the main thread, where it is applied to the
  /// dialog if it still exists.
  static void cb_EndOfPlayback(void* data);
  static void cb_CursorPosition(double seconds, std::uint32_t frames,
                                void* data);
  static void cb_ErrorHandler(VEKAudioResult result, void* data);
  ///@}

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
  // A recording has ended: the slider's range and the length text become
  // the stream's length, the slider moved to its end if asked.
  void ShowRecordedLength(bool sliderAtEnd);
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
