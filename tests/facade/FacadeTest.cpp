// The VEKAudio facade: name and file tests, and the two dialog getters.
#include <gtest/gtest.h>

#include <string>

#include "../dialogs/DialogTestSupport.h"
#include "VEKAudio.h"
#include "VEKDlgDialog.h"
#include "VEKMMediaAudioDialog.h"
#include "VEKMMediaAudioPropertiesDialog.h"
#include "VEKMMediaAudioStream.h"

namespace {

// Records the codes the process-wide error handler receives.
std::vector<VEKAudioResult> g_codes;
// The second parameter is the context pointer given at registration; the fixture registers null,
// so it is ignored here.
void RecordCode(VEKAudioResult code, void*) { g_codes.push_back(code); }

// Installs RecordCode as the process-wide error handler for the length of a test, so a test can
// compare g_codes with the exact codes it expects. The list is emptied first because it outlives a
// single test.
class FacadeTest : public dialogtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g_codes.clear();
    VEKMMediaAudioStream::SetErrorHandler(&RecordCode, nullptr);
  }
  void TearDown() override {
    // The handler is removed before the base fixture is torn down, so nothing reported from then
    // on lands in g_codes.
    VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
    DialogTest::TearDown();
  }
};

// Needs no fixture because no file is created: a path in a folder that doesn't exist is still
// accepted. A bare ".wav" is refused for lack of a name before the ending, and "song.wav " because
// of the trailing space.
TEST(VEKAudioIsValidFile, LooksAtTheLowerCaseEndingOnly) {
  const struct {
    const char* name;
    VEKAudioType type;
  } cases[] = {
      {"a.wav", VEKAudioTypeWav},
      {"/no/such/dir/song.wav", VEKAudioTypeWav},
      {".wav", VEKAudioTypeNone},
      {"SONG.WAV", VEKAudioTypeNone},
      {"song.Wav", VEKAudioTypeNone},
      {"song.wave", VEKAudioTypeNone},
      {"song.wav ", VEKAudioTypeNone},
      {"song.mp3", VEKAudioTypeNone},
      {"wav", VEKAudioTypeNone},
      {"", VEKAudioTypeNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VEKAudio::IsValidFile(VEKUnicodeString(c.name)), c.type)
        << '"' << c.name << '"';
}

// Playable or not, with the code the error handler hears, and the file left
// byte for byte as it was.
TEST_F(FacadeTest, IsPlayableFileOpensTheFileWithoutChangingIt) {
  // A case with create set to false has no file written, and the call must not create one either.
  // clip.mp3 holds valid WAV bytes, yet it is not playable and reports no code, unlike double.wav,
  // whose format is rejected with one.
  const struct {
    const char* name;
    bool create;
    dialogtest::Bytes bytes;
    VEKAudioPlayType expected;
    std::vector<VEKAudioResult> codes;
  } cases[] = {
      {"pcm.wav",
       true,
       dialogtest::WavImage(22050, 16, 2, 500),
       VEKAudioPlayable,
       {}},
      {"missing.wav",
       false,
       {},
       VEKAudioNotPlayable,
       {VEKAudioFileOpenFailure}},
      {"double.wav",
       true,
       dialogtest::WavImage(8000, 64, 1, 100, 3),
       VEKAudioNotPlayable,
       {VEKAudioNotAPCMWavFile}},
      {"clip.mp3",
       true,
       dialogtest::WavImage(8000, 16, 1, 100),
       VEKAudioNotPlayable,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, since the recorded codes are compared as a whole list.
    g_codes.clear();
    const std::string path = File(c.name);
    if (c.create) dialogtest::WriteAll(path, c.bytes);
    EXPECT_EQ(VEKAudio::IsPlayableFile(VEKUnicodeString(path.c_str())),
              c.expected);
    EXPECT_EQ(g_codes, c.codes);
    if (c.create) {
      EXPECT_EQ(dialogtest::ReadAll(path), c.bytes);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(FacadeTest, FileHeldOpenForWritingByAnotherStreamIsPlayable) {
  const std::string path = MakeWav("held.wav", 8000, 16, 1, 800);
  const dialogtest::Bytes before = dialogtest::ReadAll(path);
  {
    VEKMMediaAudioStream holder;
    ASSERT_EQ(holder.Open(path.c_str()), 0);
    // Confirms that the holder really has write access; otherwise the check below would not cover
    // a file held for writing.
    ASSERT_EQ(holder.IsReadOnly(), 0);
    // Opened for reading beside the holder, which keeps its file.
    EXPECT_EQ(VEKAudio::IsPlayableFile(path.c_str()), VEKAudioPlayable);
    EXPECT_EQ(g_codes, std::vector<VEKAudioResult>{});
    // The holder must still know its 800 frames after the other opening. It goes out of scope at
    // the brace, so the next call tests the file without it.
    EXPECT_EQ(holder.GetFrameLength(), 800u);
  }
  EXPECT_EQ(VEKAudio::IsPlayableFile(path.c_str()), VEKAudioPlayable);
  EXPECT_EQ(dialogtest::ReadAll(path), before);
}

TEST_F(FacadeTest, PlayerDialogForWavNamesOnly) {
  // The window count is taken first to show that a refused name leaves no window behind.
  const std::size_t windows = VEKDlgModel::GetTopLevelWindows().size();
  EXPECT_EQ(VEKAudio::GetAudioPlayerDialog(
                nullptr, VEKUnicodeString(File("clip.mp3").c_str())),
            nullptr);
  EXPECT_EQ(VEKDlgModel::GetTopLevelWindows().size(), windows);

  // A missing file still gives a dialog, with nothing to press and the error
  // on its way to the user.
  const std::string gone = File("gone.wav");
  VEKDlgDialog* dialog =
      VEKAudio::GetAudioPlayerDialog(nullptr, VEKUnicodeString(gone.c_str()));
  ASSERT_NE(dialog, nullptr);
  // The getter returns the base type, so the cast checks which dialog was really built.
  EXPECT_NE(dynamic_cast<VEKMMediaAudioDialog*>(dialog), nullptr);
  EXPECT_EQ(dialog->GetParentWindow(), nullptr);
  EXPECT_EQ(dialogtest::ControlStates(dialog), ".......");
  // The notice arrives while the loop is pumped. Asserting that there is one protects the access
  // to element 0 below.
  ASSERT_TRUE(Pump([] { return !VEKDlgModel::GetNotices().empty(); }));
  EXPECT_EQ(VEKDlgModel::GetNotices()[0].text,
            dialogtest::NoticeText(gone, VEKAudioFileOpenFailure));
  // A missing file does not make the player dialog ask for its own destruction, so the test
  // deletes it.
  EXPECT_FALSE(dialog->IsDestructionRequested());
  delete dialog;
}

TEST_F(FacadeTest, PropertiesDialogNeedsAParentAndAWavName) {
  const std::string path = MakeWav("tone.wav", 8000, 16, 1, 800);
  const dialogtest::Bytes before = dialogtest::ReadAll(path);
  VEKDlgDialog* parent = new VEKDlgDialog(nullptr, "Host", 0);
  // The two refusals each break one condition: first a good WAV name without a parent, then a
  // parent with an .mp3 name.
  EXPECT_EQ(VEKAudio::GetFilePropertiesDialog(nullptr,
                                              VEKUnicodeString(path.c_str())),
            nullptr);
  EXPECT_EQ(VEKAudio::GetFilePropertiesDialog(
                parent, VEKUnicodeString(File("x.mp3").c_str())),
            nullptr);
  VEKDlgDialog* dialog =
      VEKAudio::GetFilePropertiesDialog(parent, VEKUnicodeString(path.c_str()));
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(dynamic_cast<VEKMMediaAudioPropertiesDialog*>(dialog), nullptr);
  EXPECT_EQ(dialog->GetName(), "Properties");
  EXPECT_EQ(dialog->GetParentWindow(), parent);
  // The dialog comes back already shown; the caller has no separate step to take for that.
  EXPECT_EQ(dialog->GetVisibility(), VEKShown);
  EXPECT_EQ(dialogtest::ReadAll(path), before);
  delete parent;
}

TEST(VEKAudioValue, AssignmentReturnsTheObjectItself) {
  VEKAudio a;
  const VEKAudio b;
  // Comparing addresses catches an operator that returns a reference to some other object, such as
  // its right-hand side. One returning by value would not compile here, as a temporary has no
  // address to take.
  EXPECT_EQ(&(a = b), &a);
}

}  // namespace
