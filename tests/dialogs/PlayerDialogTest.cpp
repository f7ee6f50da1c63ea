// The player/recorder dialog driven as a user would: through the toolkit
// model, on the virtual audio device, with the headless main loop delivering
// the stream's messages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "VEKAudio.h"
#include "VEKAudioDialogMessage.h"
#include "VEKDlgSelectorList.h"
#include "VEKMMediaAudioAttributesDialog.h"
#include "VEKMMediaAudioDialog.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMsgCatalog.h"

namespace {

using dialogtest::ControlStates;
using dialogtest::LabelText;

// Drives the player and recorder dialog from button press to file contents and checks what a user
// would see: control states, label texts, slider and notices. Tests press buttons or call the
// dialog's static callbacks, then pump the main loop, because stream reports reach the dialog as
// queued messages. Audio time is the virtual device's clock, which the tests advance themselves.
// The stream's error handler, the device configuration and the notice list are shared by the
// dialogs of the process, so tests that run several cases reset them in between. The last fixture
// rebuilds the dialog with a different allocation failing each time.
constexpr VEKStyle kFullWithTexts =
    VEKAudioDlgPosition | VEKAudioDlgLength | VEKAudioDlgAttributes;

// Loads the dialog's catalog anew and returns the message without arguments filled in, so a test
// compares against the text in force instead of repeating it as a literal.
std::string CatalogText(const char* key) {
  VEKMsgCatalog catalog;
  catalog.LoadMsgCatalog("VEKMMediaAudioDialog", nullptr);
  return catalog.GetCatalogMsg(key).BuildMessage(nullptr).str();
}

// Samples the virtual device played, as the 16-bit values of a mono file.
std::vector<std::uint16_t> PlayedSamples() {
  const std::vector<char> bytes = vekwin32::testing::VirtualPlayedBytes();
  std::vector<std::uint16_t> samples;
  // Testing i + 1 drops an odd byte at the end instead of reading past it.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first: 0x70 0x17 becomes 0x1770, which is 6000. Without the casts to unsigned char
    // a byte of 0x80 or more could be sign-extended and spoil the high half.
    samples.push_back(static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[i]) |
        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return samples;
}

class PlayerDialogTest : public dialogtest::DialogTest {
 protected:
  // A dialog made without a parent and not deleted by its test is left to TearDown, which deletes
  // the remaining top-level windows.
  VEKMMediaAudioDialog* NewDialog(VEKStyle style, VEKDialog* parent = nullptr) {
    return new VEKMMediaAudioDialog(parent, "Recorder", style);
  }

  // Gives null in a layout without a slider, such as style 0. The helpers below dereference the
  // result at once, so they need a style that has one.
  static VEKDlgSlider* Slider(VEKDialog* dialog) {
    return VEKDlgModel::Find<VEKDlgSlider>(dialog, "Position");
  }

  // False means the press was refused, as for an insensitive button; ExpectNoFile relies on that.
  static bool Press(VEKDialog* dialog, const char* button) {
    return VEKDlgModel::Press(
        VEKDlgModel::Find<VEKDlgPushButton>(dialog, button));
  }

  // Play is insensitive while the stream plays and comes back when it ends, which makes this the
  // condition for waiting out a playback. The dialog must have a Play control, because the result
  // of the search is dereferenced unchecked.
  static bool PlayButtonBack(VEKDialog* dialog) {
    return VEKDlgModel::FindWindow(dialog, "Play")->GetSensitivity() ==
           VEKSensitive;
  }

  // Lets the device run just past `seconds` of an 8000 Hz file and waits for
  // the position reports to show it. The clock moves once, so the device
  // cannot run ahead of the slider between two reports.
  static bool RunPast(VEKDialog* dialog, float seconds,
                      bool (*reached)(VEKDlgSlider*, float)) {
    // The extra 80 frames are 10 ms, so the target is crossed and not merely met: 0.25 s gives
    // 2000 + 80 = 2080 frames.
    vekwin32::testing::AdvanceVirtualClock(
        static_cast<std::uint32_t>(seconds * 8000) + 80);
    // Waits for reports the step above has already caused; the clock stands still here, and a
    // missing report ends in false when Pump times out.
    return Pump([&] { return reached(Slider(dialog), seconds); });
  }
  static bool PlayPast(VEKDialog* dialog, float seconds) {
    // The lambda captures nothing, so it converts to the plain function pointer RunPast takes;
    // slider and time come in as arguments.
    return RunPast(dialog, seconds, [](VEKDlgSlider* s, float t) {
      return s->GetCurrentValue() >= t;
    });
  }
  // A recording makes the slider's range grow, so progress is read from the maximum and not from
  // the current value. If the maximum is already that high, for example on a longer file, the wait
  // ends at once.
  static bool RecordPast(VEKDialog* dialog, float seconds) {
    return RunPast(dialog, seconds, [](VEKDlgSlider* s, float t) {
      return s->GetMaximum() >= t;
    });
  }

  // The no-file state: nothing can be pressed, nothing of a file is shown.
  static void ExpectNoFile(VEKDialog* dialog) {
    // Seven dots mean that the six buttons and the slider exist but are insensitive; a missing
    // control would show as a space.
    EXPECT_EQ(ControlStates(dialog), ".......");
    for (const char* button :
         {"Record", "Play", "Pause", "Stop", "Start", "End"}) {
      EXPECT_FALSE(Press(dialog, button)) << button;
    }
    EXPECT_EQ(LabelText(dialog, "infoLength"), "N/A");
    EXPECT_EQ(LabelText(dialog, "infoAttributes"), "N/A");
    EXPECT_EQ(Slider(dialog)->GetMaximum(), 0.0f);
    EXPECT_EQ(Slider(dialog)->GetCurrentValue(), 0.0f);
  }

