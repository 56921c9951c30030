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

  static std::vector<std::string> CallNames(std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < os().calls.size(); ++i) {
      names.push_back(os().calls[i].name);
    }
    return names;
  }
};

class WindowModeTerminationTest : public TerminationTest {
 protected:
  void SetUp() override {
    TerminationTest::SetUp();
    AddWindow(0x100, "Quorvel", 10);
    AddWindow(0x200, "Editor", 20);
    os().processes.push_back({.id = 10});
    os().processes.push_back({.id = 20});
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
              ElementsAre(scripted::MessageBox{"Are you sure to terminate: Editor   hWnd:512", 33,
                                               "Terminating process"}));
  EXPECT_THAT(StatusCourse(),
              ElementsAre("shown", "\"Initializing Kill...\"", "\"Killing the whole program...\"",
                          "\"Terminating Process...\"", "\"Closing the Handle...\"",
                          "\"Reloading List...\"", "hidden", "\"\""));
  EXPECT_FALSE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));

  const std::vector<std::string> names = CallNames(callsBefore);
  ASSERT_GE(names.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 6),
              ElementsAre("GetWindowThreadProcessId", "OpenProcess", "TerminateProcess",
                          "CloseHandle", "RedrawWindow", "GetWindow"));
  EXPECT_THAT(os().CallsNamed("GetWindowThreadProcessId")[0].args, ElementsAre(0x200));
  EXPECT_THAT(os().CallsNamed("OpenProcess")[0].args, ElementsAre(1, 0, 20));
  const Call terminate = os().CallsNamed("TerminateProcess")[0];
  EXPECT_EQ(terminate.args[1], 0);
  EXPECT_THAT(os().CallsNamed("CloseHandle")[0].args, ElementsAre(terminate.args[0]));
  EXPECT_THAT(os().CallsNamed("RedrawWindow")[0].args, ElementsAre(0, 1, 0, 2, 0, 0, 0, 0));
  EXPECT_EQ(ui().yields, yieldsBefore + 1 + 1) << "one yield after the repaint, one per window";
}

TEST_F(WindowModeTerminationTest, CancelTerminatesNothingAndLoadsNoList) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbCancel};
  const std::size_t callsBefore = os().calls.size();
  ChooseTerminate();
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Initializing Kill...\"", "hidden", "\"\""));
  EXPECT_THAT(CallNames(callsBefore), IsEmpty());
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(ChangesOf("lstTASK"), IsEmpty());
}

TEST_F(WindowModeTerminationTest, PromptShowsTheEntryTextAndANegativeKeyWithItsSign) {
  AddWindow(0xFFFFFF00u, " Odd title ", 20);
  ui().ClickButton(3);
  ui().SelectEntry(2);
  ui().messageBoxAnswers = {forms::vbCancel};
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back().prompt, "Are you sure to terminate:  Odd title    hWnd:-256");
}

TEST_F(WindowModeTerminationTest, DoubleClickAsksAboutTheEntryItSelected) {
  ui().messageBoxAnswers = {forms::vbCancel};
  ui().DoubleClickEntry(1);
  EXPECT_EQ(ui().messageBoxes.back().prompt, "Are you sure to terminate: Editor   hWnd:512");
}

TEST_F(WindowModeTerminationTest, WindowClosedSinceTheLoadOpensNothingAndDropsFromTheList) {
  ui().SelectEntry(1);
  os().windows[1].gone = true;
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("OpenProcess")[0].args, ElementsAre(1, 0, 0));
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));
  EXPECT_EQ(ui().messageBoxes.size(), 1u);
}

TEST_F(WindowModeTerminationTest, ProcessThatCannotBeOpenedStaysListedWithoutAMessage) {
  os().processes[1].canBeOpened = false;
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel", "Editor"));
  EXPECT_EQ(ui().messageBoxes.size(), 1u);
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
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot")[3].args, ElementsAre(4, 0x80000004u));
  EXPECT_THAT(ui().messageBoxes, IsEmpty()) << "no confirmation in EXE Mode";
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Clean kill of the process...\"",
                                          "\"Reloading List...\"", "hidden", "\"\""));
  EXPECT_EQ(ui().timerReads, 4) << "a reading equal to the deadline does not end the wait";
  EXPECT_EQ(ui().yields, yieldsBefore + 1) << "one yield before the wait, none inside it";
  EXPECT_EQ(ui().sleeps, 2) << "the wait sleeps between readings";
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

TEST_F(CleanKillTest, WaitAcrossMidnightEndsOnceMoreThanASecondHasPassed) {
  ui().timerReadings = {86399.5f, 86399.9f, 0.2f, 0.4f, 0.6f};
  ChooseTerminate();
  EXPECT_EQ(ui().timerReads, 5) << "0.4 s after midnight is only 0.9 s after the start";
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

}  // namespace
