#include "VEKMMediaAudioDialog.h"

#include <array>
#include <new>
#include <vector>

#include "VEKAudioDialogMessage.h"
#include "VEKAudioDialogRegistry.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSlider.h"
#include "VEKMMediaAudioAttributesDialog.h"
#include "VEKMMediaAudioAttributesText.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKMsgCatalog.h"
#include "VEKMsgQSingleMsgNotif.h"
#include "VEKThrMessageQueue.h"
#include "VEKUnicodeString.h"

namespace {

// Values the framework is given as they are; their meaning is the toolkit's.
constexpr VEKStyle kDialogStyle = 0x1040e01;
constexpr VEKStyle kAttributesDialogStyle = 0x40e00;
constexpr VEKStyle kNoticeStyle = 0x8040200;
constexpr int kJustification = 30;
constexpr unsigned int kCursorPeriodMs = 69;
constexpr const char* kCatalogName = "VEKMMediaAudioDialog";

// The codes of an Open or Create (their operation has already shown its
// outcome) and one that no operation raises: the row shown stays, as far as
// the stream agrees with it.
bool KeepsControls(VEKAudioResult result) {
  return result == VEKAudioFileOpenFailure ||
         result == VEKAudioFileCreateFailure || result == VEKAudioNoUMS;
}

// The catalog's text for `key` when it is there and not empty.
void ReplaceFromCatalog(const VEKMsgCatalog& catalog, const char* key,
                        VEKUnicodeString& text) {
  const VEKMsg message = catalog.GetCatalogMsg(key);
  if (!message.IsEmpty()) text = message.BuildMessage(nullptr);
}

}  // namespace

void BuildAudioErrorNotice(VEKAudioResult result, const VEKString& file,
                           VEKUnicodeString& title, VEKUnicodeString& text) {
  title = VEKUnicodeString();
  VEKUnicodeString message = VEKMMediaAudioStream::GetErrorMessage(result);
  VEKMsgCatalog catalog;
  if (catalog.LoadMsgCatalog(kCatalogName, nullptr) != 0) {
    ReplaceFromCatalog(catalog, "ErrorTitle", title);
    if (message.IsEmpty())
      ReplaceFromCatalog(catalog, "DefaultErrorText", message);
  }
  text = VEKUnicodeString();
  if (!file.IsEmpty()) {
    text += file.CastToCharPtr();
    if (!message.IsEmpty()) text += "\n\n";
  }
  text += message;
}

namespace {

VEKUnicodeString LengthText(double seconds) {
  VEKUnicodeString text;
  text.BuildFromNum(seconds, "%.3f");
  text += "s";
  return text;
}

void Place(VEKDialog* control, int row, int column, int columns) {
  if (control != nullptr)
    control->SetGridConstraints(row, column, columns, 1, kJustification);
}

// Subscriptions by a button's activate notification, added and removed in
// the same order.
struct ButtonBinding {
  VEKDlgPushButton* button;
  VEKCommandMethod method;
};

// The attributes dialog's four notifications and the members they reach;
// added by Create and removed by the same table.
struct NotificationBinding {
  VEKNotification* notification;
  VEKCommandMethod method;
};

std::array<NotificationBinding, 4> AttributesBindings(
    VEKMMediaAudioAttributesDialog* child) {
  const VEKCommandMethod ok =
      VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_CreateOK);
  const VEKCommandMethod cancel =
      VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_CreateCancel);
  return {{{child->GetDiaOKNotification(), ok},
           {child->GetDiaCANCELNotification(), cancel},
           {child->GetDiaCLOSENotification(), cancel},
           {child->GetWindCloseNotification(), cancel}}};
}

}  // namespace