  // Delivers an error as the stream's handler would and waits for its notice.
  void DeliverError(VEKMMediaAudioDialog* dialog, VEKAudioResult code) {
    // Counting first keeps notices from earlier steps from satisfying the wait. The callback
    // merely queues a message, so the loop has to run before the notice exists. A failed ASSERT
    // leaves this helper, not the test that called it.
    const std::size_t before = VEKDlgModel::GetNotices().size();
    VEKMMediaAudioDialog::cb_ErrorHandler(code, dialog);
    ASSERT_TRUE(Pump([&] { return VEKDlgModel::GetNotices().size() > before; }))
        << "code " << code;
  }
};

TEST_F(PlayerDialogTest, LayoutsPlaceTheControlsOfTheirStyle) {
  // One control's expectation. `exists` tells whether the layout makes the control at all,
  // `placed` whether it sits in a grid cell; for an unplaced one the row, column and columns are
  // zeros that are not compared.
  struct Place {
    const char* name;
    bool exists;
    bool placed;
    int row, column, columns;
    int visibility;
  };
  struct Layout {
    VEKStyle style;
    std::vector<Place> places;
  };
  // Style 0 is one row of buttons with no slider or texts. Style 15 moves Play, Pause and Stop to
  // columns 0 to 2, hides Record, Start and End, and adds the slider and texts in the rows below.
  const Layout layouts[] = {
      {0,
       {{"Record", true, true, 0, 0, 1, VEKShown},
        {"Play", true, true, 0, 1, 1, VEKShown},
        {"Pause", true, true, 0, 2, 1, VEKShown},
        {"Stop", true, true, 0, 3, 1, VEKShown},
        {"separator", true, true, 0, 4, 1, VEKShown},
        {"Start", true, true, 0, 5, 1, VEKShown},
        {"End", true, true, 0, 6, 1, VEKShown},
        {"Position", false, false, 0, 0, 0, 0},
        {"titleLength", false, false, 0, 0, 0, 0},
        {"infoLength", false, false, 0, 0, 0, 0},
        {"infoAttributes", false, false, 0, 0, 0, 0}}},
      {15,
       {{"Record", true, false, 0, 0, 0, VEKHidden},
        {"Play", true, true, 0, 0, 1, VEKShown},
        {"Pause", true, true, 0, 1, 1, VEKShown},
        {"Stop", true, true, 0, 2, 1, VEKShown},
        {"separator", true, false, 0, 0, 0, VEKShown},
        {"Start", true, false, 0, 0, 0, VEKHidden},
        {"End", true, false, 0, 0, 0, VEKHidden},
        {"Position", true, true, 1, 0, 7, VEKShown},
        {"titleLength", true, true, 2, 0, 2, VEKShown},
        {"infoLength", true, true, 2, 2, 5, VEKShown},
        {"infoAttributes", true, true, 3, 0, 7, VEKShown}}},
  };
  for (const Layout& layout : layouts) {
    VEKMMediaAudioDialog* dialog = NewDialog(layout.style);
    for (const Place& place : layout.places) {
      SCOPED_TRACE(std::string("style ") + std::to_string(layout.style) + " " +
                   place.name);
      VEKDialog* control = VEKDlgModel::FindWindow(dialog, place.name);
      ASSERT_EQ(control != nullptr, place.exists);
      // Absence was expected here, and the checks that follow would dereference null.
      if (control == nullptr) continue;
      const VEKGridConstraints& grid = control->GetGridConstraints();
      EXPECT_EQ(grid.placed, place.placed);
      if (place.placed) {
        EXPECT_EQ(grid.row, place.row);
        EXPECT_EQ(grid.column, place.column);
        EXPECT_EQ(grid.columns, place.columns);
        EXPECT_EQ(grid.rows, 1);
        EXPECT_EQ(grid.justification, 30);
      }
      // Checked apart from the placement, since the two differ: in style 15 the separator has no
      // cell but stays VEKShown, while the unplaced buttons are VEKHidden.
      EXPECT_EQ(control->GetVisibility(), place.visibility);
    }
    // Style 0 and style 15 end with the same window style, so the layout cannot be told from
    // GetStyle.
    EXPECT_EQ(dialog->GetStyle(), 0x1040e01u);
    delete dialog;
  }
}

TEST_F(PlayerDialogTest, NewDialogShowsNoFileAndRefusesEveryButton) {
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ExpectNoFile(dialog);
  EXPECT_EQ(LabelText(dialog, "separator"), "  ");
  EXPECT_EQ(Slider(dialog)->GetDecimalPoint(), 3);
  EXPECT_EQ(std::string(dialog->GetResourceFilename(0)),
            "VEKMMediaAudioDialog");
  // Index 0 is the dialog's own catalog and the base class's names follow, moved up by one: index
  // 1 here is index 0 there.
  EXPECT_EQ(std::string(dialog->GetResourceFilename(1)),
            std::string(dialog->VEKDialog::GetResourceFilename(0)));
}

TEST_F(PlayerDialogTest, CatalogTextsReplaceTheBuiltInOnesOnlyWhenNotEmpty) {
  const std::string catalogDir = File("catalogs");
  std::filesystem::create_directories(catalogDir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // catalog before the dialog looks for it. The Title entry is left empty on purpose.
  std::ofstream(catalogDir + "/VEKMMediaAudioDialog.cat")
      << "Title =\nLength = Span:\nErrorTitle = Oops\nDefaultErrorText = "
         "Something failed\n"
         "AudioAttributes = Pick a format\n";
  // Must be set before the dialog is built, because the catalog's texts are already expected on
  // its labels.
  ASSERT_EQ(setenv("VEK_CATALOG_PATH", catalogDir.c_str(), 1), 0);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  // Code 1 has no message of its own, so the catalog's default text stands in.
  DeliverError(dialog, VEKAudioGeneralFailure);
  dialog->Create(File("new.wav"));
  // Kept until Create has put up the attributes dialog, whose title also comes from the catalog.
  // The environment belongs to the whole process, so it is restored for later tests.
  unsetenv("VEK_CATALOG_PATH");

  // An empty catalog entry does not blank the title: the built-in text stays.
  EXPECT_EQ(dialog->GetTitle().str(), "Audio Recorder");
  EXPECT_EQ(LabelText(dialog, "titleLength"), "Span:");
  ASSERT_EQ(VEKDlgModel::GetNotices().size(), 1u);
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].title, "Oops");
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].text, "Something failed");
  EXPECT_EQ(
      VEKDlgModel::FindWindow(dialog, "AudioAttributes")->GetTitle().str(),
      "Pick a format");
}

// A float file shows as float in the player, and plays.
TEST_F(PlayerDialogTest, FloatFileShowsAsFloat) {
  const std::string path = MakeWav("float.wav", 8000, 32, 2, 800, 3);
  VEKDlgDialog* dialog =
      VEKAudio::GetAudioPlayerDialog(nullptr, VEKUnicodeString(path.c_str()));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(LabelText(dialog, "infoAttributes"),
            "8000Hz, 32-bit float, Stereo");
  EXPECT_EQ(LabelText(dialog, "infoLength"), "0.100s");
  delete dialog;
}

