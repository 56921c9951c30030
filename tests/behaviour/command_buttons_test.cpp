/*
 * Tests the form's command buttons against the scripted system and runtime. Going by what the
 * tests check, index 0 switches between Window and EXE Mode, 1 asks to reboot, 2 closes and 3
 * reloads the list. Each test starts from two windows and one process, then clicks and inspects
 * what the runtime recorded: property changes, message boxes, system calls and exit status. Hooks
 * on yields and on changes inject a click in the middle of a list walk, or a runtime error.
 */
#include "tests/behaviour/fixture.h"

using scripted::Change;
using scripted::Entry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The box any command shows when a runtime error escapes its handler. Only the loader-error test
// expects it.
const scripted::MessageBox kCommandErrorBox{
    "Error Intercepted.\r\nQuorvel is unable to perform that command.", 0, "Quorvel ERROR"};

class CommandButtonsTest : public QuorvelTest {
 protected:
  // Setup clears the changes after start-up, so FirstChanges and IsEmpty see only what the test's
  // own clicks cause.
  void SetUp() override {
    QuorvelTest::SetUp();
    AddWindow(0x100, "Quorvel");
    AddWindow(0x200, "Editor");
    AddProcess(40, "C:\\APPS\\EDIT.EXE", 0x7);
    StartProgram();
    ui().changes.clear();
  }

  // The mode-dependent state as the user sees it.
  static std::vector<std::string> ModeState() {
    // The menu's enabled flag becomes text, so all four parts fit one vector and a mode can be
    // compared whole before and after a round trip.
    return {ui().tag, ui().Control("btnCOM", 0).text, ui().Control("lblTXT", 0).text,
            ui().MenuItem("mnuL_ACT").enabled ? "Activate on" : "Activate off"};
  }

  // The count is clamped to the recorded changes. Asking for 5 when only 3 exist returns those 3,
  // and ElementsAre then reports a readable mismatch instead of reading past the end.
  static std::vector<Change> FirstChanges(std::size_t count) {
    return {ui().changes.begin(), ui().changes.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(count, ui().changes.size()))};
  }
};

TEST_F(CommandButtonsTest, SwitchToExeModeChangesFourItemsInOrderThenLoadsTheProcessList) {
  ui().ClickButton(0);
  // The four mode items change in this order, and the list is cleared only after them.
  EXPECT_THAT(FirstChanges(5),
              ElementsAre(Change{"btnCOM(0)", "Caption", "Win &Mode"},
                          Change{"lblTXT(0)", "Caption", "pID"}, Change{"frmQRVL", "Tag", "1"},
                          Change{"mnuL_ACT", "Enabled", "False"}, Change{"lstTASK", "Clear", ""}));
  // The folder part is lower-cased and the module name kept, and the key is the process ID 40.
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\apps\\EDIT.EXE", 40}));
  // The detail box shows the selected entry's key.
  EXPECT_EQ(ui().Control("txtHWND").text, "40");
}

TEST_F(CommandButtonsTest, SwitchingTwiceRestoresWindowModeWithAFreshWindowList) {
  const std::vector<std::string> atStart = ModeState();
  ui().ClickButton(0);
  // Clearing here keeps the first switch's changes out of the second switch's check.
  ui().changes.clear();
  ui().ClickButton(0);
  EXPECT_THAT(FirstChanges(5),
              ElementsAre(Change{"btnCOM(0)", "Caption", "Exe &Mode"},
                          Change{"lblTXT(0)", "Caption", "hWnd"}, Change{"frmQRVL", "Tag", "0"},
                          Change{"mnuL_ACT", "Enabled", "True"}, Change{"lstTASK", "Clear", ""}));
  EXPECT_EQ(ModeState(), atStart);
  // A fresh walk lists the windows in the order they were added, and the first one is selected.
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel", "Editor"));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
}