VEKMMediaAudioDialog::VEKMMediaAudioDialog(VEKDialog* parent,
                                           const VEKString& name,
                                           VEKStyle style)
    : VEKDlgDialog(parent, name, kDialogStyle),
      playButton(nullptr),
      recordButton(nullptr),
      pauseButton(nullptr),
      stopButton(nullptr),
      startButton(nullptr),
      endButton(nullptr),
      positionSlider(nullptr),
      separatorLabel(nullptr),
      lengthTitleLabel(nullptr),
      attributesLabel(nullptr),
      lengthLabel(nullptr),
      attributesDialog(nullptr),
      stream(nullptr),
      showPosition((style & VEKAudioDlgPosition) != 0 ? 1u : 0u),
      showLength((style & VEKAudioDlgLength) != 0 ? 1u : 0u),
      showAttributes((style & VEKAudioDlgAttributes) != 0 ? 1u : 0u),
      playerOnly((style & VEKAudioDlgPlayerOnly) != 0 ? 1u : 0u),
      path(),
      messageQueue(nullptr),
      shownState(ControlState::NoFile) {
  // Attach before the stream exists, so that no stream event can find the
  // dialog half-registered.
  messageQueue = VEKThrMessageQueue::GetMainThreadMessageQueue();
  if (messageQueue != nullptr) {
    messageQueue->Initialize();
    messageQueue->Enable(0);
    messageQueue->SetDestinationCommand(this);
  }
  VEKAudioDialogRegistry::Register(this, messageQueue);
  AddAnalyseNotificationCB(
      nullptr, VEKMsgQSingleMsgNotif::ClassName(),
      VEKCommandMethodCast(&VEKMMediaAudioDialog::ThreadMessagesCBM), nullptr);

  VEKUnicodeString title("Audio Recorder");
  VEKUnicodeString caption("Length:");
  VEKMsgCatalog catalog;
  if (catalog.LoadMsgCatalog(kCatalogName, nullptr) != 0) {
    ReplaceFromCatalog(catalog, "Title", title);
    ReplaceFromCatalog(catalog, "Length", caption);
  }
  SetTitle(title);

  recordButton = new VEKDlgPushButton(this, "Record", 0);
  playButton = new VEKDlgPushButton(this, "Play", 0);
  pauseButton = new VEKDlgPushButton(this, "Pause", 0);
  stopButton = new VEKDlgPushButton(this, "Stop", 0);
  startButton = new VEKDlgPushButton(this, "Start", 0);
  endButton = new VEKDlgPushButton(this, "End", 0);
  if (showPosition != 0) {
    positionSlider = new VEKDlgSlider(this, "Position", 0);
    if (positionSlider != nullptr) {
      positionSlider->SetRange(0, 0, 0);
      positionSlider->SetDecimalPoint(3);
      positionSlider->SetCurrentValue(0, 0);
    }
  }
  if (showLength != 0) {
    lengthTitleLabel = new VEKDlgLabel(this, "titleLength", 0);
    if (lengthTitleLabel != nullptr) lengthTitleLabel->SetTitle(caption);
    lengthLabel = new VEKDlgLabel(this, "infoLength", 0);
    if (lengthLabel != nullptr) lengthLabel->SetTitle("N/A");
  }
  if (showAttributes != 0) {
    attributesLabel = new VEKDlgLabel(this, "infoAttributes", 0);
    if (attributesLabel != nullptr) attributesLabel->SetTitle("N/A");
  }
  separatorLabel = new VEKDlgLabel(this, "separator", 0);
  if (separatorLabel != nullptr) separatorLabel->SetTitle("  ");

  for (VEKDialog* control : {static_cast<VEKDialog*>(recordButton),
                             static_cast<VEKDialog*>(playButton),
                             static_cast<VEKDialog*>(pauseButton),
                             static_cast<VEKDialog*>(stopButton),
                             static_cast<VEKDialog*>(startButton),
                             static_cast<VEKDialog*>(endButton),
                             static_cast<VEKDialog*>(positionSlider)}) {
    if (control != nullptr) control->SetSensitivity(VEKInsensitive);
  }

  if (playerOnly != 0) {
    Place(playButton, 0, 0, 1);
    Place(pauseButton, 0, 1, 1);
    Place(stopButton, 0, 2, 1);
  } else {
    Place(recordButton, 0, 0, 1);
    Place(playButton, 0, 1, 1);
    Place(pauseButton, 0, 2, 1);
    Place(stopButton, 0, 3, 1);
    Place(separatorLabel, 0, 4, 1);
    Place(startButton, 0, 5, 1);
    Place(endButton, 0, 6, 1);
  }
  Place(positionSlider, 1, 0, 7);
  Place(lengthTitleLabel, 2, 0, 2);
  Place(lengthLabel, 2, 2, 5);
  Place(attributesLabel, 3, 0, 7);

  const ButtonBinding bindings[] = {
      {recordButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Record)},
      {playButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Play)},
      {pauseButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Pause)},
      {stopButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Stop)},
      {startButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Start)},
      {endButton, VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_End)},
  };
  for (const ButtonBinding& binding : bindings) {
    if (binding.button == nullptr) continue;
    AddAnalyseNotificationCB(binding.button,
                             binding.button->GetPushBActivateNotification(),
                             binding.method, nullptr);
  }
  if (positionSlider != nullptr) {
    AddAnalyseNotificationCB(
        positionSlider, positionSlider->GetSliderModifyNotification(),
        VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_SliderModify), nullptr);
    AddAnalyseNotificationCB(
        positionSlider, positionSlider->GetSliderDragNotification(),
        VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_SliderDrag), nullptr);
  }

  if (playerOnly != 0) {
    AddAnalyseNotificationCB(
        this, GetDiaOKNotification(),
        VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Finish), nullptr);
    AddAnalyseNotificationCB(
        this, GetDiaCANCELNotification(),
        VEKCommandMethodCast(&VEKMMediaAudioDialog::cb_Finish), nullptr);
    for (VEKDialog* hidden : {static_cast<VEKDialog*>(recordButton),
                              static_cast<VEKDialog*>(startButton),
                              static_cast<VEKDialog*>(endButton)}) {
      if (hidden != nullptr) hidden->SetVisibility(VEKHidden);
    }
  }

  stream = new (std::nothrow) VEKMMediaAudioStream();
  VEKMMediaAudioStream::SetErrorHandler(&VEKMMediaAudioDialog::cb_ErrorHandler,
                                        this);
}