// The whole road of one request: facade, player dialog, Play, the slider
// following the position, the end of playback returning the buttons.
TEST_F(PlayerDialogTest, PlaybackFromTheFacadeFollowsThePositionToTheEnd) {
  const std::string path = MakeWav("tone.wav", 8000, 16, 1, 4000);
  VEKDlgDialog* dialog =
      VEKAudio::GetAudioPlayerDialog(nullptr, VEKUnicodeString(path.c_str()));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->GetName(), "Player");
  EXPECT_EQ(LabelText(dialog, "infoLength"), "0.500s");
  EXPECT_EQ(LabelText(dialog, "infoAttributes"), "8000Hz, 16-bit, Mono");
  EXPECT_FLOAT_EQ(Slider(dialog)->GetMaximum(), 0.5f);
  // One step per frame: 4000 frames at 8000 Hz make 0.5 s, which is also the slider's maximum and
  // the length text.
  EXPECT_EQ(Slider(dialog)->GetSteps(), 4000u);
  EXPECT_EQ(ControlStates(dialog),
            "++..+++");  // Record is hidden, though set as in every layout

  std::vector<float> values;
  // Records each change of the slider's value, so the test can judge the whole course of the
  // playback and not just where it ended.
  const int listener = VEKDlgModel::AddChangeListener(
      [&](VEKDialog* window, const char* property) {
        if (window == Slider(dialog) && std::string(property) == "value")
          values.push_back(Slider(dialog)->GetCurrentValue());
      });
  ASSERT_TRUE(Press(dialog, "Play"));
  // While playing, just Pause, Stop and the slider can be used.
  EXPECT_EQ(ControlStates(dialog), "..++..+");
  ASSERT_TRUE(PlayPast(dialog, 0.25f));
  ASSERT_TRUE(AdvanceUntil([&] { return PlayButtonBack(dialog); }));
  // The listener refers to `values` and `dialog` on this stack frame, so it has to go before they
  // do.
  VEKDlgModel::RemoveChangeListener(listener);

  EXPECT_EQ(ControlStates(dialog), "++..+++");
  // On an empty list max_element returns end(), which the next checks would dereference.
  ASSERT_FALSE(values.empty());
  // The slider moved forward while playing; the last report after a playback
  // that ended by itself is the frame it began at.
  const auto peak = std::max_element(values.begin(), values.end());
  EXPECT_GE(*peak, 0.25f);
  // Order is required up to the peak only: 0.1, 0.26, 0.5, 0 passes, while 0.26, 0.1, 0.5 does
  // not.
  EXPECT_TRUE(std::is_sorted(values.begin(), peak));
  EXPECT_EQ(PlayedSamples().size(), 4000u);
  // Playing and closing a writable file writes nothing to it.
  delete dialog;
  EXPECT_EQ(dialogtest::ReadAll(path), dialogtest::WavImage(8000, 16, 1, 4000));
}

TEST_F(PlayerDialogTest, ControlStatesFollowTheTable) {
  const std::string path = MakeWav("table.wav", 8000, 16, 1, 8000);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  // Returns an action for the loop to run later, so building the table presses nothing. `error`
  // works the same way.
  const auto press = [&](const char* button) {
    return [this, dialog, button] {
      ASSERT_TRUE(Press(dialog, button)) << button;
    };
  };
  const auto error = [&](VEKAudioResult code) {
    return [this, dialog, code] { DeliverError(dialog, code); };
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* states;  // Record Play Pause Stop Start End Slider
  };
  // The steps share one dialog and each starts in the state the step before left, so their order
  // matters. The recording row differs from the playing row just in the slider, which is off. A
  // paused stream turns everything on but Pause, and it is resumed with the button that started
  // it.
  const Step steps[] = {
      {"open", [&] { ASSERT_EQ(dialog->Open(path.c_str()), 0); }, "++..+++"},
      {"play", press("Play"), "..++..+"},
      {"pause", press("Pause"), "++.++++"},
      {"resume", press("Play"), "..++..+"},
      {"stop", press("Stop"), "++..+++"},
      {"end", press("End"), "++..+++"},
      {"start", press("Start"), "++..+++"},
      {"play again", press("Play"), "..++..+"},
      // The handler hears every stream of the process: an error while this
      // one plays on leaves its playing row, whatever the code.
      {"error 3 while playing", error(VEKAudioFileCreateFailure), "..++..+"},
      {"error 2 while playing", error(VEKAudioFileOpenFailure), "..++..+"},
      {"error 20 while playing", error(VEKAudioDeviceError), "..++..+"},
      {"error 22 while playing", error(VEKAudioNoUMS), "..++..+"},
      {"error 15 while playing", error(VEKAudioCannotWrite), "..++..+"},
      {"end of playback",
       [&] {
         // The first step that moves the clock. Until here the playback cannot reach its end, so
         // the error steps above really meet a playing stream.
         ASSERT_TRUE(AdvanceUntil([&] { return PlayButtonBack(dialog); }));
       },
       "++..+++"},
      {"record", press("Record"), "..++..."},
      {"pause recording", press("Pause"), "++.++++"},
      {"resume recording", press("Record"), "..++..."},
      {"stop recording", press("Stop"), "++..+++"},
  };
  EXPECT_EQ(ControlStates(dialog), ".......");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // An ASSERT inside the action leaves just the lambda; the states are still compared
    // afterwards, under this step's name.
    step.act();
    EXPECT_EQ(ControlStates(dialog), step.states);
  }
}

TEST_F(PlayerDialogTest, ReadOnlyFileNeverOffersRecord) {
  const std::string path = MakeWav("locked.wav", 8000, 16, 1, 8000);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Taken before the dialog opens the file, for the byte comparison at the end.
  const dialogtest::Bytes before = dialogtest::ReadAll(path);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);
  EXPECT_EQ(ControlStates(dialog)[0], '.');
  // Each press must be one the current row accepts: Start is refused while playing, so it comes
  // after Pause, and the second Play resumes the stream so that Stop has something to stop.
  for (const char* button : {"Play", "Pause", "Start", "Play", "Stop", "End"}) {
    ASSERT_TRUE(Press(dialog, button)) << button;
    EXPECT_EQ(ControlStates(dialog)[0], '.') << "after " << button;
  }
  DeliverError(dialog, VEKAudioCannotRead);
  // The row of a stopped stream with Record taken out; an error must not bring Record back.
  EXPECT_EQ(ControlStates(dialog), ".+..+++");
  delete dialog;
  EXPECT_EQ(dialogtest::ReadAll(path), before);
}

// A refused format: the notice says what the file holds beside the
// catalog's message.
TEST_F(PlayerDialogTest, RefusedFormatNoticeNamesTheFormat) {
  const std::string path = MakeWav("double.wav", 8000, 64, 1, 100, 3);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  EXPECT_EQ(dialog->Open(path.c_str()), VEKAudioE_FAIL);
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  EXPECT_EQ(
      VEKDlgModel::GetNotices()[0].text,
      dialogtest::NoticeText(path, VEKAudioNotAPCMWavFile) + " (64-bit float)");
  // The probe that found the format reported nothing: one notice only.
  Pump([] { return VEKDlgModel::GetNotices().size() > 1; },
       std::chrono::milliseconds(300));
  EXPECT_EQ(VEKDlgModel::GetNotices().size(), 1u);
  EXPECT_EQ(ControlStates(dialog), ".......");
  delete dialog;
}

