// The recording attributes dialog and the format line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DialogTestSupport.h"
#include "VEKDlgSelectorList.h"
#include "VEKMMediaAudioAttributesDialog.h"
#include "VEKMMediaAudioAttributesText.h"

namespace {

// One expected row: a sample format and the line of text that must stand for it. The text test
// passes the numbers to BuildAttributesText, while the dialog test compares the text with a list
// line and the numbers with what the dialog's accessors return after that line is selected.
struct Format {
  std::uint32_t rate;
  std::uint16_t bits;
  std::uint16_t channels;
  const char* text;
};

// Covers the edges of the text: rate 0 gives an empty string whatever the other values, channel
// count 0 drops the channel part with its comma, and counts above 2 are written as numbers. The
// largest 32-bit rate must come out unsigned.
TEST(BuildAttributesText, WritesRateBitsAndChannelName) {
  const Format cases[] = {
      {8000, 8, 1, "8000Hz, 8-bit, Mono"},
      {44100, 16, 2, "44100Hz, 16-bit, Stereo"},
      {11025, 8, 2, "11025Hz, 8-bit, Stereo"},
      {22050, 16, 6, "22050Hz, 16-bit, 6 channels"},
      {48000, 24, 3, "48000Hz, 24-bit, 3 channels"},
      {96000, 24, 0, "96000Hz, 24-bit"},
      {0, 16, 2, ""},
      {4294967295u, 65535, 1, "4294967295Hz, 65535-bit, Mono"},
  };
  for (const Format& c : cases) {
    EXPECT_EQ(BuildAttributesText(c.rate, c.bits, c.channels).str(), c.text)
        << c.rate << "/" << c.bits;
  }
  // Float samples say so; the tag of integer PCM changes nothing.
  EXPECT_EQ(BuildAttributesText(44100, 32, 2, 3).str(),
            "44100Hz, 32-bit float, Stereo");
  EXPECT_EQ(BuildAttributesText(48000, 32, 6, 3).str(),
            "48000Hz, 32-bit float, 6 channels");
  EXPECT_EQ(BuildAttributesText(44100, 32, 2, 1).str(),
            "44100Hz, 32-bit, Stereo");
}

class AttributesDialogTest : public dialogtest::DialogTest {
 protected:
  // The base SetUp runs first because it names the main thread and resets the virtual device
  // before a window is made. The dialog has no parent, so the base TearDown deletes it with the
  // other top-level windows; tests of this fixture must not keep it beyond that.
  void SetUp() override {
    DialogTest::SetUp();
    dialog =
        new VEKMMediaAudioAttributesDialog(nullptr, "AudioAttributes", 0x40e00);
    list = VEKDlgModel::Find<VEKDlgSelectorList>(dialog, "attributes");
    ASSERT_NE(list, nullptr);
  }

  void ExpectSelected(std::uint32_t rate, std::uint16_t bits,
                      std::uint16_t channels) {
    EXPECT_EQ(dialog->GetSelectedSampleRate(), rate);
    EXPECT_EQ(dialog->GetSelectedBitsPerSample(), bits);
    EXPECT_EQ(dialog->GetSelectedNumberOfChannels(), channels);
  }

