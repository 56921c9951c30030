#include "tests/behaviour/fixture.h"

using scripted::Call;
using scripted::Change;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const scripted::MessageBox kTerminationErrorBox{
    "Error Intercepted.\r\nQuorvel is unable to terminate the program.", 0, "Quorvel Error"};

class TerminationTest : public QuorvelTest {
 protected:
  static constexpr int kTerminate = form_rows::mnuL_KILL;

  void ChooseTerminate() {
    ui().popupChoices.push_back(kTerminate);
    ui().ClickWorkPicture();
  }

  // The status label's course, as the user saw it.
  static std::vector<std::string> StatusCourse() {
    std::vector<std::string> course;
    for (const Change& change : ChangesOf("lblMSG")) {
      course.push_back(change.property == "Visible" ? (change.value == "True" ? "shown" : "hidden")
                                                    : "\"" + change.value + "\"");
    }
    return course;
  }
};

class WindowModeTerminationTest : public TerminationTest {
 protected:
  void SetUp() override {
    TerminationTest::SetUp();
    AddWindow(0x100, "Quorvel", 10);
    AddWindow(0x200, "Editor", 20);
    os().processes.push_back({.id = 10});
    AddProcess(20, "C:\\E\\EDITOR.EXE");
    os().ownProcessId = 10;
    StartProgram();
    ui().changes.clear();
  }
};

TEST_F(WindowModeTerminationTest, ConfirmedKillsTheOwnerInStagesAndReloads) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  const std::size_t callsBefore = os().calls.size();
  const int yieldsBefore = ui().yields;
  ChooseTerminate();

  EXPECT_THAT(ui().messageBoxes,
              ElementsAre(scripted::MessageBox{
                  "Are you sure to terminate: " + Isolated("Editor") +
                      "   hWnd:512\r\nProgram: " + Isolated("C:\\E\\EDITOR.EXE") + " (PID 20)",
                  33, "Terminating process"}));
  EXPECT_THAT(StatusCourse(),
              ElementsAre("shown", "\"Initializing Kill...\"", "\"Killing the whole program...\"",
                          "\"Terminating Process...\"", "\"Closing the Handle...\"",
                          "\"Reloading List...\"", "hidden", "\"\""));
  EXPECT_FALSE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));

  EXPECT_THAT(os().calls[callsBefore].args, ElementsAre(0x200))
      << "the window's title is read as it is now, for the prompt";
  EXPECT_THAT(os().CallsNamed("GetWindowThreadProcessId")[0].args, ElementsAre(0x200));
  EXPECT_THAT(os().CallsNamed("OpenProcess")[0].args, ElementsAre(0x401, 0, 20));
  const Call terminate = os().CallsNamed("TerminateProcess")[0];
  EXPECT_EQ(terminate.args[1], 0);
  EXPECT_THAT(os().CallsNamed("CloseHandle"),
              ::testing::Contains(Call{"CloseHandle", {terminate.args[0]}}));
  EXPECT_THAT(os().CallsNamed("RedrawWindow")[0].args, ElementsAre(0, 1, 0, 2, 0, 0, 0, 0));
  EXPECT_EQ(ui().yields, yieldsBefore + 1 + 1) << "one yield after the repaint, one per window";
}

TEST_F(WindowModeTerminationTest, CancelTerminatesNothingAndLoadsNoList) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbCancel};
  ChooseTerminate();
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Initializing Kill...\"", "hidden", "\"\""));
  EXPECT_THAT(os().CallsNamed("TerminateProcess"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("GetWindow"), ::testing::SizeIs(3)) << "the start's load only";
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(ChangesOf("lstTASK"), IsEmpty());
}

TEST_F(WindowModeTerminationTest, PromptShowsTheEntryTextAndANegativeKeyWithItsSign) {
  AddWindow(0xFFFFFF00u, " Odd title ", 20);
  ui().ClickButton(3);
  ui().SelectEntry(2);
  ui().messageBoxAnswers = {forms::vbCancel};
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back().prompt,
            "Are you sure to terminate: " + Isolated(" Odd title ") +
                "   hWnd:-256\r\nProgram: " + Isolated("C:\\E\\EDITOR.EXE") + " (PID 20)");
}

TEST_F(WindowModeTerminationTest, DoubleClickAsksAboutTheEntryItSelected) {
  ui().messageBoxAnswers = {forms::vbCancel};
  ui().DoubleClickEntry(1);
  EXPECT_THAT(ui().messageBoxes.back().prompt,
              ::testing::StartsWith("Are you sure to terminate: " + Isolated("Editor") +
                                    "   hWnd:512\r\n"));
}

TEST_F(WindowModeTerminationTest, WindowClosedSinceTheLoadOpensNothingSaysSoAndDropsFromTheList) {
  ui().SelectEntry(1);
  os().windows[1].gone = true;
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("OpenProcess"), IsEmpty());
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));
  EXPECT_THAT(
      ui().messageBoxes,
      ElementsAre(scripted::MessageBox{
          "Nothing was ended: the window has closed.\r\nThe list is loaded again.", 48, "Quorvel"}))
      << "no prompt for a window that is gone";
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Initializing Kill...\"",
                                          "\"Reloading List...\"", "hidden", "\"\""));
}