TEST_F(PlayerDialogTest,
       MissingFileShowsTheStreamMessageAndKeepsEverythingOff) {
  const std::string path = File("missing.wav");
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  EXPECT_EQ(dialog->Open(path.c_str()), VEKAudioE_FAIL);
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  // The notice names the file it is about.
  const VEKNoticeRecord& notice = VEKDlgModel::GetNotices()[0];
  EXPECT_EQ(notice.text, dialogtest::NoticeText(path, VEKAudioFileOpenFailure));
  EXPECT_FALSE(
      VEKMMediaAudioStream::GetErrorMessage(VEKAudioFileOpenFailure).IsEmpty());
  EXPECT_EQ(notice.title, CatalogText("ErrorTitle"));
  EXPECT_EQ(notice.name, "error");
  EXPECT_EQ(notice.parent, dialog);
  EXPECT_EQ(ControlStates(dialog), ".......");
  EXPECT_EQ(LabelText(dialog, "infoLength"), "N/A");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PlayerDialogTest,
       DeviceRefusingTheFormatShowsTheErrorAndReturnsToReady) {
  Configure([](vekwin32::testing::VirtualDeviceConfig& config) {
    config.refuseAllFormats = true;
  });
  const std::string path = MakeWav("refused.wav", 8000, 16, 1, 800);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].text,
            dialogtest::NoticeText(path, VEKAudioDeviceUnsupportedFormat));
  EXPECT_EQ(ControlStates(dialog), "++..+++");
  EXPECT_TRUE(PlayedSamples().empty());
}

TEST_F(PlayerDialogTest, SliderSeeksWhilePlaying) {
  const std::string path = MakeWav("seek.wav", 8000, 16, 1, 8000);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(PlayPast(dialog, 0.2f));
  // 0.75 s at 8000 Hz is frame 6000.
  ASSERT_TRUE(VEKDlgModel::SetSliderByUser(Slider(dialog), 0.75f));
  ASSERT_TRUE(AdvanceUntil([&] { return PlayButtonBack(dialog); }));

  const std::vector<std::uint16_t> samples = PlayedSamples();
  // Each 16-bit sample holds its own frame index, so the first 6000 marks the place where the seek
  // took effect.
  const auto jump = std::find(samples.begin(), samples.end(), 6000);
  ASSERT_NE(jump, samples.end());
  // The next check reads the sample before the jump, so there must be one.
  ASSERT_NE(jump, samples.begin());
  EXPECT_LT(*(jump - 1),
            3000);  // played up to about 0.2 s, then went on at 0.75 s
  // Frame 4000 lies in the skipped stretch between about 1680 and 6000; finding it would mean the
  // device played straight through.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 4000), 0);
  // From frame 6000 to the end of 8000 frames are 2000 samples, the last of them 7999.
  EXPECT_EQ(samples.end() - jump, 2000);
  EXPECT_EQ(samples.back(), 7999);
}

TEST_F(PlayerDialogTest, StartAndEndWhilePausedMoveTheStreamThatStaysPaused) {
  const std::string path = MakeWav("paused.wav", 8000, 16, 1, 4000);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);

  // Start: back to frame 0; Play then resumes from there.
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(PlayPast(dialog, 0.2f));
  ASSERT_TRUE(Press(dialog, "Pause"));
  // The device's record keeps growing over all playbacks of this test, so later checks measure
  // from this count.
  const std::size_t playedAtPause = PlayedSamples().size();
  ASSERT_TRUE(Press(dialog, "Start"));
  // Pause and Stop go off as they do for a stopped stream, although the next Play resumes a paused
  // one.
  EXPECT_EQ(ControlStates(dialog), "++..+++");
  EXPECT_EQ(Slider(dialog)->GetCurrentValue(), 0.0f);
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(AdvanceUntil([&] { return PlayButtonBack(dialog); }));
  std::vector<std::uint16_t> samples = PlayedSamples();
  // The whole file is played again from frame 0. If 1680 samples were out at the pause, the total
  // is 5680 and sample 1680 holds the value 0.
  ASSERT_EQ(samples.size(), playedAtPause + 4000);
  EXPECT_EQ(samples[playedAtPause], 0);
  EXPECT_EQ(samples.back(), 3999);

  // End: the position goes to the last frame; Play resumes there and the
  // playback ends at once without another sample.
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(PlayPast(dialog, 0.2f));
  ASSERT_TRUE(Press(dialog, "Pause"));
  const std::size_t playedAtSecondPause = PlayedSamples().size();
  ASSERT_TRUE(Press(dialog, "End"));
  // 4000 frames at 8000 Hz end at 0.5 s.
  EXPECT_FLOAT_EQ(Slider(dialog)->GetCurrentValue(), 0.5f);
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(AdvanceUntil([&] { return PlayButtonBack(dialog); }));
  // No frame is left to play after End, but the end of playback must still be reported, or the
  // wait above would not succeed.
  EXPECT_EQ(PlayedSamples().size(), playedAtSecondPause);
}