TEST_F(CommandButtonsTest, RefreshReloadsTheCurrentModesListAndKeepsTheMode) {
  // This window was added after start-up, so only the refresh can make it appear.
  AddWindow(0x300, "New window");
  ui().ClickButton(3);
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel", "Editor", "New window"));

  ui().ClickButton(0);
  const std::vector<std::string> exeMode = ModeState();
  AddProcess(44, "C:\\NEW.EXE", 0x8);
  ui().changes.clear();
  ui().ClickButton(3);
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\EDIT.EXE", "c:\\NEW.EXE"));
  EXPECT_EQ(ModeState(), exeMode);
  // A refresh starts by clearing the list and touches no mode item first.
  EXPECT_EQ(ui().changes.front(), (Change{"lstTASK", "Clear", ""}));
}

TEST_F(CommandButtonsTest, RebootAsksFirstAndCancelDoesNothing) {
  // Answers are consumed one per box. Cancel on the question must stop before any system call or
  // change.
  ui().messageBoxAnswers = {forms::vbCancel};
  ui().ClickButton(1);
  EXPECT_THAT(ui().messageBoxes,
              ElementsAre(scripted::MessageBox{"Are you sure to Reboot Windows?", 33, "Quorvel"}));
  EXPECT_THAT(os().CallsNamed("ExitWindowsEx"), IsEmpty());
  EXPECT_THAT(ui().changes, IsEmpty());
}

TEST_F(CommandButtonsTest, RebootConfirmedRequestsTheRebootWithTheReservedValue) {
  ui().messageBoxAnswers = {forms::vbOK};
  ui().ClickButton(1);
  const auto reboot = os().CallsNamed("ExitWindowsEx");
  ASSERT_EQ(reboot.size(), 1u);
  // The test's name calls the second argument the reserved value.
  EXPECT_THAT(reboot[0].args, ElementsAre(2, 0x0FFFFFFF));
}

// One scripted outcome of the reboot request and the boxes expected after the confirming question;
// the list is empty when the reboot is accepted.
struct RebootOutcome {
  const char* description;
  bool refused;
  std::string reason;
  std::vector<scripted::MessageBox> boxesAfterTheQuestion;
};

TEST_F(CommandButtonsTest, ARefusedRebootSaysWhyInOneBoxAndAnAcceptedOneSaysNothing) {
  const std::vector<RebootOutcome> outcomes = {
      {"accepted", false, "", {}},
      {"refused by Windows",
       true,
       "A required privilege is not held by the client.",
       {{"The system did not reboot.\r\nA required privilege is not held by the client.", 48,
         "Quorvel"}}},
      {"no system bus",
       true,
       "The system bus cannot be reached: Failed to connect to socket.",
       {{"The system did not reboot.\r\nThe system bus cannot be reached: Failed to connect to "
         "socket.",
         48, "Quorvel"}}},
  };
  const scripted::MessageBox question{"Are you sure to Reboot Windows?", 33, "Quorvel"};
  // All rows share one fixture, so boxes and changes are reset per row. Reboot calls are counted
  // as a difference because the call log keeps growing.
  for (const RebootOutcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.description);
    os().rebootRefused = outcome.refused;
    os().lastErrorText = outcome.reason;
    ui().messageBoxes.clear();
    ui().changes.clear();
    // Two OKs cover the question and the possible failure box.
    ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
    const std::size_t rebootsBefore = os().CallsNamed("ExitWindowsEx").size();

    ui().ClickButton(1);

    std::vector<scripted::MessageBox> expected{question};
    expected.insert(expected.end(), outcome.boxesAfterTheQuestion.begin(),
                    outcome.boxesAfterTheQuestion.end());
    EXPECT_EQ(ui().messageBoxes, expected);
    EXPECT_EQ(os().CallsNamed("ExitWindowsEx").size(), rebootsBefore + 1) << "asked once";
    EXPECT_THAT(ui().changes, IsEmpty()) << "the list and the mode stay as they were";
    // Neither outcome ends the program.
    EXPECT_FALSE(ui().exitStatus.has_value());
  }
}

