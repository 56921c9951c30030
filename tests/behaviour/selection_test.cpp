/*
 * Drives the program's task list and its picture popup menu through the scripted UI and OS fakes.
 * It checks what selecting an entry shows and what each menu choice does. Each test adds windows
 * or processes and starts the program, then selects entries or queues popup choices before
 * clicking the picture. The fakes record control changes, OS calls, activations, yields and
 * message boxes, and the tests check against those records.
 */
#include "tests/behaviour/fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Names the popup menu rows so each test can queue one in popupChoices before a ClickWorkPicture.
class SelectionTest : public QuorvelTest {
 protected:
  static constexpr int kTerminate = form_rows::mnuL_KILL;
  static constexpr int kActivate = form_rows::mnuL_ACT;
  static constexpr int kSeparator = form_rows::Z_sep1;
  static constexpr int kCancel = form_rows::mnuL_END;
};

TEST_F(SelectionTest, ClickShowsKeyAsSignedDecimalAndTextAlsoAsTooltip) {
  AddWindow(0x100, "Plain");
  AddWindow(0x80000001u, "Top bit set");
  AddWindow(0xFFFFFFFFu, "All ones");
  StartProgram();

  // Keys are shown as 32-bit signed values: 0x80000001 gives -2147483647 and 0xFFFFFFFF gives -1.
  // Entry 0 is selected again last, so the boxes must be rewritten on every click, not only set
  // once.
  const std::pair<int, std::string> expected[] = {
      {0, "256"}, {1, "-2147483647"}, {2, "-1"}, {0, "256"}};
  for (const auto& [entry, key] : expected) {
    ui().SelectEntry(entry);
    EXPECT_EQ(ui().Control("txtHWND").text, key);
    EXPECT_EQ(ui().Control("txtWIN").text,
              Isolated(ui().Entries()[static_cast<std::size_t>(entry)].text));
    EXPECT_EQ(ui().Control("txtWIN").toolTip, ui().Control("txtWIN").text);
  }
}

TEST_F(SelectionTest, ClickWithNoEntrySelectedChangesNothing) {
  StartProgram();  // no windows: nothing is selected
  ASSERT_EQ(ui().Control("lstTASK").listIndex, -1);
  form_.lstTASK_Click();
  // Only the startup changes appear, so the click with listIndex -1 wrote to no control.
  EXPECT_THAT(ui().changes, ElementsAre(scripted::Change{"frmQRVL", "Tag", "0"},
                                        scripted::Change{"lblVER", "Caption", "v1.03.0012"},
                                        scripted::Change{"lblWINVER", "Caption", "Win v5.1.2600"},
                                        scripted::Change{"lstTASK", "Clear", ""}));
  EXPECT_FALSE(ui().exitStatus.has_value());
}

TEST_F(SelectionTest, PicturePopsUpTheMenuAndCancelOrDismissingDoesNothing) {
  AddWindow(0x100, "Editor");
  StartProgram();
  const std::size_t callsBefore = os().calls.size();
  const std::size_t changesBefore = ui().changes.size();

  // -1 stands for dismissing the popup without picking a row. Picking the separator must also
  // leave OS calls, controls, activations and boxes untouched.
  for (int choice : {kCancel, kSeparator, -1}) {
    ui().popupChoices.push_back(choice);
    ui().ClickWorkPicture();
  }
  EXPECT_EQ(ui().popupsShown, 3);
  EXPECT_EQ(os().calls.size(), callsBefore);
  EXPECT_EQ(ui().changes.size(), changesBefore);
  EXPECT_THAT(ui().activations, IsEmpty());
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
}

TEST_F(SelectionTest, ActivateGoesByTheSelectedEntrysTextThenYields) {
  AddWindow(0x100, "Quorvel");
  AddWindow(0x200, "Editor");
  StartProgram();
  ui().SelectEntry(1);
  const int yieldsBefore = ui().yields;

  ui().popupChoices.push_back(kActivate);
  ui().ClickWorkPicture();
  EXPECT_THAT(ui().activations, ElementsAre("Editor"));
  EXPECT_EQ(ui().yields, yieldsBefore + 1);
}

TEST_F(SelectionTest, FailedActivationIsIgnoredAndStillFollowedByTheYield) {
  AddWindow(0x100, "Quorvel");
  AddWindow(0x200, "Editor");
  StartProgram();
  ui().SelectEntry(1);
  os().windows[1].title = "Editor - renamed";  // the entry's text no longer names a window
  const std::size_t changesBefore = ui().changes.size();
  const int yieldsBefore = ui().yields;

  ui().popupChoices.push_back(kActivate);
  ui().ClickWorkPicture();
  // Activation is still attempted with the stale text. Its failure raises no box and changes no
  // control, and the yield follows anyway.
  EXPECT_THAT(ui().activations, ElementsAre("Editor"));
  EXPECT_EQ(ui().yields, yieldsBefore + 1);
  EXPECT_EQ(ui().changes.size(), changesBefore);
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_FALSE(ui().exitStatus.has_value());
}

TEST_F(SelectionTest, ActivateWithNothingSelectedPassesEmptyTextAndReportsNothing) {
  AddWindow(0x100, "Quorvel");
  StartProgram();
  // The user opens the menu while a refresh is still walking, before entry 0 is selected.
  ui().duringYield[ui().yields + 1] = [] {
    ui().popupChoices.push_back(kActivate);
    ui().ClickWorkPicture();
  };
  ui().ClickButton(3);
  EXPECT_THAT(ui().activations, ElementsAre(""));
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0) << "the refresh still ends as usual";
}

TEST_F(SelectionTest, ActivateCannotBeChosenInExeModeButTerminateCan) {
  AddWindow(0x100, "Quorvel");
  AddProcess(42, "C:\\APPS\\TOOL.EXE");
  StartProgram();
  ui().ClickButton(0);  // to EXE Mode
  ui().popupChoices.push_back(kActivate);
  ui().ClickWorkPicture();
  EXPECT_THAT(ui().activations, IsEmpty());

  ui().popupChoices.push_back(kTerminate);
  // Supplies the two clock readings the clean kill takes, 1500 apart.
  os().tickReadings = {100000, 101500};
  ui().ClickWorkPicture();
  std::vector<std::int64_t> snapshotKinds;
  // Only snapshot calls are collected, each by its first argument, so their kinds in order show
  // the steps the expectation's message names.
  for (const scripted::Call& call : os().CallsNamed("CreateToolhelp32Snapshot")) {
    snapshotKinds.push_back(call.args[0]);
  }
  EXPECT_THAT(snapshotKinds, ElementsAre(2, 8, 2, 8, 4, 2, 8))
      << "the clean kill confirmed the entry, posted to the threads and reloaded the process list";
}

}  // namespace