TEST_F(PlayerDialogTest, RecordingThroughTheAttributesDialogWritesTheFile) {
  const std::string path = File("take.wav");
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  // Create returns success once the attributes dialog is up. No file exists until that dialog is
  // confirmed.
  ASSERT_EQ(dialog->Create(path.c_str()), 0);
  auto* attributes = VEKDlgModel::Find<VEKMMediaAudioAttributesDialog>(
      dialog, "AudioAttributes");
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->GetVisibility(), VEKShown);
  EXPECT_EQ(attributes->GetTitle().str(), CatalogText("AudioAttributes"));
  EXPECT_EQ(attributes->GetStyle(), 0x40e00u);
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(VEKDlgModel::SelectLine(
      VEKDlgModel::Find<VEKDlgSelectorList>(attributes, "attributes"), 2));
  ASSERT_TRUE(VEKDlgModel::ConfirmDialog(attributes));
  // An empty file offers recording and nothing else, as there is nothing to play or seek in.
  EXPECT_EQ(ControlStates(dialog), "+......");
  EXPECT_EQ(LabelText(dialog, "infoLength"), "0.000s");
  EXPECT_EQ(LabelText(dialog, "infoAttributes"), "8000Hz, 16-bit, Mono");
  // Confirming does not destroy the window on the spot; that happens when the pending work runs.
  VEKMainLoop::ProcessPending();
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(attributes));

  ASSERT_TRUE(Press(dialog, "Record"));
  EXPECT_EQ(ControlStates(dialog), "..++...");
  // The range and the length text grow with the position reports.
  ASSERT_TRUE(RecordPast(dialog, 0.25f));
  EXPECT_NE(LabelText(dialog, "infoLength"), "0.000s");
  ASSERT_TRUE(Press(dialog, "Pause"));
  EXPECT_EQ(ControlStates(dialog), "++.++++");
  VEKDlgSlider* slider = Slider(dialog);
  const float recorded = slider->GetMaximum();
  EXPECT_GE(recorded, 0.25f);
  // The clock moved once, by 2080 frames or 0.26 s, so the recording cannot have reached 0.5 s.
  EXPECT_LT(recorded, 0.5f);
  EXPECT_EQ(slider->GetCurrentValue(), recorded);
  // The slider has one step per frame, which makes this the recording's length in frames; the
  // label, the file size and the header are all checked against it.
  const unsigned int frames = slider->GetSteps();
  EXPECT_FLOAT_EQ(recorded, frames / 8000.0f);
  VEKUnicodeString shown;
  shown.BuildFromNum(frames / 8000.0, "%.3f");
  EXPECT_EQ(LabelText(dialog, "infoLength"), shown.str() + "s");

  ASSERT_TRUE(Press(dialog, "Stop"));
  EXPECT_EQ(ControlStates(dialog), "++..+++");
  // The file is read after its dialog is gone, so nothing can still be writing to it.
  delete dialog;

  const dialogtest::Bytes file = dialogtest::ReadAll(path);
  // 44 header bytes plus 2 bytes per mono frame: 2080 frames give 4204 bytes. Fatal, because the
  // checks below index into these bytes.
  ASSERT_EQ(file.size(), 44u + 2u * frames);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, hence 36 instead of 44.
  EXPECT_EQ(dialogtest::GetLe(file, 4, 4), 36u + 2u * frames);
  EXPECT_EQ(dialogtest::GetLe(file, 20, 2), 1u);     // PCM
  EXPECT_EQ(dialogtest::GetLe(file, 22, 2), 1u);     // mono
  EXPECT_EQ(dialogtest::GetLe(file, 24, 4), 8000u);  // rate
  EXPECT_EQ(dialogtest::GetLe(file, 34, 2), 16u);    // bits
  EXPECT_EQ(dialogtest::GetLe(file, 40, 4), 2u * frames);
  // The virtual input delivers a frame counter.
  for (unsigned int f = 0; f < 16; ++f)
    EXPECT_EQ(dialogtest::GetLe(file, 44 + 2 * f, 2), f);
}

// A format confirmed for an existing file, then no recording: whichever way
// the dialog ends, the file stays as it was.
TEST_F(PlayerDialogTest, ConfirmedFormatWithoutRecordingKeepsTheFile) {
  const std::string path = MakeWav("keep.wav", 22050, 16, 2, 3000);
  const dialogtest::Bytes before = dialogtest::ReadAll(path);
  for (const char* ending : {"delete", "cancel", "failed record"}) {
    SCOPED_TRACE(ending);
    VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
    ASSERT_EQ(dialog->Create(path.c_str()), 0);
    auto* attributes = VEKDlgModel::Find<VEKMMediaAudioAttributesDialog>(
        dialog, "AudioAttributes");
    ASSERT_NE(attributes, nullptr);
    ASSERT_TRUE(VEKDlgModel::ConfirmDialog(attributes));
    EXPECT_EQ(LabelText(dialog, "infoLength"), "0.000s");
    EXPECT_EQ(dialogtest::ReadAll(path), before);
    if (std::string(ending) == "failed record") {
      Configure([](vekwin32::testing::VirtualDeviceConfig& config) {
        config.failOpen = true;
      });
      EXPECT_TRUE(Press(dialog, "Record"));
      EXPECT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
      VEKDlgModel::ClearNotices();
    }
    // Cancel leaves the dialog to its host, which deletes it.
    if (std::string(ending) == "cancel") {
      EXPECT_TRUE(VEKDlgModel::CancelDialog(dialog));
    }
    VEKMainLoop::ProcessPending();
    if (VEKDlgModel::IsLiveWindow(dialog)) delete dialog;
    EXPECT_EQ(dialogtest::ReadAll(path), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.wav"});
  }
}

TEST_F(PlayerDialogTest,
       CancellingTheAttributesDialogClosesTheFileAndCancelsTheRecorder) {
  struct Host : VEKDlgDialog {
    Host() : VEKDlgDialog(nullptr, "Host", 0) {}
    void cb_Cancelled(VEKCommand*, VEKNotification*, void*) { ++cancelled; }
    int cancelled = 0;
  };
  const std::string held = MakeWav("held.wav", 8000, 16, 1, 800);
  // Another stream gets a writable file that the dialog holds for reading
  // only.
  const auto heldElsewhere = [&] {
    VEKMMediaAudioStream other;
    return other.Open(held.c_str()) == 0 && other.IsReadOnly() != 0;
  };
  const std::function<bool(VEKDlgDialog*)> cancels[] = {
      VEKDlgModel::CancelDialog, VEKDlgModel::CloseDialog,
      VEKDlgModel::CloseWindowByUser};
  for (const auto& cancel : cancels) {
    Host* host = new Host;
    VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts, host);
    host->AddAnalyseNotificationCB(dialog, dialog->GetDiaCANCELNotification(),
                                   VEKCommandMethodCast(&Host::cb_Cancelled),
                                   nullptr);
    ASSERT_EQ(dialog->Open(held.c_str()), 0);
    EXPECT_TRUE(heldElsewhere());
    dialog->Create(File("never.wav"));
    ASSERT_TRUE(
        cancel(VEKDlgModel::Find<VEKDlgDialog>(dialog, "AudioAttributes")));
    EXPECT_EQ(host->cancelled, 1);
    EXPECT_FALSE(heldElsewhere());
    EXPECT_FALSE(std::filesystem::exists(File("never.wav")));
    delete host;
    VEKDlgModel::ClearNotices();
  }
}

// Ending the dialog while it plays stops the audio and releases the device.
TEST_F(PlayerDialogTest, PlayerLayoutEndsItselfOnOkOrCancel) {
  const std::string path = MakeWav("finish.wav", 8000, 16, 1, 8000);
  for (const auto& finish :
       {VEKDlgModel::ConfirmDialog, VEKDlgModel::CancelDialog}) {
    VEKMMediaAudioDialog* dialog = NewDialog(15);
    ASSERT_EQ(dialog->Open(path.c_str()), 0);
    ASSERT_TRUE(Press(dialog, "Play"));
    ASSERT_TRUE(PlayPast(dialog, 0.1f));
    // Shows that a device is really in use, so that the zero at the end means it was released.
    EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 1u);
    ASSERT_TRUE(finish(dialog));
    // Ending comes in two stages: the request is visible at once while the object still lives, and
    // the deletion follows with the pending work.
    EXPECT_TRUE(dialog->IsDestructionRequested());
    VEKMainLoop::ProcessPending();
    // The pointer may dangle from here on. It serves just as an address to look up; no member may
    // be called through it.
    EXPECT_FALSE(VEKDlgModel::IsLiveWindow(dialog));
    EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u);
  }
}