TEST_F(CommandButtonsTest, TheReasonIsTheOneOfTheFailedRequestItself) {
  os().rebootRefused = true;
  os().lastErrorText = "Access is denied.";
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  ui().ClickButton(1);
  // The call log is filtered to these two names. The reason must be read after the failed request,
  // not before it.
  const std::vector<std::string> order = [] {
    std::vector<std::string> names;
    for (const scripted::Call& call : os().calls) {
      if (call.name == "ExitWindowsEx" || call.name == "LastErrorText") {
        names.push_back(call.name);
      }
    }
    return names;
  }();
  EXPECT_THAT(order, ElementsAre("ExitWindowsEx", "LastErrorText"));
}

// Closing records only the unload and ends with status 0.
TEST_F(CommandButtonsTest, CloseUnloadsAndEndsTheProgramWithoutAQuestion) {
  ui().ClickButton(2);
  EXPECT_THAT(ui().changes, ElementsAre(Change{"frmQRVL", "Unload", ""}));
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_EQ(ui().exitStatus, 0);
}

TEST_F(CommandButtonsTest, CloseDuringAWindowListYieldEndsAtOnce) {
  const int yieldsSoFar = ui().yields;
  // The hook fires on the next yield, the refresh's first one, and clicks Close there.
  ui().duringYield[yieldsSoFar + 1] = [] { ui().ClickButton(2); };
  ui().ClickButton(3);
  EXPECT_EQ(ui().exitStatus, 0);
  // Only the first window is listed and no later yield happens, so the walk stopped at End.
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel")) << "the interrupted walk went on after End";
  EXPECT_EQ(ui().yields, yieldsSoFar + 1);
}

TEST_F(CommandButtonsTest, IndexOutsideTheArrayDoesNothing) {
  const std::size_t callsBefore = os().calls.size();
  // These indexes fall outside the four buttons, so the handler is called directly and must record
  // nothing.
  for (std::int16_t index : {std::int16_t{-1}, std::int16_t{4}, std::int16_t{32767}}) {
    form_.btnCOM_Click(index);
  }
  EXPECT_EQ(os().calls.size(), callsBefore);
  EXPECT_THAT(ui().changes, IsEmpty());
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
}

TEST_F(CommandButtonsTest, ErrorInsideTheLoaderLeavesTheSwitchHalfDoneAndIsReported) {
  // Preset text shows that the error path hides the message label without clearing it.
  ui().Control("lblMSG").text = "kept";
  // Throwing when ItemData is set fails the loader at its first entry, after AddItem has run.
  ui().beforeChange = [](const Change& change) {
    if (change.property == "ItemData") {
      throw forms::RuntimeError(7, "Out of memory");
    }
  };
  ui().messageBoxAnswers = {forms::vbOK};
  ui().ClickButton(0);

  EXPECT_THAT(ui().messageBoxes, ElementsAre(kCommandErrorBox));
  // The four mode items were already switched, so they stay switched.
  EXPECT_EQ(ModeState(), (std::vector<std::string>{"1", "Win &Mode", "pID", "Activate off"}));
  // The entry stays with key 0, because its ItemData was never set, and no selection follows.
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\apps\\EDIT.EXE", 0}));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, -1);
  EXPECT_EQ(ui().changes.back(), (Change{"lblMSG", "Visible", "False"}));
  EXPECT_EQ(ui().Control("lblMSG").text, "kept");
  EXPECT_FALSE(ui().exitStatus.has_value());
}

TEST_F(CommandButtonsTest, ModeSwitchDuringAWindowListYieldLeavesOnlyProcessEntries) {
  const int yieldsSoFar = ui().yields;
  // The mode switch is injected at the window walk's first yield; afterwards only the process list
  // remains.
  ui().duringYield[yieldsSoFar + 1] = [] { ui().ClickButton(0); };
  ui().ClickButton(3);  // a window-list refresh; the user switches mode during its first yield
  EXPECT_EQ(ui().tag, "1");
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\apps\\EDIT.EXE", 40}));
  EXPECT_EQ(ui().Control("txtHWND").text, "40");
}

}  // namespace
