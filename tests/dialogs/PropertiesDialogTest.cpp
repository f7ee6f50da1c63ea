// The file properties dialog: the eight texts of a real file checked against
// the file system and an independent WAV reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "DialogTestSupport.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKMMediaAudioPropertiesDialog.h"

namespace {

// The order is the row order in the dialog's frame: the layout check reads kLabels[row - 1] for
// rows 1 to 8 and appends "Info" to get the editor's name, so row 1 pairs "Name" with "NameInfo".
const char* const kLabels[] = {"Name", "Path", "Access", "Date",
                               "Type", "Size", "Length", "Attributes"};

std::string EditorText(VEKDialog* dialog, const std::string& name) {
  auto* editor = VEKDlgModel::Find<VEKDlgEditor>(dialog, name.c_str());
  return editor == nullptr ? std::string("<none>") : editor->GetText().str();
}

// "rate bits channels frames" as python's own wave module reads the file.
std::string ReadWithPython(const std::string& path) {
  // getsampwidth() counts bytes, hence the factor 8 to get bits. Error output is discarded, so a
  // missing interpreter or an unreadable file shows up as no output at all.
  const std::string command =
      "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
      "print(w.getframerate(), w.getsampwidth()*8, w.getnchannels(), "
      "w.getnframes())\" '" +
      path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  char line[128] = {};
  // The result of fgets is kept before pclose ends the stream. With no line read, the function
  // returns an empty string, which the caller's sscanf can't turn into four numbers.
  const bool got = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return got ? std::string(line) : std::string();
}

class PropertiesDialogTest : public dialogtest::DialogTest {};

// Compares each text with a value obtained without the dialog: stat for size and date, Python for
// the audio format. It then checks the layout in the frame and finally the end by Cancel.
TEST_F(PropertiesDialogTest, ShowsTheEightTextsOfARealFile) {
  const std::string path = MakeWav("tone.wav", 44100, 16, 2, 44100);
  unsigned rate = 0, bits = 0, channels = 0, frames = 0;
  const std::string reference = ReadWithPython(path);
  // Requiring all four numbers also guards the division by rate further down, since rate stays 0
  // if nothing was parsed.
  if (std::sscanf(reference.c_str(), "%u %u %u %u", &rate, &bits, &channels,
                  &frames) != 4) {
    GTEST_SKIP()
        << "python3 with its wave module is needed as the reference reader";
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  char date[64];
  std::tm local{};
  // The expected date is the modification time in the local time zone, written with a 24-hour
  // clock down to the minute.
  localtime_r(&info.st_mtime, &local);
  std::strftime(date, sizeof date, "%Y - %m/%d - %H:%M", &local);
  char length[32];
  // The cast avoids integer division, which would drop the fraction. Here 44100 frames at 44100
  // per second give "1.000 s".
  std::snprintf(length, sizeof length, "%.3f s",
                static_cast<double>(frames) / rate);

  auto* dialog =
      new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", path.c_str());
  EXPECT_EQ(dialog->GetStyle(), 0x40a00u);
  EXPECT_FALSE(dialog->IsDestructionRequested());
  EXPECT_EQ(EditorText(dialog, "NameInfo"), "tone.wav");
  EXPECT_EQ(EditorText(dialog, "PathInfo"), dir_);
  EXPECT_EQ(EditorText(dialog, "AccessInfo"), "read write");
  EXPECT_EQ(EditorText(dialog, "DateInfo"), date);
  EXPECT_EQ(EditorText(dialog, "TypeInfo"), "WAV");
  EXPECT_EQ(EditorText(dialog, "SizeInfo"),
            std::to_string(info.st_size) + " Bytes");
  // The fixed figure backs up the one from stat: 44100 frames of 2 channels with 2 bytes each are
  // 176400 bytes, and the header adds 44.
  EXPECT_EQ(EditorText(dialog, "SizeInfo"), "176444 Bytes");
  EXPECT_EQ(EditorText(dialog, "LengthInfo"), length);
  EXPECT_EQ(EditorText(dialog, "AttributesInfo"),
            std::to_string(rate) + "Hz, " + std::to_string(bits) + "-bit, " +
                (channels == 2 ? "Stereo" : "Mono"));
  for (const char* wide : {"PathInfo", "SizeInfo", "AttributesInfo"}) {
    EXPECT_EQ(
        VEKDlgModel::Find<VEKDlgEditor>(dialog, wide)->GetVisibleTextWidth(),
        15)
        << wide;
  }

  // Labels in column 1, editors in column 2, one row each.
  auto* frame = VEKDlgModel::Find<VEKDlgFrame>(dialog, "Frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetStyle(), 0xc0000u);
  const VEKDlgAttachment* labels = frame->GetVerticalAttachment(1);
  const VEKDlgAttachment* editors = frame->GetVerticalAttachment(2);
  ASSERT_NE(labels, nullptr);
  ASSERT_NE(editors, nullptr);
  // The sizes are asserted, not just expected, because the loop below indexes both lists up to
  // element 7.
  ASSERT_EQ(labels->controls.size(), 8u);
  ASSERT_EQ(editors->controls.size(), 8u);
  // Rows count from 1 while the control lists count from 0, hence row - 1. Controls are compared
  // by pointer, so the attachments must hold the very windows found by name, label first and
  // editor second.
  for (int row = 1; row <= 8; ++row) {
    SCOPED_TRACE(row);
    const VEKDialog* label = VEKDlgModel::FindWindow(frame, kLabels[row - 1]);
    const VEKDialog* editor = VEKDlgModel::FindWindow(
        frame, (std::string(kLabels[row - 1]) + "Info").c_str());
    const VEKDlgAttachment* line = frame->GetHorizontalAttachment(row);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->kind, 1);
    ASSERT_EQ(line->controls.size(), 2u);
    EXPECT_EQ(line->controls[0], label);
    EXPECT_EQ(line->controls[1], editor);
    EXPECT_EQ(labels->controls[row - 1], label);
    EXPECT_EQ(editors->controls[row - 1], editor);
  }
  // Level 0 is the dialog's own name, and higher levels continue with the base class: level 1 here
  // equals level 0 there, and level 2 equals level 1. The qualified calls bypass virtual dispatch
  // to reach the base version.
  EXPECT_EQ(std::string(dialog->GetResourceFilename(0)),
            "VEKMMediaAudioPropertiesDialog");
  EXPECT_EQ(std::string(dialog->GetResourceFilename(1)),
            std::string(dialog->VEKDialog::GetResourceFilename(0)));
  EXPECT_EQ(dialog->GetResourceFilename(2),
            dialog->VEKDialog::GetResourceFilename(1));

  // Cancel ends it.
  ASSERT_TRUE(VEKDlgModel::CancelDialog(dialog));
  // Cancelling is followed by a round of pending work before the window counts as gone. From here
  // on the pointer serves just for the liveness query.
  VEKMainLoop::ProcessPending();
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(dialog));
}

// Float samples and more than two channels are named in the format line.
TEST_F(PropertiesDialogTest, FloatAndManyChannelsAreNamed) {
  struct Case {
    const char* name;
    std::uint16_t bits, channels, tag;
    const char* text;
  };
  // Both files hold 800 frames at 8000 per second, so the length is "0.100 s" whatever the sample
  // size or channel count. Tag 3 marks IEEE float samples and tag 1 PCM.
  for (const Case& c :
       {Case{"float.wav", 32, 2, 3, "8000Hz, 32-bit float, Stereo"},
        Case{"six.wav", 16, 6, 1, "8000Hz, 16-bit, 6 channels"}}) {
    SCOPED_TRACE(c.name);
    const std::string path =
        MakeWav(c.name, 8000, c.bits, c.channels, 800, c.tag);
    auto* dialog =
        new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", path.c_str());
    EXPECT_FALSE(dialog->IsDestructionRequested());
    EXPECT_EQ(EditorText(dialog, "LengthInfo"), "0.100 s");
    EXPECT_EQ(EditorText(dialog, "AttributesInfo"), c.text);
    dialog->RequestDelayedDestruction();
    VEKMainLoop::ProcessPending();
  }
}

// Here the window is closed as a user would close it, not cancelled. The bytes are read after
// chmod and again at the end, so the comparison covers building, showing and closing.
TEST_F(PropertiesDialogTest, ReadOnlyFileAndClosingTheWindow) {
  const std::string path = MakeWav("locked.wav", 8000, 8, 1, 8000);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const dialogtest::Bytes before = dialogtest::ReadAll(path);
  auto* dialog =
      new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", path.c_str());
  EXPECT_EQ(EditorText(dialog, "AccessInfo"), "read only");
  EXPECT_EQ(EditorText(dialog, "LengthInfo"), "1.000 s");
  EXPECT_EQ(EditorText(dialog, "AttributesInfo"), "8000Hz, 8-bit, Mono");
  ASSERT_TRUE(VEKDlgModel::CloseWindowByUser(dialog));
  VEKMainLoop::ProcessPending();
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(dialog));
  EXPECT_EQ(dialogtest::ReadAll(path), before);
}