TEST_F(PlayerDialogTest,
       RecorderDestroyedWithItsAttributesDialogOpenIsNeverCalledBack) {
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  dialog->Create(File("a.wav"));
  VEKDialog* first = VEKDlgModel::FindWindow(dialog, "AudioAttributes");
  // A second Create replaces the first attributes dialog.
  dialog->Create(File("b.wav"));
  VEKMainLoop::ProcessPending();
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(first));
  auto* second = VEKDlgModel::Find<VEKDlgDialog>(dialog, "AudioAttributes");
  ASSERT_NE(second, nullptr);
  // Deleted while the second attributes dialog is still open. Running the queue afterwards would
  // bring out any notification still meant for the recorder.
  delete dialog;
  VEKMainLoop::ProcessPending();
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(second));
  // Neither attributes dialog was confirmed, so neither file may exist.
  EXPECT_FALSE(std::filesystem::exists(File("a.wav")));
  EXPECT_FALSE(std::filesystem::exists(File("b.wav")));
}

TEST_F(PlayerDialogTest,
       MessagesActOnTheDialogTheyNameAndNeverOnADestroyedOne) {
  const std::string path = MakeWav("two.wav", 8000, 16, 1, 16000);
  VEKMMediaAudioDialog* first = NewDialog(kFullWithTexts);
  ASSERT_EQ(first->Open(path.c_str()), 0);
  VEKMMediaAudioDialog* second =
      NewDialog(kFullWithTexts);  // the queue's destination now
  // Position in seconds and the frame it stands for: 12000 / 8000 = 1.5.
  VEKMMediaAudioDialog::cb_CursorPosition(1.5, 12000, first);
  // Comparing floats exactly is sound here, because 1.5 has an exact binary form.
  ASSERT_TRUE(Pump([&] { return Slider(first)->GetCurrentValue() == 1.5f; }));
  EXPECT_EQ(Slider(second)->GetCurrentValue(), 0.0f);

  // Queued for `first`, which is destroyed before delivery: nothing reaches it.
  VEKMMediaAudioDialog::cb_CursorPosition(0.5, 4000, first);
  VEKMMediaAudioDialog::cb_ErrorHandler(VEKAudioCannotRead, first);
  delete first;
  // A report that comes after the deletion. The address merely names the target, and delivery must
  // find that no such dialog lives.
  VEKMMediaAudioDialog::cb_EndOfPlayback(first);
  VEKMainLoop::ProcessPending();
  EXPECT_TRUE(VEKDlgModel::GetNotices().empty());
  // The factory's empty message names no dialog and is ignored.
  VEKThrMessage* empty = VEKThrMsgCreateVEKAudioDialogMessage();
  ASSERT_NE(empty, nullptr);
  empty->Release();
  EXPECT_EQ(Slider(second)->GetCurrentValue(), 0.0f);
  EXPECT_EQ(ControlStates(second), ".......");
}

TEST_F(PlayerDialogTest, ErrorHandlerStaysWithTheDialogThatInstalledItLast) {
  const std::string absent = File("absent.wav");
  // Comparing the whole list of parents also proves that there was exactly one notice.
  const auto noticeParents = [] {
    std::vector<VEKDialog*> parents;
    for (const VEKNoticeRecord& notice : VEKDlgModel::GetNotices())
      parents.push_back(notice.parent);
    return parents;
  };
  VEKMMediaAudioDialog* first = NewDialog(kFullWithTexts);
  VEKMMediaAudioDialog* second = NewDialog(kFullWithTexts);
  // This probe belongs to no dialog, yet its error shows at `second`: the process has one error
  // handler, and a dialog installs its own when it is built.
  EXPECT_EQ(VEKAudio::IsPlayableFile(absent.c_str()), VEKAudioNotPlayable);
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  EXPECT_EQ(noticeParents(), std::vector<VEKDialog*>{second});

  // The first one's handler was replaced: its end leaves the second's.
  delete first;
  VEKDlgModel::ClearNotices();
  EXPECT_EQ(second->Open(absent.c_str()), VEKAudioE_FAIL);
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  EXPECT_EQ(noticeParents(), std::vector<VEKDialog*>{second});

  // A dialog that ends as the last to have installed it switches it off.
  delete NewDialog(kFullWithTexts);
  VEKDlgModel::ClearNotices();
  EXPECT_EQ(second->Open(absent.c_str()), VEKAudioE_FAIL);
  // Nothing is expected, so the loop runs its full 50 ms to give a wrong notice the time to
  // appear; without that the empty list would prove little.
  Pump([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(VEKDlgModel::GetNotices().empty());
}

// A handler the application installs after dialogs were made is its own:
// destroying those dialogs, the one that installed last included, leaves it.
TEST_F(PlayerDialogTest, ApplicationHandlerInstalledAfterADialogSurvivesIt) {
  // Stands for the application's own handler. The function is static because the stream takes a
  // plain function with a data pointer, and the mutex covers calls from a worker thread.
  struct Heard {
    std::mutex mutex;
    std::vector<VEKAudioResult> codes;
    static void OnError(VEKAudioResult code, void* data) {
      auto* self = static_cast<Heard*>(data);
      const std::lock_guard<std::mutex> lock(self->mutex);
      self->codes.push_back(code);
    }
  } heard;
  VEKMMediaAudioDialog* older = NewDialog(kFullWithTexts);
  VEKMMediaAudioDialog* newer = NewDialog(kFullWithTexts);
  VEKMMediaAudioStream::SetErrorHandler(&Heard::OnError, &heard);
  // The last dialog to install a handler goes first. It must notice that the handler in force is
  // no longer its own and leave it alone.
  delete newer;
  delete older;
  VEKMMediaAudioStream stream;
  // The stream returns the exact code, where the dialog's Open gives the general failure.
  EXPECT_EQ(stream.Open(File("absent.wav").c_str()), VEKAudioFileOpenFailure);
  {
    const std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.codes,
              std::vector<VEKAudioResult>{VEKAudioFileOpenFailure});
  }
  EXPECT_TRUE(VEKDlgModel::GetNotices().empty());
  // `heard` is a local object, so the handler pointing at it must be removed before the test
  // returns.
  VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
}

// Makes writes past `bytes` fail (short, then EFBIG) for its lifetime, as a
// full disk would; 0 changes nothing.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : active_(bytes != 0) {
    if (!active_) return;
    // By default SIGXFSZ ends the process. It is ignored before the limit is lowered, so that an
    // oversized write fails with an error the stream can report.
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Lowers the soft limit alone. The hard limit stays, which lets the destructor raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    if (!active_) return;
    // The limit goes back before the signal does; in the other order a write in between could end
    // the process.
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousSignal_);
  }
  // A copy would restore the settings a second time, possibly while the original's limit is still
  // needed.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  // False for a limit of 0; the destructor then leaves signal and limit untouched.
  bool active_;
  rlimit previous_{};
  void (*previousSignal_)(int) = SIG_DFL;
};