VEKMMediaAudioDialog::~VEKMMediaAudioDialog() {
  // Leave the registry first: from here on no callback posts for this dialog
  // and none is half-way through a post; closing the party then discards the
  // messages still waiting for it.
  VEKAudioDialogRegistry::Unregister(this);
  if (messageQueue != nullptr) messageQueue->Close();
  messageQueue = nullptr;
  RemoveAnalyseNotificationCB(nullptr, VEKMsgQSingleMsgNotif::ClassName(),
                              nullptr);

  if (stream != nullptr) {
    stream->Close();
    delete stream;
    stream = nullptr;
  }
  // Only while the handler is still this dialog's: another dialog or the
  // application may have installed its own since.
  VEKMMediaAudioStream::ClearErrorHandlerIf(
      &VEKMMediaAudioDialog::cb_ErrorHandler, this);

  // An attributes dialog still open must never call back into this dialog:
  // drop its subscriptions before the window tree destroys it with us.
  DismissAttributesDialog();

  for (VEKDlgPushButton* button : {recordButton, playButton, pauseButton,
                                   stopButton, startButton, endButton}) {
    if (button != nullptr)
      RemoveAnalyseNotificationCB(
          button, button->GetPushBActivateNotification(), nullptr);
  }
  if (positionSlider != nullptr) {
    RemoveAnalyseNotificationCB(
        positionSlider, positionSlider->GetSliderModifyNotification(), nullptr);
    RemoveAnalyseNotificationCB(
        positionSlider, positionSlider->GetSliderDragNotification(), nullptr);
  }

  playButton = recordButton = pauseButton = stopButton = startButton =
      endButton = nullptr;
  positionSlider = nullptr;
  separatorLabel = lengthTitleLabel = attributesLabel = lengthLabel = nullptr;
}

const char* VEKMMediaAudioDialog::GetResourceFilename(int level) const {
  if (level <= 0) return "VEKMMediaAudioDialog";
  return VEKDialog::GetResourceFilename(level - 1);
}