// Files the stream refuses: the dialog is still built, shows no length or
// format, and asks for its own destruction at once; the file stays as it was.
TEST_F(PropertiesDialogTest, FileThatDoesNotOpenEndsTheDialogAtOnce) {
  struct Case {
    const char* name;
    dialogtest::Bytes bytes;
    const char* type;
  };
  dialogtest::Bytes notRiff(64, 'x');
  // The type text follows the name and not the content: 64 bytes of 'x' called garbage.wav still
  // show "WAV", while a valid WAV image called clip.mp3 shows nothing.
  const Case cases[] = {
      {"garbage.wav", notRiff, "WAV"},
      {"double.wav", dialogtest::WavImage(8000, 64, 1, 100, 3), "WAV"},
      {"clip.mp3", dialogtest::WavImage(8000, 16, 1, 100), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name);
    dialogtest::WriteAll(path, c.bytes);
    auto* dialog =
        new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", path.c_str());
    // The texts must be read before ProcessPending, which carries out the requested destruction. "
    // s" is the unit behind an empty length.
    EXPECT_TRUE(dialog->IsDestructionRequested());
    EXPECT_EQ(EditorText(dialog, "TypeInfo"), c.type);
    EXPECT_EQ(EditorText(dialog, "LengthInfo"), " s");
    EXPECT_EQ(EditorText(dialog, "AttributesInfo"), "");
    EXPECT_EQ(EditorText(dialog, "SizeInfo"),
              std::to_string(c.bytes.size()) + " Bytes");
    VEKMainLoop::ProcessPending();
    EXPECT_FALSE(VEKDlgModel::IsLiveWindow(dialog));
    EXPECT_EQ(dialogtest::ReadAll(path), c.bytes);
  }
}