TEST_F(WindowModeTerminationTest, ProcessThatCannotBeOpenedStaysListedAndTheBoxGivesTheReason) {
  os().processes[1].canBeOpened = false;
  os().refusalText = "Access is denied.";
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel", "Editor"));
  EXPECT_THAT(ui().messageBoxes,
              ElementsAre(scripted::MessageBox{"Nothing was ended: the system refused.\r\nAccess "
                                               "is denied.\r\nThe list is loaded again.",
                                               48, "Quorvel"}));
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

TEST_F(WindowModeTerminationTest, TerminatingTheProgramsOwnWindowEndsItAtThatStage) {
  ui().SelectEntry(0);
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(ui().exitStatus, 0);
  EXPECT_EQ(StatusCourse().back(), "\"Terminating Process...\"");
  EXPECT_THAT(os().CallsNamed("RedrawWindow"), IsEmpty());
}

TEST_F(WindowModeTerminationTest, ErrorInTheReloadIsReportedAndKeepsTheHiddenStatusText) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  ui().beforeChange = [](const Change& change) {
    if (change.property == "AddItem") {
      throw forms::RuntimeError(7, "Out of memory");
    }
  };
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back(), kTerminationErrorBox);
  EXPECT_FALSE(ui().Control("lblMSG").visible);
  EXPECT_EQ(ui().Control("lblMSG").text, "Reloading List...");
}

TEST_F(TerminationTest, EmptyListReportsTheErrorAndTerminatesNothingInEitherMode) {
  StartProgram();  // no windows at all
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(ui().messageBoxes, ElementsAre(kTerminationErrorBox));
  EXPECT_THAT(StatusCourse(), ElementsAre("hidden")) << "Window Mode never shows the label";

  ui().ClickButton(0);  // EXE Mode, with no process either
  ui().changes.clear();
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back(), kTerminationErrorBox);
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Clean kill of the process...\"", "hidden"));
  EXPECT_EQ(ui().Control("lblMSG").text, "Clean kill of the process...");
  EXPECT_THAT(os().CallsNamed("OpenProcess"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("PostThreadMessageA"), IsEmpty());
}

class CleanKillTest : public TerminationTest {
 protected:
  void SetUp() override {
    TerminationTest::SetUp();
    AddWindow(0x100, "Quorvel");
    AddProcess(0x80000004u, "C:\\APPS\\SERVER.EXE", 0x5);
    AddProcess(8, "C:\\APPS\\OTHER.EXE", 0x6);
    os().threads = {{101, 0x80000004u}, {201, 8}, {102, 0x80000004u}, {103, 0x80000004u}};
    StartProgram();
    ui().ClickButton(0);
    ui().changes.clear();
  }

  static std::vector<std::int64_t> QuitPosts() {
    std::vector<std::int64_t> threads;
    for (const Call& post : os().CallsNamed("PostThreadMessageA")) {
      EXPECT_THAT(std::vector<std::int64_t>(post.args.begin() + 1, post.args.end()),
                  ElementsAre(18, 0, 0));
      threads.push_back(post.args[0]);
    }
    return threads;
  }
};

TEST_F(CleanKillTest, PostsOneQuitToEachThreadOfTheProcessWaitsAndReloads) {
  ui().timerReadings = {500.0f, 500.5f, 501.0f, 501.25f};
  const int yieldsBefore = ui().yields;
  ChooseTerminate();

  EXPECT_THAT(QuitPosts(), ElementsAre(101, 102, 103));
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot")[5].args, ElementsAre(4, 0x80000004u))
      << "after the process and module snapshots that confirm the entry";
  EXPECT_THAT(ui().messageBoxes, IsEmpty()) << "no confirmation in EXE Mode";
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Clean kill of the process...\"",
                                          "\"Reloading List...\"", "hidden", "\"\""));
  EXPECT_EQ(ui().timerReads, 4) << "a reading equal to the deadline does not end the wait";
  EXPECT_EQ(ui().yields, yieldsBefore + 1) << "one yield before the wait, none inside it";
  EXPECT_THAT(ui().sleeps, ElementsAre(10, 10)) << "the wait sleeps 10 ms between readings";
  EXPECT_EQ(ChangesOf("lstTASK").front(), (Change{"lstTASK", "Clear", ""}));
}

TEST_F(CleanKillTest, DoubleClickPostsAtOnceToTheEntryItSelected) {
  ui().timerReadings = {10.0f, 11.5f};
  ui().DoubleClickEntry(1);
  EXPECT_THAT(QuitPosts(), ElementsAre(201));
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
}

TEST_F(CleanKillTest, FailedThreadSnapshotPostsNothingButStillWaitsAndReloads) {
  os().threadSnapshotFails = true;
  ui().timerReadings = {10.0f, 11.5f};
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), IsEmpty());
  EXPECT_EQ(ui().timerReads, 2);
  EXPECT_EQ(StatusCourse().back(), "\"\"");
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"));
}