VEKAudioResult VEKMMediaAudioDialog::Open(const VEKString& newPath) {
  if (stream == nullptr) return VEKAudioE_FAIL;
  path = newPath;
  if (stream->Open(path) != 0) {
    // The stream has let go of the file it had before.
    ShowState(shownState);
    return VEKAudioE_FAIL;
  }
  stream->NotifyEndOfPlayback(&VEKMMediaAudioDialog::cb_EndOfPlayback, this);
  if (showPosition != 0 || showLength != 0) {
    stream->NotifyCursorPosition(
        kCursorPeriodMs, &VEKMMediaAudioDialog::cb_CursorPosition, this);
  }
  ShowState(ControlState::Opened);
  if (positionSlider != nullptr) {
    if (stream->GetFrameLength() != 0)
      positionSlider->SetSensitivity(VEKSensitive);
    positionSlider->SetRange(0, static_cast<float>(stream->GetTimeLength()),
                             stream->GetFrameLength());
  }
  ShowLength(stream->GetTimeLength());
  ShowAttributes();
  return 0;
}

VEKAudioResult VEKMMediaAudioDialog::Create(const VEKString& newPath) {
  path = newPath;
  VEKUnicodeString title("Audio attributes");
  VEKMsgCatalog catalog;
  if (catalog.LoadMsgCatalog(kCatalogName, nullptr) != 0)
    ReplaceFromCatalog(catalog, "AudioAttributes", title);

  // A second Create while the first attributes dialog is still open would
  // leave the first one's subscriptions pointing at the second one.
  DismissAttributesDialog();
  attributesDialog = new VEKMMediaAudioAttributesDialog(this, "AudioAttributes",
                                                        kAttributesDialogStyle);
  if (attributesDialog == nullptr) return 0;
  attributesDialog->SetTitle(title);
  for (const NotificationBinding& binding :
       AttributesBindings(attributesDialog)) {
    AddAnalyseNotificationCB(attributesDialog, binding.notification,
                             binding.method, nullptr);
  }
  attributesDialog->SetVisibility(VEKShown);
  return 0;
}

void VEKMMediaAudioDialog::DismissAttributesDialog() {
  VEKMMediaAudioAttributesDialog* child = attributesDialog;
  attributesDialog = nullptr;
  if (child == nullptr || !VEKDlgModel::IsLiveWindow(child)) return;
  for (const NotificationBinding& binding : AttributesBindings(child)) {
    RemoveAnalyseNotificationCB(child, binding.notification, nullptr);
  }
  child->RequestDelayedDestruction();
}

void VEKMMediaAudioDialog::cb_CreateOK(VEKCommand*, VEKNotification*, void*) {
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint16_t channels = 0;
  if (attributesDialog != nullptr) {
    rate = attributesDialog->GetSelectedSampleRate();
    bits = attributesDialog->GetSelectedBitsPerSample();
    channels = attributesDialog->GetSelectedNumberOfChannels();
    DismissAttributesDialog();
  }
  if (stream == nullptr) return;
  if (stream->Create(path, rate, bits, channels) != 0) {
    // The stream has let go of the file it had before.
    ShowState(shownState);
    return;
  }
  stream->NotifyEndOfPlayback(&VEKMMediaAudioDialog::cb_EndOfPlayback, this);
  if (showPosition != 0 || showLength != 0) {
    stream->NotifyCursorPosition(
        kCursorPeriodMs, &VEKMMediaAudioDialog::cb_CursorPosition, this);
  }
  ShowState(ControlState::NewRecording);
  if (positionSlider != nullptr) positionSlider->SetRange(0, 0, 0);
  ShowLength(0.0);
  ShowAttributes();
}

void VEKMMediaAudioDialog::cb_CreateCancel(VEKCommand*, VEKNotification*,
                                           void*) {
  DismissAttributesDialog();
  if (stream != nullptr) stream->Close();
  ShowState(shownState);
  SendNotification(this, GetDiaCANCELNotification());
}

void VEKMMediaAudioDialog::cb_Play(VEKCommand*, VEKNotification*, void*) {
  Run(ControlState::Playing, &VEKMMediaAudioStream::Play);
}