// A worker that fails has ended its playback or recording: after the notice
// the controls show a stopped stream, and the device is free.
TEST_F(PlayerDialogTest,
       WorkerFailureShowsTheNoticeThenTheRowOfTheEndedStream) {
  const struct {
    const char* what;
    const char* button;
    VEKAudioResult code;
    std::uint64_t deviceFailsAfter;
    rlim_t fileLimit;
  } cases[] = {
      {"playback device fails", "Play", VEKAudioDeviceError, 4000, 0},
      {"recording device fails", "Record", VEKAudioDeviceError, 4000, 0},
      {"recording cannot write", "Record", VEKAudioCannotWrite, 0, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configure([&](vekwin32::testing::VirtualDeviceConfig& config) {
      config.failAfterBytes = c.deviceFailsAfter;
    });
    // Longer than the ring: a failure is told from an end only once every
    // buffer has been written.
    const std::string path = MakeWav("worker.wav", 8000, 16, 1, 160000);
    VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
    ASSERT_EQ(dialog->Open(path.c_str()), 0);
    {
      FileSizeLimit limit(c.fileLimit);
      ASSERT_TRUE(Press(dialog, c.button));
      ASSERT_TRUE(
          AdvanceUntil([] { return !VEKDlgModel::GetNotices().empty(); }));
    }
    ASSERT_EQ(VEKDlgModel::GetNotices().size(), 1u);
    EXPECT_EQ(VEKDlgModel::GetNotices()[0].text,
              dialogtest::NoticeText(path, c.code));
    EXPECT_EQ(ControlStates(dialog), "++..+++");
    EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u);
    const unsigned int shownFrames = Slider(dialog)->GetSteps();
    const std::string shownLength = LabelText(dialog, "infoLength");
    delete dialog;
    VEKDlgModel::ClearNotices();
    if (std::string(c.button) != "Record") continue;
    // The recording's length as it reached the file, not the last report.
    const unsigned int frames =
        dialogtest::GetLe(dialogtest::ReadAll(path), 40, 4) / 2;
    EXPECT_EQ(shownFrames, frames);
    VEKUnicodeString length;
    length.BuildFromNum(frames / 8000.0, "%.3f");
    EXPECT_EQ(shownLength, length.str() + "s");
  }
}

// A file cut shorter while it plays: what Open found is no longer there,
// and the user hears of a read failure, not of a silent end.
TEST_F(PlayerDialogTest, FileCutWhilePlayingGivesTheReadFailureNotice) {
  // Longer than the ring, which the worker fills at once.
  const std::string path = MakeWav("cut.wav", 8000, 16, 1, 160000);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);
  ASSERT_TRUE(Press(dialog, "Play"));
  ASSERT_TRUE(PlayPast(dialog, 0.1f));
  std::filesystem::resize_file(path, 44 + 1000);
  ASSERT_TRUE(AdvanceUntil([dialog] {
    return !VEKDlgModel::GetNotices().empty() || PlayButtonBack(dialog);
  }));
  ASSERT_EQ(VEKDlgModel::GetNotices().size(), 1u);
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].text,
            dialogtest::NoticeText(path, VEKAudioCannotRead));
  EXPECT_EQ(ControlStates(dialog), "++..+++");
  EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u);
}

// A playback that the device ends by failing: the slider shows the
// position the next Play starts from, which is where the failed one began.
TEST_F(PlayerDialogTest, DeviceFailureLeavesTheSliderWherePlayStarts) {
  const std::string path = MakeWav("device.wav", 8000, 16, 1, 160000);
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  ASSERT_EQ(dialog->Open(path.c_str()), 0);
  ASSERT_TRUE(VEKDlgModel::SetSliderByUser(Slider(dialog), 2.0f));
  Configure([](vekwin32::testing::VirtualDeviceConfig& config) {
    config.failAfterBytes = 8000;  // half a second
  });
  ASSERT_TRUE(Press(dialog, "Play"));
  // The slider moves on with the playback before the device fails.
  vekwin32::testing::AdvanceVirtualClock(1680);
  ASSERT_TRUE(
      Pump([dialog] { return Slider(dialog)->GetCurrentValue() >= 2.2f; }));
  ASSERT_TRUE(AdvanceUntil([] { return !VEKDlgModel::GetNotices().empty(); }));
  ASSERT_TRUE(Pump([dialog] { return PlayButtonBack(dialog); }));
  const float shown = Slider(dialog)->GetCurrentValue();

  // A device that works again; its played bytes start empty.
  vekwin32::testing::ResetVirtualDevice();
  Configure([](vekwin32::testing::VirtualDeviceConfig&) {});
  ASSERT_TRUE(Press(dialog, "Play"));
  vekwin32::testing::AdvanceVirtualClock(800);
  ASSERT_TRUE(Pump([] { return !PlayedSamples().empty(); }));
  // Each sample holds its frame index.
  EXPECT_EQ(PlayedSamples().front(), std::lround(shown * 8000));
}

// The errors of every stream reach the dialog made last; the one whose
// stream failed shows that too, and the other one's playback goes on.
TEST_F(PlayerDialogTest, FailureOfAnotherDialogsStreamMovesOnlyThatDialog) {
  const std::string recorded = MakeWav("recorded.wav", 8000, 16, 1, 8000);
  const std::string played = MakeWav("played.wav", 8000, 16, 1, 80000);
  VEKMMediaAudioDialog* recorder = NewDialog(kFullWithTexts);
  ASSERT_EQ(recorder->Open(recorded.c_str()), 0);
  VEKMMediaAudioDialog* player = NewDialog(kFullWithTexts);
  ASSERT_EQ(player->Open(played.c_str()), 0);
  ASSERT_TRUE(Press(player, "Play"));
  // Only devices opened from here on fail: the recorder's input.
  Configure([](vekwin32::testing::VirtualDeviceConfig& config) {
    config.failAfterBytes = 4000;
  });
  ASSERT_TRUE(Press(recorder, "Record"));
  ASSERT_TRUE(AdvanceUntil([] { return !VEKDlgModel::GetNotices().empty(); }));

  EXPECT_EQ(VEKDlgModel::GetNotices()[0].parent, player);
  // Shown by the dialog made last, which names its own file.
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].text,
            dialogtest::NoticeText(played, VEKAudioDeviceError));
  EXPECT_EQ(ControlStates(recorder), "++..+++");
  EXPECT_EQ(ControlStates(player), "..++..+");
  EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 1u);
}