TEST_F(CleanKillTest, ProcessWithoutThreadsIsSentNothingAndStaysListed) {
  os().threads = {{201, 8}};
  ui().timerReadings = {10.0f, 11.5f};
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), IsEmpty());
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"));
}

TEST_F(CleanKillTest, EntryIsConfirmedWithTheListsOwnLookupBeforeAnythingIsPosted) {
  ui().timerReadings = {10.0f, 11.5f};
  ChooseTerminate();
  const std::vector<Call> snapshots = os().CallsNamed("CreateToolhelp32Snapshot");
  ASSERT_EQ(snapshots.size(), 9u) << "three for the list, three for the termination, three for "
                                     "the reload";
  EXPECT_THAT(snapshots[3].args, ElementsAre(2, 0)) << "the processes";
  EXPECT_THAT(snapshots[4].args, ElementsAre(8, 0x80000004u)) << "the entry's process's modules";
  EXPECT_THAT(snapshots[5].args, ElementsAre(4, 0x80000004u)) << "then the threads";
}

// The clean kill's wait, read by read: it ends at the first reading more than one second past
// the first one, sleeping the same short while between readings.
struct WaitCase {
  const char* name;
  std::vector<float> readings;  // the wait ends at the last one
};

class CleanKillWaitTest : public CleanKillTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CleanKillWaitTest, EndsAtTheFirstReadingMoreThanASecondLater) {
  const std::vector<float>& readings = GetParam().readings;
  ui().timerReadings.assign(readings.begin(), readings.end());
  const int yieldsBefore = ui().yields;
  ChooseTerminate();
  EXPECT_EQ(ui().timerReads, static_cast<int>(readings.size()));
  EXPECT_THAT(ui().sleeps, ::testing::Each(10)) << "the poll interval";
  EXPECT_EQ(ui().sleeps.size(), readings.size() - 2) << "one sleep between two readings after "
                                                        "the first";
  EXPECT_EQ(ui().yields, yieldsBefore + 1) << "the wait itself never yields";
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanKillWaitTest,
    ::testing::Values(
        WaitCase{"PastTheDeadlineAtOnce", {500.0f, 501.5f}},
        WaitCase{"SeveralReadingsBefore", {500.0f, 500.25f, 500.5f, 501.25f}},
        WaitCase{"EqualToTheDeadlineGoesOn", {500.0f, 501.0f, 501.0f, 501.125f}},
        WaitCase{"SameReadingTwiceGoesOn", {500.0f, 500.0f, 500.0f, 500.75f, 500.75f, 501.5f}},
        WaitCase{"ClockSetBackALittleIsNoTimePassed", {500.0f, 499.5f, 500.875f, 501.125f}},
        WaitCase{"AcrossMidnight", {86399.5f, 86399.9f, 0.2f, 0.4f, 0.6f}},
        WaitCase{"AcrossMidnightEqualToTheDeadlineGoesOn", {86399.5f, 0.5f, 0.75f}},
        WaitCase{"AcrossMidnightTheSameReadingTwice", {86399.75f, 0.0f, 0.0f, 0.5f, 0.875f}},
        WaitCase{"StartingAtMidnight", {0.0f, 0.0f, 1.0f, 1.125f}}),
    [](const ::testing::TestParamInfo<WaitCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// A mode switch run during the termination's yield: the reload then loads the list of the mode
// the form is in, so the list is never keyed the other way.
TEST_F(WindowModeTerminationTest, ReloadAfterASwitchToExeModeDuringTheYieldListsProcesses) {
  os().processes[0].modules = {{1, "QUORVEL.EXE", "C:\\Q\\QUORVEL.EXE"}};
  os().processes[1].modules = {{1, "EDITOR.EXE", "C:\\E\\EDITOR.EXE"}};
  os().processes.push_back({.id = 30, .modules = {{1, "SHELL.EXE", "C:\\S\\SHELL.EXE"}}});
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  ui().duringYield[ui().yields + 1] = [] { ui().ClickButton(0); };
  ChooseTerminate();
  EXPECT_FALSE(os().IsRunning(20));
  EXPECT_EQ(ui().tag, "1");
  EXPECT_THAT(ui().Entries(), ElementsAre(scripted::Entry{"c:\\q\\QUORVEL.EXE", 10},
                                          scripted::Entry{"c:\\s\\SHELL.EXE", 30}));
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

TEST_F(CleanKillTest, ReloadAfterASwitchToWindowModeDuringTheYieldListsWindows) {
  ui().timerReadings = {10.0f, 11.5f};
  ui().duringYield[ui().yields + 1] = [] { ui().ClickButton(0); };
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), ElementsAre(101, 102, 103));
  EXPECT_EQ(ui().tag, "0");
  EXPECT_THAT(ui().Entries(), ElementsAre(scripted::Entry{"Quorvel", 0x100}));
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

}  // namespace