void VEKMMediaAudioDialog::cb_Record(VEKCommand*, VEKNotification*, void*) {
  Run(ControlState::Recording, &VEKMMediaAudioStream::Record);
}

// Play and Record both continue whatever was paused. The controls follow
// the call: a start that fails leaves no row of a running stream behind,
// whether or not its failure reaches a handler.
void VEKMMediaAudioDialog::Run(
    ControlState state, VEKAudioResult (VEKMMediaAudioStream::*begin)()) {
  if (stream != nullptr) {
    if (stream->IsPaused() != 0) {
      stream->Resume();
    } else {
      (stream->*begin)();
    }
  }
  ShowState(state);
}

void VEKMMediaAudioDialog::cb_Pause(VEKCommand*, VEKNotification*, void*) {
  Halt(true);
}

void VEKMMediaAudioDialog::cb_Stop(VEKCommand*, VEKNotification*, void*) {
  Halt(false);
}

void VEKMMediaAudioDialog::Halt(bool pausing) {
  if (stream == nullptr) return;
  const bool tracksLength = showPosition != 0 || showLength != 0;
  const bool wasRecording = tracksLength && stream->IsRecording() != 0;
  if (pausing) {
    stream->Pause();
  } else {
    stream->Stop();
  }
  ShowState(pausing ? ControlState::Paused : ControlState::Ready);
  // After a stop the slider's value follows from the position report that
  // stopping posts.
  if (wasRecording) ShowRecordedLength(pausing);
}

void VEKMMediaAudioDialog::ShowRecordedLength(bool sliderAtEnd) {
  const double length = stream->GetTimeLength();
  if (positionSlider != nullptr) {
    positionSlider->SetRange(0, static_cast<float>(length),
                             stream->GetFrameLength());
    if (sliderAtEnd)
      positionSlider->SetCurrentValue(static_cast<float>(length), 0);
  }
  ShowLength(length);
}

void VEKMMediaAudioDialog::cb_Start(VEKCommand*, VEKNotification*, void*) {
  if (stream == nullptr) return;
  if (positionSlider != nullptr) positionSlider->SetCurrentValue(0, 0);
  stream->SetFrameOffset(0);
  ShowState(ControlState::Ready);
}

void VEKMMediaAudioDialog::cb_End(VEKCommand*, VEKNotification*, void*) {
  if (stream == nullptr) return;
  if (positionSlider != nullptr)
    positionSlider->SetCurrentValue(static_cast<float>(stream->GetTimeLength()),
                                    0);
  stream->SetFrameOffset(stream->GetFrameLength());
  ShowState(ControlState::Ready);
}

void VEKMMediaAudioDialog::cb_SliderModify(VEKCommand*, VEKNotification*,
                                           void*) {
  if (stream != nullptr && positionSlider != nullptr) {
    stream->SetTimeOffset(
        static_cast<double>(positionSlider->GetCurrentValue()));
  }
}

void VEKMMediaAudioDialog::cb_SliderDrag(VEKCommand* sender,
                                         VEKNotification* notification,
                                         void* data) {
  cb_SliderModify(sender, notification, data);
}

void VEKMMediaAudioDialog::cb_Finish(VEKCommand*, VEKNotification*, void*) {
  RequestDelayedDestruction();
}

void VEKMMediaAudioDialog::cb_EndOfPlayback(void* data) {
  VEKAudioDialogMessage::PostEndOfPlayback(
      static_cast<VEKMMediaAudioDialog*>(data));
}

void VEKMMediaAudioDialog::cb_CursorPosition(double seconds,
                                             std::uint32_t frames, void* data) {
  VEKAudioDialogMessage::PostCursorPosition(
      static_cast<VEKMMediaAudioDialog*>(data), seconds, frames);
}

void VEKMMediaAudioDialog::cb_ErrorHandler(VEKAudioResult result, void* data) {
  VEKAudioDialogMessage::PostError(static_cast<VEKMMediaAudioDialog*>(data),
                                   result);
}