// A control that cannot be allocated leaves only its own place empty: the
// frame's rows and columns still hold every control that was made.
TEST_F(PropertiesDialogTest, FailedControlLeavesTheOtherRowsAttached) {
  const std::string path = MakeWav("tone.wav", 8000, 8, 1, 800);
  const long before = VEKBaseUnknown::GetAllocationCount();
  // One undisturbed build and delete measures how many allocations a dialog takes; that number
  // bounds the loop below.
  delete new VEKMMediaAudioPropertiesDialog(nullptr, "Properties",
                                            path.c_str());
  const int total =
      static_cast<int>(VEKBaseUnknown::GetAllocationCount() - before);
  ASSERT_GT(total, 17);  // dialog, frame, eight labels and eight editors
  // Starting at 2 lets the first two allocations succeed. The last round, skip = total - 1, hits
  // the final allocation of the undisturbed build.
  for (int skip = 2; skip < total; ++skip) {
    SCOPED_TRACE(skip);
    VEKBaseUnknown::SetAllocationFailures(skip, 1);
    auto* dialog =
        new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", path.c_str());
    // Failures are switched off straight after construction, so the lookups and the checks run
    // with normal allocation.
    VEKBaseUnknown::SetAllocationFailures(0, 0);
    ASSERT_NE(dialog, nullptr);
    auto* frame = VEKDlgModel::Find<VEKDlgFrame>(dialog, "Frame");
    // Without a frame there are no rows or columns to check, but the dialog still has to be
    // deleted.
    if (frame == nullptr) {
      delete dialog;
      continue;
    }
    std::size_t labels = 0, editors = 0;
    // Children are sorted by name: those containing "Info" are editors, the rest labels. If just
    // "NameInfo" failed, there would be 8 labels and 7 editors, and the rows together would have
    // to hold 15 controls.
    for (VEKDialog* child : frame->GetChildWindows())
      (child->GetName().str().find("Info") != std::string::npos ? editors
                                                                : labels)++;
    ASSERT_NE(frame->GetVerticalAttachment(1), nullptr);
    ASSERT_NE(frame->GetVerticalAttachment(2), nullptr);
    EXPECT_EQ(frame->GetVerticalAttachment(1)->controls.size(), labels);
    EXPECT_EQ(frame->GetVerticalAttachment(2)->controls.size(), editors);
    std::size_t inRows = 0;
    for (int row = 1; row <= 8; ++row)
      if (const auto* a = frame->GetHorizontalAttachment(row))
        inRows += a->controls.size();
    EXPECT_EQ(inRows, labels + editors);
    delete dialog;
  }
}

