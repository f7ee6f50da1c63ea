/*
 * Tests the toolkit's dialogs and controls through VEKDlgModel, which stands in for the user:
 * presses, drags, edits and selections go in there, and the resulting notifications reach a
 * Recorder that has subscribed to them. Much of it is about the difference between what the
 * program sets and what the user does. Other tests cover titles from resource files, recorded
 * notices and change listeners. Controls are created with new and not deleted by the tests,
 * because a parent window deletes its children. Notices, handlers and resource directories are
 * shared by the whole process, so the fixtures clear them after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"
#include "VEKMainLoop.h"
#include "testsupport/ScratchDir.h"

namespace {

// A dialog that counts every notification its subscriptions receive.
class Recorder : public VEKDlgDialog {
 public:
  explicit Recorder(const char* name = "Recorder", VEKDialog* parent = nullptr)
      : VEKDlgDialog(parent, name, 0) {}
  // Appends "name:notification class", for example "Position:VEKSliderModifyNotification". The
  // sender arrives as a plain VEKCommand and must be a window for the cast to succeed, which
  // Listen ensures by accepting only a VEKDialog.
  void cb_Any(VEKCommand* sender, VEKNotification* notification, void*) {
    events.push_back(
        std::string(
            dynamic_cast<VEKDialog*>(sender)->GetName().CastToCharPtr()) +
        ":" + notification->GetClassName());
  }
  // One call subscribes to one notification of one sender. Whatever was not subscribed stays out
  // of events, so an empty list only speaks for the notifications listened to.
  void Listen(VEKDialog* sender, VEKNotification* notification) {
    AddAnalyseNotificationCB(sender, notification,
                             VEKCommandMethodCast(&Recorder::cb_Any), nullptr);
  }
  // In order of arrival, so tests can compare whole sequences. It grows until a test clears it.
  std::vector<std::string> events;
};

class DialogModelTest : public ::testing::Test {
 protected:
  void SetUp() override { VEKMainLoop::SetMainThread(); }
  void TearDown() override {
    VEKDlgModel::ClearNotices();
    // A handler may capture locals of the test that set it, so it must not survive into the next
    // test.
    VEKDlgModel::SetNoticeHandler(nullptr);
    VEKMainLoop::ProcessPending();
  }
};

TEST_F(DialogModelTest, SilentSliderSetDoesNotNotify) {
  Recorder dialog;
  auto* slider = new VEKDlgSlider(&dialog, "Position", 0);
  dialog.Listen(slider, slider->GetSliderModifyNotification());
  dialog.Listen(slider, slider->GetSliderDragNotification());
  slider->SetRange(0.0f, 2.5f, 110250);
  slider->SetDecimalPoint(3);

  // The second argument decides about the notification: 0 sets the value silently, 1 reports it
  // like a change by the user.
  slider->SetCurrentValue(1.25f, 0);
  EXPECT_FLOAT_EQ(1.25f, slider->GetCurrentValue());
  EXPECT_TRUE(dialog.events.empty());

  // The program may set a value outside the range (a report ahead of it).
  slider->SetCurrentValue(3.0f, 0);
  EXPECT_FLOAT_EQ(3.0f, slider->GetCurrentValue());

  slider->SetCurrentValue(0.5f, 1);
  EXPECT_EQ(std::vector<std::string>{"Position:VEKSliderModifyNotification"},
            dialog.events);

  // The user's moves are clamped and notify.
  dialog.events.clear();
  // With the range 0 to 2.5, a drag to 9 ends at 2.5 and a move to -1 ends at 0. A drag sends only
  // the drag notification, and the finished move only the modify notification.
  ASSERT_TRUE(VEKDlgModel::DragSlider(slider, 9.0f));
  EXPECT_FLOAT_EQ(2.5f, slider->GetCurrentValue());
  ASSERT_TRUE(VEKDlgModel::SetSliderByUser(slider, -1.0f));
  EXPECT_FLOAT_EQ(0.0f, slider->GetCurrentValue());
  EXPECT_EQ((std::vector<std::string>{"Position:VEKSliderDragNotification",
                                      "Position:VEKSliderModifyNotification"}),
            dialog.events);
  EXPECT_EQ(110250u, slider->GetSteps());
  EXPECT_EQ(3, slider->GetDecimalPoint());
}

// A control can be driven only while it and the windows above it are sensitive and visible, so
// blocking the frame or the dialog blocks the button as well.
TEST_F(DialogModelTest, UnreachableControlsCannotBeDriven) {
  Recorder dialog;
  auto* frame = new VEKDlgFrame(&dialog, "Frame", 0);
  auto* button = new VEKDlgPushButton(frame, "Play", 0);
  dialog.Listen(button, button->GetPushBActivateNotification());

  struct Case {
    VEKDialog* window;
    int sensitivity;
    int visibility;
    bool pressable;
  };
  const Case cases[] = {
      {button, VEKSensitive, VEKShown, true},
      {button, VEKInsensitive, VEKShown, false},
      {button, VEKSensitive, VEKHidden, false},
      {frame, VEKInsensitive, VEKShown, false},
      {frame, VEKSensitive, VEKHidden, false},
      {&dialog, VEKInsensitive, VEKShown, false},
  };
  for (const Case& c : cases) {
    dialog.events.clear();
    c.window->SetSensitivity(c.sensitivity);
    c.window->SetVisibility(c.visibility);
    // The dialog has not been put on show in the first rows, yet the button can be pressed: the
    // visibility setting counts, and that starts as VEKShown.
    EXPECT_EQ(c.pressable, VEKDlgModel::Press(button))
        << c.window->GetName().CastToCharPtr();
    // A refused press must not send a notification either.
    EXPECT_EQ(c.pressable ? 1u : 0u, dialog.events.size());
    // Both settings are restored so that a blocked window does not affect the next row.
    c.window->SetSensitivity(VEKSensitive);
    c.window->SetVisibility(VEKShown);
  }
  // 3 is not a sensitivity value; the call fails and the old setting stays.
  EXPECT_EQ(-1, button->SetSensitivity(3));
  EXPECT_EQ(VEKSensitive, button->GetSensitivity());
  EXPECT_FALSE(VEKDlgModel::Press(nullptr));
}

TEST_F(DialogModelTest, DialogActionsAndTreeOwnership) {
  // On the heap, because the test deletes the dialog itself to see what happens to its children.
  Recorder* dialog = new Recorder("Player");
  for (auto get : {&VEKDlgDialog::GetDiaOKNotification,
                   &VEKDlgDialog::GetDiaCANCELNotification,
                   &VEKDlgDialog::GetDiaCLOSENotification,
                   &VEKDlgDialog::GetWindCloseNotification}) {
    dialog->Listen(dialog, (dialog->*get)());
  }
  EXPECT_TRUE(VEKDlgModel::ConfirmDialog(dialog));
  EXPECT_TRUE(VEKDlgModel::CancelDialog(dialog));
  EXPECT_TRUE(VEKDlgModel::CloseDialog(dialog));
  // An insensitive dialog refuses OK, but the user can still close its window. The refused attempt
  // leaves no event, so four are expected.
  dialog->SetSensitivity(VEKInsensitive);
  EXPECT_FALSE(VEKDlgModel::ConfirmDialog(dialog));
  EXPECT_TRUE(VEKDlgModel::CloseWindowByUser(dialog));
  EXPECT_EQ(
      (std::vector<std::string>{
          "Player:VEKDiaOKNotification", "Player:VEKDiaCANCELNotification",
          "Player:VEKDiaCLOSENotification", "Player:VEKWindCloseNotification"}),
      dialog->events);

  auto* button = new VEKDlgPushButton(dialog, "Stop", 0);
  // The label sits two levels down, inside a frame, to show that the search covers the whole tree
  // and not just direct children.
  VEKDialog* label =
      new VEKDlgLabel(new VEKDlgFrame(dialog, "Frame", 0), "deep", 0);
  button->SetGridConstraints(0, 3, 1, 1, 30);
  EXPECT_EQ(button, VEKDlgModel::FindWindow(dialog, "Stop"));
  EXPECT_EQ(label, VEKDlgModel::Find<VEKDlgLabel>(dialog, "deep"));
  // The name exists but belongs to a push button; Find needs both name and type to match.
  EXPECT_EQ(nullptr, VEKDlgModel::Find<VEKDlgSlider>(dialog, "Stop"));
  const VEKGridConstraints& grid = button->GetGridConstraints();
  EXPECT_TRUE(grid.placed);
  EXPECT_EQ((std::vector<int>{0, 3, 1, 1, 30}),
            (std::vector<int>{grid.row, grid.column, grid.columns, grid.rows,
                              grid.justification}));

  // Deleting the dialog takes the whole tree with it, including the label inside the frame. Both
  // pointers dangle afterwards, so IsLiveWindow has to judge them by address without following
  // them.
  delete dialog;
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(button));
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(label));
}

TEST_F(DialogModelTest, SelectorListLinesAndSelection) {
  Recorder dialog;
  auto* list = new VEKDlgSelectorList(&dialog, "attributes", 0);
  // Index -1 appends. SetLine returns the index of the line it wrote, or -1 if it refuses.
  for (const char* text : {"a", "b", "c"})
    EXPECT_GE(list->SetLine(text, -1, 0x40), 0);
  EXPECT_EQ(1, list->SetLine("B", 1, 0));
  EXPECT_EQ(3, list->SetLine("d", 3, 0));  // the count appends too
  // With four lines, index 9 would leave a gap, and below 0 only -1 has a meaning.
  EXPECT_EQ(-1, list->SetLine("x", 9, 0));
  EXPECT_EQ(-1, list->SetLine("x", -2, 0));
  ASSERT_EQ(4, list->GetLineCount());
  EXPECT_EQ("B", list->GetLine(1).str());
  EXPECT_EQ(0x40, list->GetLineFlags(0));

  // With four lines, 7 and -1 are out of range and the second 2 is a repeat, so rows 2 and 0
  // remain, in the order given.
  const int rows[] = {2, 7, -1, 0, 2};
  EXPECT_EQ(2, list->SetSelect(rows, 5, 0));
  // -9 marks slots that GetSelect has not written; with a maximum of 1 the second slot must keep
  // it.
  int out[4] = {-9, -9, -9, -9};
  EXPECT_EQ(1, list->GetSelect(out, 1));  // never more than max
  EXPECT_EQ(2, out[0]);
  EXPECT_EQ(-9, out[1]);
  EXPECT_EQ(2, list->GetSelect(out, 4));
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0, list->GetSelect(nullptr, 4));
  EXPECT_EQ(0, list->GetSelect(out, 0));

  dialog.Listen(list, list->GetSelectorSelectNotification());
  // A choice by the user replaces the earlier selection of two rows. Index 4 equals the line count
  // and is refused, so only one event arrives.
  EXPECT_TRUE(VEKDlgModel::SelectLine(list, 3));
  EXPECT_FALSE(VEKDlgModel::SelectLine(list, 4));
  EXPECT_EQ(1u, dialog.events.size());
  EXPECT_EQ(1, list->GetSelect(out, 4));
  EXPECT_EQ(3, out[0]);

  // Makes GetSelect report row 20, which the list does not have. An empty list ends this, and the
  // real selection, row 3, shows again.
  VEKDlgModel::ForceReportedSelection(list, {20});
  EXPECT_EQ(1, list->GetSelect(out, 1));
  EXPECT_EQ(20, out[0]);
  VEKDlgModel::ForceReportedSelection(list, {});
  EXPECT_EQ(1, list->GetSelect(out, 1));
  EXPECT_EQ(3, out[0]);
}

TEST_F(DialogModelTest, FrameAttachmentsEndAtNull) {
  Recorder dialog;
  auto* frame = new VEKDlgFrame(&dialog, "Frame", 0xc0000);
  auto* label = new VEKDlgLabel(frame, "Name", 0);
  auto* editor = new VEKDlgEditor(frame, "NameInfo", 0x4000000);
  // A null control in the middle of the argument list looks just like its end, so the label after
  // it is not attached.
  VEKDlgLabel* missing = nullptr;
  // The first argument is the index under which the attachment is found, the second its kind; the
  // controls follow and must end with a null pointer.
  frame->SetHorizontalAttachment(1, 1, label, editor, nullptr);
  frame->SetVerticalAttachment(2, 1, editor, missing, label, nullptr);
  ASSERT_NE(nullptr, frame->GetHorizontalAttachment(1));
  EXPECT_EQ((std::vector<VEKDialog*>{label, editor}),
            frame->GetHorizontalAttachment(1)->controls);
  EXPECT_EQ(1, frame->GetHorizontalAttachment(1)->kind);
  EXPECT_EQ(std::vector<VEKDialog*>{editor},
            frame->GetVerticalAttachment(2)->controls);
  // Rows and columns are kept apart: index 2 was used only for the vertical attachment.
  EXPECT_EQ(nullptr, frame->GetHorizontalAttachment(2));

  editor->SetText("song.wav");
  editor->SetVisibleTextWidth(15);
  EXPECT_EQ("song.wav", editor->GetText().str());
  EXPECT_EQ(15, editor->GetVisibleTextWidth());
}

// Class chain: TkLevelDerived -> TkLevelBase -> VEKDialog.
class TkLevelBase : public VEKDlgDialog {
 public:
  TkLevelBase() : VEKDlgDialog(nullptr, "Levels", 0) {}
  // Passes on to VEKDialog directly, so VEKDlgDialog in between takes up no level of its own.
  const char* GetResourceFilename(int level) const override {
    return level <= 0 ? "TkLevelBase"
                      : VEKDialog::GetResourceFilename(level - 1);
  }
};
class TkLevelDerived : public TkLevelBase {
 public:
  // Level 0 is the class itself, and each step to the base lowers the level by one. Level 2 thus
  // arrives as 1 in TkLevelBase and as 0 in VEKDialog, which answers for VEKDialog.res.
  const char* GetResourceFilename(int level) const override {
    return level <= 0 ? "TkLevelDerived"
                      : TkLevelBase::GetResourceFilename(level - 1);
  }
};

class ResourceTest : public DialogModelTest {
 protected:
  void SetUp() override {
    DialogModelTest::SetUp();
    // Stops before anything is written if there is no scratch directory.
    ASSERT_TRUE(scratch_.Ok());
    dir_ = scratch_.Dir();
    // Play.Title is in this file and in the base's with different texts, so the result shows which
    // level was asked first.
    Write("TkLevelDerived.res", "# derived\nPlay.Title = Derived play\n");
    Write("TkLevelBase.res",
          "Title = Base title\nPlay.Title = Base play\n  Stop.Title=Base stop  "
          "\nName.Title = Name:\n");
    Write("VEKDialog.res",
          "Pause.Title = Framework pause\nEscaped.Title = a\\tb\n");
    VEKDlgModel::AddResourceDirectory(dir_.string());
  }
  void TearDown() override {
    // The added directory lies in the scratch area of this test and must not be searched by later
    // ones.
    VEKDlgModel::ClearResourceDirectories();
    DialogModelTest::TearDown();
  }
  void Write(const char* name, const char* text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any lookup.
    std::ofstream(dir_ / name) << text;
  }
  testsupport::ScratchDir scratch_{"vek-toolkit-res"};
  std::filesystem::path dir_;
};

TEST_F(ResourceTest, TitlesResolveLevelByLevel) {
  TkLevelDerived dialog;
  struct Case {
    const char* control;
    const char* title;
  };
  const Case cases[] = {
      {"Play", "Derived play"},      // level 0 wins over level 1
      {"Stop", "Base stop"},         // level 1
      {"Pause", "Framework pause"},  // level 2, the framework's own
      {"Escaped", "a\tb"},          {"Missing", ""},
  };
  for (const Case& c : cases) {
    // The control's name with ".Title" added is the key that is looked up; a key found at no level
    // leaves the title empty.
    auto* button = new VEKDlgPushButton(&dialog, c.control, 0);
    EXPECT_EQ(c.title, button->GetTitle().str()) << c.control;
  }
  // The dialog's own title is stored under plain "Title", without a name in front.
  EXPECT_EQ("Base title", dialog.GetTitle().str());
  // A control inside a frame finds the dialog's texts above the frame.
  auto* label =
      new VEKDlgLabel(new VEKDlgFrame(&dialog, "Frame", 0), "Name", 0);
  EXPECT_EQ("Name:", label->GetTitle().str());

  dialog.SetTitle("Explicit");
  label->SetTitle("");
  EXPECT_EQ("Explicit", dialog.GetTitle().str());
  EXPECT_EQ("", label->GetTitle().str());  // an explicit empty title wins too
  // The chain has levels 0 to 2; past its end the answer is a null pointer.
  EXPECT_EQ(nullptr, dialog.GetResourceFilename(3));
}

TEST_F(ResourceTest, ShippedResourcesAreFound) {
  // Removes the scratch directory that SetUp added, so that the texts must come from the shipped
  // resources.
  VEKDlgModel::ClearResourceDirectories();
  struct Case {
    const char* file;
    std::vector<const char*> controls;
  };
  const Case cases[] = {
      {"VEKMMediaAudioDialog",
       {"Record", "Play", "Pause", "Stop", "Start", "End", "Position"}},
      {"VEKMMediaAudioPropertiesDialog",
       {"Name", "Path", "Access", "Date", "Type", "Size", "Length",
        "Attributes"}},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_FALSE(VEKDlgModel::LookupResource(c.file, "Title", &found).empty())
        << c.file;
    EXPECT_TRUE(found);
    for (const char* control : c.controls) {
      const std::string key = std::string(control) + ".Title";
      EXPECT_FALSE(VEKDlgModel::LookupResource(c.file, key.c_str()).empty())
          << c.file << " " << key;
    }
  }
  EXPECT_EQ("Play",
            VEKDlgModel::LookupResource("VEKMMediaAudioDialog", "Play.Title"));
  // Names never leave the resource directories.
  EXPECT_EQ("", VEKDlgModel::LookupResource("../resources/VEKMMediaAudioDialog",
                                            "Title"));
}

TEST_F(DialogModelTest, NoticesAreRecordedAndHandled) {
  Recorder dialog("Player");
  auto* notice = new VEKDlgNotify(&dialog, "error", 0x8040200);
  // Without a handler the call returns 0 at once, and the notice is only recorded.
  EXPECT_EQ(0, notice->DisplayBlocked("Cannot open", "Error"));
  ASSERT_EQ(1u, VEKDlgModel::GetNotices().size());
  const VEKNoticeRecord& record = VEKDlgModel::GetNotices()[0];
  EXPECT_EQ("Error", record.title);
  EXPECT_EQ("Cannot open", record.text);
  EXPECT_EQ("error", record.name);
  EXPECT_EQ(&dialog, record.parent);

  int handled = 0;
  // The handler stands in for the user's answer: what it returns becomes the result of
  // DisplayBlocked.
  VEKDlgModel::SetNoticeHandler(
      [&](VEKDlgNotify* shown, const VEKNoticeRecord& r) {
        ++handled;
        EXPECT_EQ(notice, shown);
        EXPECT_EQ("second", r.text);
        return 7;
      });
  EXPECT_EQ(7, notice->DisplayBlocked("second", ""));
  EXPECT_EQ(1, handled);
  // Counts both notices, the one without a handler as well.
  EXPECT_EQ(2, notice->GetDisplayCount());
}

TEST_F(DialogModelTest, ListenersSeeEveryChange) {
  std::vector<std::string> seen;
  // The listener holds a reference to seen, so it is removed by its id before the test ends.
  const int id = VEKDlgModel::AddChangeListener(
      [&](VEKDialog* window, const char* property) {
        seen.push_back(std::string(window->GetName().CastToCharPtr()) + "." +
                       property);
      });
  {
    // The inner scope ends the dialog's life while the listener is still registered, so that the
    // destruction is seen too.
    Recorder dialog("D");
    auto* slider = new VEKDlgSlider(&dialog, "S", 0);
    // Set without a notification, yet "S.value" is expected below: change listeners hear of silent
    // changes as well.
    slider->SetCurrentValue(1.0f, 0);
    slider->SetSensitivity(VEKInsensitive);
    dialog.SetTitle("t");
    // The file a window is about is told apart from its title.
    dialog.SetDocumentPath("folder/a.wav");
    EXPECT_EQ(std::string(dialog.GetDocumentPath().CastToCharPtr()),
              "folder/a.wav");
    EXPECT_EQ(std::string(dialog.GetTitle().CastToCharPtr()), "t");
  }
  VEKDlgModel::RemoveChangeListener(id);
  // Created after the listener was removed, so it must add nothing to seen.
  Recorder after("after");
  EXPECT_EQ(std::string(after.GetDocumentPath().CastToCharPtr()), "");
  // The child is reported destroyed before its parent.
  EXPECT_EQ((std::vector<std::string>{"D.created", "D.constructed", "S.created",
                                      "S.constructed", "S.value",
                                      "S.sensitivity", "D.title", "D.document",
                                      "S.destroyed", "D.destroyed"}),
            seen);
}

// A view builds its widget when a window is constructed: by then the kind
// must be the toolkit class's, for every class.
TEST_F(DialogModelTest, ConstructedReportsTheToolkitKind) {
  std::vector<std::string> kinds;
  const int id = VEKDlgModel::AddChangeListener(
      [&](VEKDialog* window, const char* property) {
        if (std::string(property) == "constructed")
          kinds.push_back(window->GetWindowKind());
      });
  {
    // Recorder is a class of the test's own, but the kind reported is still the toolkit's
    // "Dialog".
    Recorder dialog("D");
    new VEKDlgPushButton(&dialog, "b", 0);
    new VEKDlgSlider(&dialog, "s", 0);
    new VEKDlgLabel(&dialog, "l", 0);
    new VEKDlgEditor(&dialog, "e", 0);
    new VEKDlgFrame(&dialog, "f", 0);
    new VEKDlgSelectorList(&dialog, "sl", 0);
    new VEKDlgNotify(&dialog, "n", 0);
  }
  VEKDlgModel::RemoveChangeListener(id);
  EXPECT_EQ(
      (std::vector<std::string>{"Dialog", "PushButton", "Slider", "Label",
                                "Editor", "Frame", "SelectorList", "Notice"}),
      kinds);
}

TEST_F(DialogModelTest, StyleGivesStandardButtonsAndModality) {
  struct Case {
    VEKStyle style;
    int buttons;
    bool modal;
  };
  // The second and third rows have the same buttons and differ only in the bits 0x1000001, which
  // makes the second one non-modal. Without bit 0x400 the fourth row loses the OK button. A style
  // of 0 gives a modal dialog with no standard buttons.
  const Case cases[] = {
      {0, 0, true},
      {0x1040e01, VEKDlgButtonOK | VEKDlgButtonCancel, false},
      {0x40e00, VEKDlgButtonOK | VEKDlgButtonCancel, true},
      {0x40a00, VEKDlgButtonCancel, true},
      {0x101, VEKDlgButtonClose, false},
  };
  for (const Case& c : cases) {
    VEKDlgDialog dialog(nullptr, "d", c.style);
    EXPECT_EQ(c.buttons, dialog.GetStandardButtons()) << std::hex << c.style;
    EXPECT_EQ(c.modal, dialog.IsModal()) << std::hex << c.style;
  }
}

TEST_F(DialogModelTest, ReadOnlyEditorRefusesUserEdits) {
  Recorder dialog;
  auto* readOnly = new VEKDlgEditor(&dialog, "ro", VEKDlgEditorReadOnly);
  auto* editable = new VEKDlgEditor(&dialog, "rw", 0);
  dialog.Listen(readOnly, readOnly->GetEditorModifyNotification());
  dialog.Listen(editable, editable->GetEditorModifyNotification());
  // Read-only applies to the user; the program can still set the text, and doing so sends no
  // modify notification.
  readOnly->SetText("kept");
  EXPECT_TRUE(readOnly->IsReadOnly());
  EXPECT_FALSE(VEKDlgModel::EditText(readOnly, "typed"));
  EXPECT_EQ("kept", readOnly->GetText().str());
  EXPECT_TRUE(VEKDlgModel::EditText(editable, "typed"));
  EXPECT_EQ("typed", editable->GetText().str());
  EXPECT_EQ((std::vector<std::string>{"rw:VEKEditorModifyNotification"}),
            dialog.events);
}

TEST_F(DialogModelTest, CreatedIsNotShownUntilShown) {
  Recorder dialog;
  // Visibility is a setting that starts as VEKShown, while IsShown turns true only after
  // SetVisibility has been called with it.
  EXPECT_EQ(VEKShown, dialog.GetVisibility());
  EXPECT_FALSE(dialog.IsShown());
  dialog.SetVisibility(VEKShown);
  EXPECT_TRUE(dialog.IsShown());
  dialog.SetVisibility(VEKHidden);
  EXPECT_FALSE(dialog.IsShown());
  // An unknown value is refused and leaves the window as it was.
  EXPECT_EQ(-1, dialog.SetVisibility(3));
  EXPECT_FALSE(dialog.IsShown());
}

}  // namespace