void VEKMMediaAudioDialog::ThreadMessagesCBM(VEKCommand*,
                                             VEKNotification* notification,
                                             void*) {
  const VEKAudioDialogMessage* message =
      VEKAudioDialogMessage::Accept(notification);
  if (message == nullptr) return;
  // A message acts on the dialog it names, not on the one that received it.
  message->dialog->ApplyMessage(*message);
}

void VEKMMediaAudioDialog::ApplyMessage(const VEKAudioDialogMessage& message) {
  switch (message.kind) {
    case VEKAudioDialogMessage::EndOfPlayback:
      // Late when a new playback has started since: that one's row stays.
      ShowState(ControlState::Ready);
      break;
    case VEKAudioDialogMessage::CursorPosition:
      if (stream != nullptr && stream->IsRecording() != 0) {
        if (positionSlider != nullptr) {
          positionSlider->SetRange(0, static_cast<float>(message.timeOffset),
                                   message.frameOffset);
        }
        ShowLength(message.timeOffset);
      }
      if (positionSlider != nullptr)
        positionSlider->SetCurrentValue(static_cast<float>(message.timeOffset),
                                        0);
      break;
    case VEKAudioDialogMessage::Error:
      ShowError(message.result);
      break;
    default:
      break;
  }
}

void VEKMMediaAudioDialog::ShowError(VEKAudioResult result) {
  VEKUnicodeString title;
  VEKUnicodeString text;
  // The handler is process-wide, but the dialog that receives an error is
  // the one whose stream the user is driving: its file is named.
  BuildAudioErrorNotice(result, path, title, text);
  // The catalog's text for a refused format is general: when this dialog's
  // own file is the one refused, what it holds goes beside it. The code
  // alone does not say whose file it was, so a probe opens it, without the
  // handler: its report would bring this notice back.
  if (result == VEKAudioNotAPCMWavFile &&
      !VEKMMediaAudioStream::GetErrorMessage(result).IsEmpty() &&
      (stream == nullptr || stream->GetSampleRate() == 0)) {
    const bool handled = VEKMMediaAudioStream::ClearErrorHandlerIf(
        &VEKMMediaAudioDialog::cb_ErrorHandler, this);
    VEKMMediaAudioStream probe;
    const bool refused = probe.Open(path) == VEKAudioNotAPCMWavFile;
    if (handled) {
      VEKMMediaAudioStream::SetErrorHandler(
          &VEKMMediaAudioDialog::cb_ErrorHandler, this);
    }
    if (refused) {
      text += " (";
      text += VEKMMediaAudioStream::DescribeFileFormat(path);
      text += ")";
    }
  }
  VEKDlgNotify* notice = new VEKDlgNotify(this, "error", kNoticeStyle);
  if (notice != nullptr) {
    notice->DisplayBlocked(text, title);
    // Dismissed: nothing shows it any more. A nested loop may have destroyed
    // it already, with this dialog.
    if (VEKDlgModel::IsLiveWindow(notice)) notice->RequestDelayedDestruction();
  }
  if (!VEKAudioDialogRegistry::IsLive(this)) return;
  ShowStreamStates(result);
}

void VEKMMediaAudioDialog::ShowStreamStates(VEKAudioResult result) {
  // The handler is process-wide: the error may be any dialog's stream's, or
  // none of them, so every dialog takes its row from its own stream, not
  // from the code. A worker reports its failure once it has ended, so its
  // stream is idle by the time the message arrives.
  for (VEKMMediaAudioDialog* dialog :
       VEKAudioDialogRegistry::GetLiveDialogs()) {
    const bool wasRecording = dialog->shownState == ControlState::Recording;
    const bool wasPlaying = dialog->shownState == ControlState::Playing;
    if (dialog == this && !KeepsControls(result)) {
      SetControls(StreamState());
    } else {
      dialog->ShowState(dialog->shownState);
    }
    // A playback that ended by failure sent no last position report: the
    // slider still shows where the device was, not where Play starts.
    if (wasPlaying && dialog->positionSlider != nullptr &&
        (dialog->shownState == ControlState::Ready ||
         dialog->shownState == ControlState::Paused))
      dialog->positionSlider->SetCurrentValue(
          static_cast<float>(dialog->stream->GetTimeOffset()), 0);
    // A recording that ended by failure: its length is what reached the file.
    if (wasRecording && dialog->shownState != ControlState::Recording &&
        dialog->shownState != ControlState::NoFile)
      dialog->ShowRecordedLength(false);
  }
}