// Contrasts a path to nothing with no path at all. The missing file keeps its editors, with
// default texts, and ends its dialog; the null path builds fewer controls and leaves its dialog
// open.
TEST_F(PropertiesDialogTest, MissingFileAndNullPath) {
  auto* missing = new VEKMMediaAudioPropertiesDialog(nullptr, "Properties",
                                                     File("gone.wav").c_str());
  EXPECT_TRUE(missing->IsDestructionRequested());
  EXPECT_EQ(EditorText(missing, "NameInfo"), "");
  EXPECT_EQ(EditorText(missing, "AccessInfo"), "read write");
  EXPECT_EQ(EditorText(missing, "DateInfo"), "");
  EXPECT_EQ(EditorText(missing, "SizeInfo"), "0 Bytes");

  auto* empty =
      new VEKMMediaAudioPropertiesDialog(nullptr, "Properties", nullptr);
  EXPECT_FALSE(empty->IsDestructionRequested());
  auto* frame = VEKDlgModel::Find<VEKDlgFrame>(empty, "Frame");
  ASSERT_NE(frame, nullptr);
  std::vector<std::string> names;
  for (VEKDialog* child : frame->GetChildWindows())
    names.push_back(child->GetName().str());
  // The whole list is compared, so an extra control or a changed order fails as well.
  EXPECT_EQ(names, (std::vector<std::string>{"Length", "LengthInfo",
                                             "Attributes", "AttributesInfo"}));
  EXPECT_EQ(EditorText(empty, "LengthInfo"), " s");
  EXPECT_EQ(EditorText(empty, "AttributesInfo"), "");
  EXPECT_TRUE(frame->GetHorizontalAttachments().empty());
  EXPECT_TRUE(frame->GetVerticalAttachments().empty());
  // Both dialogs go through the same round of pending work, which removes the one that asked for
  // destruction and must leave the other alive.
  VEKMainLoop::ProcessPending();
  EXPECT_TRUE(VEKDlgModel::IsLiveWindow(empty));
  EXPECT_FALSE(VEKDlgModel::IsLiveWindow(missing));
}

}  // namespace