  VEKMMediaAudioAttributesDialog* dialog = nullptr;
  VEKDlgSelectorList* list = nullptr;
};

// Every line shows its table row, and selecting it yields that row's format.
TEST_F(AttributesDialogTest, TwentyLinesEachSelectingItsFormat) {
  // The order is part of the check: rate first, then bits, then channels, four rows to a rate. Row
  // 10 is therefore 2 * 4 + 2 + 0: third rate, 16 bits, mono.
  const Format rows[] = {
      {8000, 8, 1, "8000Hz, 8-bit, Mono"},
      {8000, 8, 2, "8000Hz, 8-bit, Stereo"},
      {8000, 16, 1, "8000Hz, 16-bit, Mono"},
      {8000, 16, 2, "8000Hz, 16-bit, Stereo"},
      {11025, 8, 1, "11025Hz, 8-bit, Mono"},
      {11025, 8, 2, "11025Hz, 8-bit, Stereo"},
      {11025, 16, 1, "11025Hz, 16-bit, Mono"},
      {11025, 16, 2, "11025Hz, 16-bit, Stereo"},
      {22050, 8, 1, "22050Hz, 8-bit, Mono"},
      {22050, 8, 2, "22050Hz, 8-bit, Stereo"},
      {22050, 16, 1, "22050Hz, 16-bit, Mono"},
      {22050, 16, 2, "22050Hz, 16-bit, Stereo"},
      {44100, 8, 1, "44100Hz, 8-bit, Mono"},
      {44100, 8, 2, "44100Hz, 8-bit, Stereo"},
      {44100, 16, 1, "44100Hz, 16-bit, Mono"},
      {44100, 16, 2, "44100Hz, 16-bit, Stereo"},
      {48000, 8, 1, "48000Hz, 8-bit, Mono"},
      {48000, 8, 2, "48000Hz, 8-bit, Stereo"},
      {48000, 16, 1, "48000Hz, 16-bit, Mono"},
      {48000, 16, 2, "48000Hz, 16-bit, Stereo"},
  };
  // Fatal, since the loop below asks the list for each of the 20 rows.
  ASSERT_EQ(list->GetLineCount(), 20);
  EXPECT_EQ(list->GetVisibleTextHeight(), 20);
  EXPECT_EQ(list->GetVisibleTextWidth(), 15);
  // Untouched, the eleventh line is the choice.
  int selected[2] = {-1, -1};
  ASSERT_EQ(list->GetSelect(selected, 2), 1);
  EXPECT_EQ(selected[0], 10);
  ExpectSelected(22050, 16, 1);
  for (int row = 0; row < 20; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(list->GetLine(row).str(), rows[row].text);
    EXPECT_EQ(list->GetLineFlags(row), 0x40);
    ASSERT_TRUE(VEKDlgModel::SelectLine(list, row));
    ExpectSelected(rows[row].rate, rows[row].bits, rows[row].channels);
  }
}

TEST_F(AttributesDialogTest, SelectionOutsideTheTableYieldsZero) {
  // 20 is the first index past the last row, 19; the others lie below the table and far beyond it.
  for (int row : {20, -1, 1 << 30}) {
    SCOPED_TRACE(row);
    VEKDlgModel::ForceReportedSelection(list, {row});
    ExpectSelected(0, 0, 0);
  }
  // A list that reports nothing leaves the preset row 10.
  VEKDlgModel::ForceReportedSelection(list, {});
  list->SetSelect(nullptr, 0, 0);
  ExpectSelected(22050, 16, 1);
}

TEST(AttributesDialogAllocation, WithoutItsListAllAccessorsAnswerZero) {
  VEKMainLoop::SetMainThread();
  // The dialog itself is allocated, its list is not.
  const long before = VEKBaseUnknown::GetAllocationCount();
  delete new VEKDlgDialog(nullptr, "probe", 0);
  // The count goes on rising when objects are deleted, so the difference is what a bare dialog
  // allocates. Failing indexes start at 0: if that is n, allocations 0 to n - 1 succeed and number
  // n, the list, fails.
  const int dialogAllocations =
      static_cast<int>(VEKBaseUnknown::GetAllocationCount() - before);
  VEKBaseUnknown::SetAllocationFailures(dialogAllocations, 1);
  auto* dialog =
      new VEKMMediaAudioAttributesDialog(nullptr, "AudioAttributes", 0x40e00);
  // Switched off before the checks, so that only the constructor meets the failure.
  VEKBaseUnknown::SetAllocationFailures(0, 0);
  ASSERT_NE(dialog, nullptr);
  // Proves the failure hit the list; without this the zeros below could have another cause.
  EXPECT_EQ(VEKDlgModel::FindWindow(dialog, "attributes"), nullptr);
  EXPECT_EQ(dialog->GetSelectedSampleRate(), 0u);
  EXPECT_EQ(dialog->GetSelectedBitsPerSample(), 0u);
  EXPECT_EQ(dialog->GetSelectedNumberOfChannels(), 0u);
  delete dialog;
}

}  // namespace