VEKMMediaAudioDialog::ControlState VEKMMediaAudioDialog::StreamState() const {
  // Without a file the stream answers 11 here (1 without its implementation,
  // whose state queries then all answer 1).
  if (stream == nullptr || stream->GetLength(nullptr, nullptr) != 0)
    return ControlState::NoFile;
  if (stream->IsRecording() != 0) return ControlState::Recording;
  if (stream->IsPlaying() != 0) return ControlState::Playing;
  if (stream->IsPaused() != 0) return ControlState::Paused;
  return ControlState::Ready;
}

void VEKMMediaAudioDialog::ShowState(ControlState wanted) {
  // The rows that differ from the stream's state without contradicting it
  // stay: the ready row of a paused stream after Start or End, the
  // recording row of a playback that Record resumed, a new recording.
  const ControlState actual = StreamState();
  const auto running = [](ControlState state) {
    return state == ControlState::Playing || state == ControlState::Recording;
  };
  ControlState shown = wanted;
  if (actual == ControlState::NoFile || wanted == ControlState::NoFile ||
      running(actual) != running(wanted) ||
      (wanted == ControlState::Paused && actual != ControlState::Paused))
    shown = actual;
  SetControls(shown);
}

void VEKMMediaAudioDialog::SetControls(ControlState state) {
  enum Cell : unsigned char { Off, On, Writable, Keep };
  struct Row {
    Cell record, play, pause, stop, start, end, slider;
  };
  // Sensitivity of every control after each kind of operation.
  static constexpr Row kRows[] = {
      /* NoFile       */ {Off, Off, Off, Off, Off, Off, Off},
      /* Opened       */ {Writable, On, Off, Off, On, On, Keep},
      /* NewRecording */ {On, Off, Off, Off, Off, Off, Off},
      /* Playing      */ {Off, Off, On, On, Off, Off, On},
      /* Recording    */ {Off, Off, On, On, Off, Off, Off},
      /* Paused       */ {Writable, On, Off, On, On, On, On},
      /* Ready        */ {Writable, On, Off, Off, On, On, On},
  };
  const Row& row = kRows[static_cast<int>(state)];
  const bool writable = stream != nullptr && stream->IsReadOnly() == 0;
  const auto apply = [writable](VEKDialog* control, Cell cell) {
    if (control == nullptr) return;
    switch (cell) {
      case Off:
        control->SetSensitivity(VEKInsensitive);
        break;
      case On:
        control->SetSensitivity(VEKSensitive);
        break;
      case Writable:
        if (writable) control->SetSensitivity(VEKSensitive);
        break;
      case Keep:
        break;
    }
  };
  apply(recordButton, row.record);
  apply(playButton, row.play);
  apply(pauseButton, row.pause);
  apply(stopButton, row.stop);
  apply(startButton, row.start);
  apply(endButton, row.end);
  apply(positionSlider, row.slider);
  shownState = state;
  if (state != ControlState::NoFile) return;
  // Nothing of a file that is gone may stay on view.
  if (positionSlider != nullptr) {
    positionSlider->SetRange(0, 0, 0);
    positionSlider->SetCurrentValue(0, 0);
  }
  if (lengthLabel != nullptr) lengthLabel->SetTitle("N/A");
  if (attributesLabel != nullptr) attributesLabel->SetTitle("N/A");
}

void VEKMMediaAudioDialog::ShowLength(double seconds) {
  if (lengthLabel != nullptr) lengthLabel->SetTitle(LengthText(seconds));
}

void VEKMMediaAudioDialog::ShowAttributes() {
  if (attributesLabel == nullptr || stream == nullptr) return;
  attributesLabel->SetTitle(BuildAttributesText(
      stream->GetSampleRate(), stream->GetBitsPerSample(),
      stream->GetNumberOfChannels(), stream->GetFormatTag()));
}