// The stream's Open and Create let go of the file they had before they
// fail, and a cancelled Create closes it: nothing of it may stay on view.
TEST_F(PlayerDialogTest, LosingTheFileShowsTheNoFileState) {
  const auto attributes = [](VEKMMediaAudioDialog* dialog) {
    return VEKDlgModel::Find<VEKDlgDialog>(dialog, "AudioAttributes");
  };
  const struct {
    const char* what;
    std::function<void(VEKMMediaAudioDialog*)> lose;
  } cases[] = {
      {"second Open fails",
       [&](VEKMMediaAudioDialog* dialog) {
         EXPECT_EQ(dialog->Open(File("missing.wav").c_str()), VEKAudioE_FAIL);
       }},
      {"Create fails",
       [&](VEKMMediaAudioDialog* dialog) {
         // The missing folder matters when the attributes dialog is confirmed, as that is when the
         // file is to be made.
         dialog->Create(File("no/such/folder/new.wav"));
         ASSERT_TRUE(VEKDlgModel::ConfirmDialog(attributes(dialog)));
       }},
      {"Create cancelled",
       [&](VEKMMediaAudioDialog* dialog) {
         dialog->Create(File("new.wav"));
         ASSERT_TRUE(VEKDlgModel::CancelDialog(attributes(dialog)));
       }},
  };
  const std::string held = MakeWav("held.wav", 8000, 16, 1, 8000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
    ASSERT_EQ(dialog->Open(held.c_str()), 0);
    // Playing and stopping first gives the dialog something to lose: without a file in use, the
    // no-file state would prove nothing.
    ASSERT_TRUE(Press(dialog, "Play"));
    ASSERT_TRUE(PlayPast(dialog, 0.1f));
    ASSERT_TRUE(Press(dialog, "Stop"));
    c.lose(dialog);
    // Whatever error the loss reports is shown first.
    Pump([] { return false; }, std::chrono::milliseconds(20));
    ExpectNoFile(dialog);
    delete dialog;
    VEKDlgModel::ClearNotices();
  }
}

// With the handler switched off no message corrects the controls, so they
// must follow the stream: a start that fails shows a stopped stream.
TEST_F(PlayerDialogTest, StartThatFailsUnheardShowsNoRunningRow) {
  const struct {
    const char* what;
    std::function<void(vekwin32::testing::VirtualDeviceConfig&)> device;
  } cases[] = {
      {"format refused",
       [](vekwin32::testing::VirtualDeviceConfig& config) {
         config.refuseAllFormats = true;
       }},
      {"device cannot be opened",
       [](vekwin32::testing::VirtualDeviceConfig& config) {
         config.failOpen = true;
       }},
  };
  const std::string path = MakeWav("unheard.wav", 8000, 16, 1, 8000);
  for (const auto& c : cases) {
    for (const char* button : {"Play", "Record"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + button);
      Configure(c.device);
      VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
      ASSERT_EQ(dialog->Open(path.c_str()), 0);
      // Has to come after the dialog is built, because building it installs the dialog's own
      // handler.
      VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
      // The press itself is accepted; it is the start behind it that fails.
      ASSERT_TRUE(Press(dialog, button));
      // Read without pumping the loop, so the row must already be right when Press returns.
      EXPECT_EQ(ControlStates(dialog), "++..+++");
      delete dialog;
    }
  }
  EXPECT_TRUE(VEKDlgModel::GetNotices().empty());
}

TEST_F(PlayerDialogTest, DismissedNoticesAreReleased) {
  VEKMMediaAudioDialog* dialog = NewDialog(kFullWithTexts);
  for (int i = 0; i < 50; ++i)
    VEKMMediaAudioDialog::cb_ErrorHandler(VEKAudioGeneralFailure, dialog);
  ASSERT_TRUE(Pump([] { return VEKDlgModel::GetNotices().size() == 50; }));
  // Lets the deletions still waiting in the queue run before the children are counted.
  VEKMainLoop::ProcessPending();
  const std::vector<VEKDialog*> children = dialog->GetChildWindows();
  // The notice records outlast their windows: 50 records remain while no child named "error" may
  // be left.
  EXPECT_EQ(std::count_if(
                children.begin(), children.end(),
                [](VEKDialog* child) { return child->GetName() == "error"; }),
            0);
}

}  // namespace

namespace {

// Adds nothing to the base fixture; the test makes its dialogs with a plain new.
class PlayerDialogAllocationTest : public dialogtest::DialogTest {};

// Whichever control (or the queue party) cannot be made, the dialog is
// built without it and every action skips what is missing.
TEST_F(PlayerDialogAllocationTest, SurvivesAnyOfItsAllocationsFailing) {
  const std::string path = MakeWav("any.wav", 8000, 16, 1, 800);
  // The counter keeps rising when objects are deleted, so building and deleting one dialog yields
  // the number of allocations to try.
  const long before = VEKBaseUnknown::GetAllocationCount();
  delete new VEKMMediaAudioDialog(nullptr, "Recorder", kFullWithTexts);
  const int allocations =
      static_cast<int>(VEKBaseUnknown::GetAllocationCount() - before);
  // Guards against a count so small that the loop would pass without testing much.
  ASSERT_GT(allocations, 10);
  // Allocation 0 is the dialog itself: the new-expression then yields null.
  for (int failing = 1; failing < allocations; ++failing) {
    SCOPED_TRACE(failing);
    // Lets `failing` allocations succeed and fails the one after: with 1, the dialog itself is
    // made and the next object is not.
    VEKBaseUnknown::SetAllocationFailures(failing, 1);
    auto* dialog =
        new VEKMMediaAudioDialog(nullptr, "Recorder", kFullWithTexts);
    // Switched off right after construction, so just the missing part is tested and later work can
    // allocate normally.
    VEKBaseUnknown::SetAllocationFailures(0, 0);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Open(path.c_str()), 0);
    for (const char* button :
         {"Play", "Pause", "Start", "Play", "Stop", "End"}) {
      // The button may be the part that is missing, so Find can give null and the result of the
      // press is not checked.
      VEKDlgModel::Press(VEKDlgModel::Find<VEKDlgPushButton>(dialog, button));
    }
    VEKMMediaAudioDialog::cb_ErrorHandler(VEKAudioCannotRead, dialog);
    VEKMMediaAudioDialog::cb_CursorPosition(0.05, 400, dialog);
    dialog->Create(File("new.wav"));
    VEKMainLoop::ProcessPending();
    // Guarded, because the attributes dialog may be missing in some rounds.
    if (auto* attributes =
            VEKDlgModel::Find<VEKDlgDialog>(dialog, "AudioAttributes")) {
      VEKDlgModel::ConfirmDialog(attributes);
    }
    delete dialog;
    // Runs what was still queued for the deleted dialog, so that a late delivery would show up in
    // the round that caused it.
    VEKMainLoop::ProcessPending();
  }
  // None of the crippled dialogs may have left its playback device open.
  EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u);
}

}  // namespace
