/*
 * Terminate-action tests drive the popup menu's terminate choice, or a double-click on a list
 * entry, in both modes. They check the scripted system calls, the prompts and the course of the
 * status label. In Window Mode the selected window's owner is confirmed by a question box, opened,
 * terminated and its handle closed; the screen is then repainted and the list reloaded. In EXE
 * Mode the entry is looked up again, a quit goes to each of its threads, a wait of just over a
 * second polls the millisecond count, and the list is reloaded.
 */
#include <algorithm>
#include <functional>

#include "platform/win32/thread_process.h"
#include "tests/behaviour/fixture.h"

using scripted::Call;
using scripted::Change;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The box shown when the termination hits an error: prompt, style 0 (OK only) and title.
const scripted::MessageBox kTerminationErrorBox{
    "Error Intercepted.\r\nQuorvel is unable to terminate the program.", 0, "Quorvel Error"};

class TerminationTest : public QuorvelTest {
 protected:
  // The popup row queued as the user's choice before the work picture is clicked.
  static constexpr int kTerminate = form_rows::mnuL_KILL;

  void ChooseTerminate() {
    ui().popupChoices.push_back(kTerminate);
    ui().ClickWorkPicture();
  }

  // The status label's course, as the user saw it.
  static std::vector<std::string> StatusCourse() {
    std::vector<std::string> course;
    // Visible changes become shown or hidden, and any other change is the label's new text, quoted
    // so that an empty caption reads as "\"\"".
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
    // The tests treat entry 0 as the program's own window and entry 1 as the editor's window 0x200
    // of process 20.
    AddOwnWindowAndEditor();
    StartProgram();
    // Clearing the start's changes leaves only those made by the action under test.
    ui().changes.clear();
  }
};

// The full Window Mode course: prompt, five staged status texts, then the label hidden and
// blanked.
TEST_F(WindowModeTerminationTest, ConfirmedKillsTheOwnerInStagesAndReloads) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  const std::size_t callsBefore = os().calls.size();
  const int yieldsBefore = ui().yields;
  ChooseTerminate();

  // Style 33 is vbOKCancel plus vbQuestion, and 512 is the editor's 0x200 in decimal.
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
  // After the reload only the program's own window is left.
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));

  EXPECT_THAT(os().calls[callsBefore].args, ElementsAre(0x200))
      << "the window's title is read as it is now, for the prompt";
  EXPECT_THAT(os().CallsNamed("WindowOwnerOf")[0].args, ElementsAre(0x200));
  // 0x401 asks for PROCESS_TERMINATE and PROCESS_QUERY_INFORMATION, without inheritance, for
  // process 20.
  EXPECT_THAT(os().CallsNamed("OpenProcess")[0].args, ElementsAre(0x401, 0, 20));
  const Call terminate = os().CallsNamed("TerminateProcess")[0];
  // The process is given exit code 0.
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
  // On Cancel the label is hidden and blanked straight after the first stage.
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Initializing Kill...\"", "hidden", "\"\""));
  EXPECT_THAT(os().CallsNamed("TerminateProcess"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("GetWindow"), ::testing::SizeIs(3)) << "the start's load only";
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(ChangesOf("lstTASK"), IsEmpty());
}

TEST_F(WindowModeTerminationTest, PromptShowsTheEntryTextAndANegativeKeyWithItsSign) {
  // Adds a third window, 0xFFFFFF00, owned by process 20; read as a signed 32-bit value it is
  // -256, which the prompt prints with its sign.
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
  // The double-click both selects entry 1 and asks at once, with no popup choice.
  ui().DoubleClickEntry(1);
  EXPECT_THAT(ui().messageBoxes.back().prompt,
              ::testing::StartsWith("Are you sure to terminate: " + Isolated("Editor") +
                                    "   hWnd:512\r\n"));
}

TEST_F(WindowModeTerminationTest, WindowClosedSinceTheLoadOpensNothingSaysSoAndDropsFromTheList) {
  ui().SelectEntry(1);
  // windows[1] is the editor's window; marking it gone after the load leaves its entry stale.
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
  // The stale window skips every terminate stage and goes straight to the reload.
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Initializing Kill...\"",
                                          "\"Reloading List...\"", "hidden", "\"\""));
}

TEST_F(WindowModeTerminationTest, ProcessThatCannotBeOpenedStaysListedAndTheBoxGivesTheReason) {
  // processes[1] is process 20, and the refusal text becomes the box's middle line.
  os().processes[1].canBeOpened = false;
  os().refusalText = "Access is denied.";
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_TRUE(os().IsRunning(20));
  // Nothing ended, yet the list is loaded again and still holds both entries.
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
  // Terminating its own process ends the program with status 0 at that stage, so no repaint or
  // reload follows.
  EXPECT_EQ(ui().exitStatus, 0);
  EXPECT_EQ(StatusCourse().back(), "\"Terminating Process...\"");
  EXPECT_THAT(os().CallsNamed("RedrawWindow"), IsEmpty());
}

TEST_F(WindowModeTerminationTest, ErrorInTheReloadIsReportedAndKeepsTheHiddenStatusText) {
  ui().SelectEntry(1);
  // Two answers: one for the confirmation and one for the error box the reload raises.
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  ui().beforeChange = [](const Change& change) {
    if (change.property == "AddItem") {
      throw forms::RuntimeError(7, "Out of memory");
    }
  };
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back(), kTerminationErrorBox);
  // The error skips the final blanking, so the hidden label keeps the reload stage's text.
  EXPECT_FALSE(ui().Control("lblMSG").visible);
  EXPECT_EQ(ui().Control("lblMSG").text, "Reloading List...");
}

TEST_F(TerminationTest, EmptyListReportsTheErrorAndTerminatesNothingInEitherMode) {
  StartProgram();  // no windows at all
  ui().messageBoxAnswers = {forms::vbOK};
  // With an empty list, the choice raises only the error box and asks nothing.
  ChooseTerminate();
  EXPECT_THAT(ui().messageBoxes, ElementsAre(kTerminationErrorBox));
  EXPECT_THAT(StatusCourse(), ElementsAre("hidden")) << "Window Mode never shows the label";

  ui().ClickButton(0);  // EXE Mode, with no process either
  ui().changes.clear();
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.back(), kTerminationErrorBox);
  // In EXE Mode the label is shown and set before the error and then only hidden, so the
  // clean-kill text remains.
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
    // Process 0x80000004 has its top bit set, and as entry 0 it is the default target of the clean
    // kill.
    AddProcess(0x80000004u, "C:\\APPS\\SERVER.EXE", 0x5);
    AddProcess(8, "C:\\APPS\\OTHER.EXE", 0x6);
    // Threads 101, 102 and 103 belong to the first process and 201 to process 8; the snapshot
    // order puts 201 among them, so the posts must skip it.
    os().threads = {{101, 0x80000004u}, {201, 8}, {102, 0x80000004u}, {103, 0x80000004u}};
    StartProgram();
    // Button 0 switches to EXE Mode, whose reload lists the two processes.
    ui().ClickButton(0);
    ui().changes.clear();
  }

  static std::vector<std::int64_t> QuitPosts() {
    std::vector<std::int64_t> threads;
    for (const Call& post : os().CallsNamed("PostThreadMessageA")) {
      // Each quit post must carry message 18 (WM_QUIT) with zero wParam and lParam, and only the
      // thread IDs are collected, in post order.
      EXPECT_THAT(std::vector<std::int64_t>(post.args.begin() + 1, post.args.end()),
                  ElementsAre(18, 0, 0));
      threads.push_back(post.args[0]);
    }
    return threads;
  }
};

TEST_F(CleanKillTest, PostsOneQuitToEachThreadOfTheProcessWaitsAndReloads) {
  // The deadline is 500000 + 1000 = 501000: 500500 and 501000 go on, and 501250 ends the wait on
  // the fourth read.
  os().tickReadings = {500000, 500500, 501000, 501250};
  const int yieldsBefore = ui().yields;
  ChooseTerminate();

  EXPECT_THAT(QuitPosts(), ElementsAre(101, 102, 103));
  // Thread snapshot (flag 4) of the entry's process.
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot")[5].args, ElementsAre(4, 0x80000004u))
      << "after the process and module snapshots that confirm the entry";
  EXPECT_THAT(ui().messageBoxes, IsEmpty()) << "no confirmation in EXE Mode";
  EXPECT_THAT(StatusCourse(), ElementsAre("shown", "\"Clean kill of the process...\"",
                                          "\"Reloading List...\"", "hidden", "\"\""));
  EXPECT_EQ(os().tickReads, 4) << "a reading equal to the deadline does not end the wait";
  EXPECT_EQ(ui().yields, yieldsBefore + 1) << "one yield before the wait, none inside it";
  EXPECT_THAT(ui().sleeps, ElementsAre(10, 10)) << "the wait sleeps 10 ms between readings";
  // The reload starts by clearing the list.
  EXPECT_EQ(ChangesOf("lstTASK").front(), (Change{"lstTASK", "Clear", ""}));
}

TEST_F(CleanKillTest, DoubleClickPostsAtOnceToTheEntryItSelected) {
  // 11500 is already past the 11000 deadline, so the wait takes two reads and no sleep.
  os().tickReadings = {10000, 11500};
  ui().DoubleClickEntry(1);
  // Entry 1 is process 8, whose only thread is 201.
  EXPECT_THAT(QuitPosts(), ElementsAre(201));
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
}

TEST_F(CleanKillTest, FailedThreadSnapshotPostsNothingButStillWaitsAndReloads) {
  // With the thread snapshot failing there is nothing to post, yet the wait and the reload still
  // run.
  os().threadSnapshotFails = true;
  os().tickReadings = {10000, 11500};
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), IsEmpty());
  EXPECT_EQ(os().tickReads, 2);
  EXPECT_EQ(StatusCourse().back(), "\"\"");
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"));
}

TEST_F(CleanKillTest, ProcessWithoutThreadsIsSentNothingAndStaysListed) {
  // Only process 8's thread remains, so the entry's process has none to post to.
  os().threads = {{201, 8}};
  os().tickReadings = {10000, 11500};
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), IsEmpty());
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"));
}

TEST_F(CleanKillTest, EntryIsConfirmedWithTheListsOwnLookupBeforeAnythingIsPosted) {
  os().tickReadings = {10000, 11500};
  ChooseTerminate();
  const std::vector<Call> snapshots = os().CallsNamed("CreateToolhelp32Snapshot");
  ASSERT_EQ(snapshots.size(), 9u) << "three for the list, three for the termination, three for "
                                     "the reload";
  EXPECT_THAT(snapshots[3].args, ElementsAre(2, 0)) << "the processes";
  EXPECT_THAT(snapshots[4].args, ElementsAre(8, 0x80000004u)) << "the entry's process's modules";
  EXPECT_THAT(snapshots[5].args, ElementsAre(4, 0x80000004u)) << "then the threads";
}

// Each thread the snapshot listed for the process is opened, checked to be the process's own
// now, posted while it is held, and closed; one whose ID went to another process's thread
// since the snapshot, or that cannot be opened, is posted nothing.
struct ThreadFate {
  const char* name;
  std::function<void(scripted::System&)> afterTheSnapshot;
  std::vector<std::string> course;
};

void PrintTo(const ThreadFate& fate, std::ostream* out) { *out << fate.name; }

class CleanKillThreadTest : public CleanKillTest, public ::testing::WithParamInterface<ThreadFate> {
 protected:
  // The thread calls as the user's clean kill made them: which thread each names, and whether
  // a post went to a thread that was held open at that moment.
  static std::string Step(const Call& call) {
    // Maps a handle to the thread ID it was opened for, or "?" when no open thread handle matches.
    const auto threadOf = [](std::int64_t handle) {
      const auto opened = os().threadHandles.find(static_cast<os::HANDLE>(handle));
      return opened == os().threadHandles.end() ? std::string("?")
                                                : std::to_string(opened->second.threadId);
    };
    if (call.name == "OpenThread") {
      // The expected open asks only for THREAD_QUERY_INFORMATION without inheritance, and any
      // other rights are marked in the step.
      return "open " + std::to_string(call.args[2]) +
             (call.args[0] == os::THREAD_QUERY_INFORMATION && call.args[1] == 0
                  ? ""
                  : " (other rights)");
    }
    if (call.name == "GetProcessIdOfThread") {
      return "check " + threadOf(call.args[0]);
    }
    if (call.name == "PostThreadMessageA") {
      // A post counts as held when some thread handle still open names the same thread ID.
      const bool held =
          std::any_of(os().threadHandles.begin(), os().threadHandles.end(),
                      [&](const auto& opened) { return opened.second.threadId == call.args[0]; });
      return "post " + std::to_string(call.args[0]) + (held ? "" : " (not held)");
    }
    // Only closes of open thread handles become steps, so closing a snapshot handle adds nothing.
    if (call.name == "CloseHandle" &&
        os().threadHandles.contains(static_cast<os::HANDLE>(call.args[0]))) {
      return "close " + threadOf(call.args[0]);
    }
    return "";
  }
};

TEST_P(CleanKillThreadTest, EachThreadIsOpenedCheckedPostedWhileHeldAndClosed) {
  os().tickReadings = {10000, 11500};
  std::vector<std::string> course;
  os().afterCall = [&course](const Call& call) {
    // The fate's change runs once the thread walk has begun, so the snapshot still lists thread
    // 102 for the process while the live system no longer agrees.
    if (call.name == "Thread32First" && GetParam().afterTheSnapshot) {
      GetParam().afterTheSnapshot(os());
    }
    if (const std::string step = Step(call); !step.empty()) {
      course.push_back(step);
    }
  };
  ChooseTerminate();
  EXPECT_THAT(course, ::testing::ContainerEq(GetParam().course));
  EXPECT_TRUE(os().threadHandles.empty()) << "every thread opened was closed";
}

// In each fate thread 103 is still posted. Thread 102 is checked and closed without a post when
// its owner changed, and is neither checked nor closed when it cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    Threads, CleanKillThreadTest,
    ::testing::Values(
        ThreadFate{"AllStillTheProcesss",
                   nullptr,
                   {"open 101", "check 101", "post 101", "close 101", "open 102", "check 102",
                    "post 102", "close 102", "open 103", "check 103", "post 103", "close 103"}},
        // Thread 102 ended after the snapshot was taken and its ID went to a thread of process 8.
        ThreadFate{"IdOfOneNowAnotherProcesssThread",
                   [](scripted::System& system) { system.threads[2].owner = 8; },
                   {"open 101", "check 101", "post 101", "close 101", "open 102", "check 102",
                    "close 102", "open 103", "check 103", "post 103", "close 103"}},
        ThreadFate{"OneCannotBeOpened",
                   [](scripted::System& system) { system.threads[2].canBeOpened = false; },
                   {"open 101", "check 101", "post 101", "close 101", "open 102", "open 103",
                    "check 103", "post 103", "close 103"}}),
    [](const ::testing::TestParamInfo<ThreadFate>& caseInfo) {
      // The case name becomes the test's name suffix.
      return std::string(caseInfo.param.name);
    });

// Which process a thread belongs to is asked of kernel32 where the system has
// GetProcessIdOfThread, and of ntdll's thread query on XP, which lacks it (Wine's kernel32 has
// it even in an XP prefix, so only here does the XP way run). Thread 102 went to process 8
// after the snapshot; where neither way can tell, nothing is posted.
struct ThreadLookupCase {
  const char* name;
  bool hasGetProcessIdOfThread;
  bool ntdllFails;
  std::vector<std::int64_t> posted;
  std::size_t ntdllQueries;
};

void PrintTo(const ThreadLookupCase& lookup, std::ostream* out) { *out << lookup.name; }

class CleanKillThreadLookupTest : public CleanKillTest,
                                  public ::testing::WithParamInterface<ThreadLookupCase> {};

TEST_P(CleanKillThreadLookupTest, EachThreadIsPostedOnlyWhereItsProcessIsToldToBeTheEntrys) {
  const ThreadLookupCase& lookup = GetParam();
  // Without GetProcessIdOfThread the owner is asked of ntdll, and ntdllFails makes that query
  // fail.
  os().hasGetProcessIdOfThread = lookup.hasGetProcessIdOfThread;
  os().threadQueryOfNtdllFails = lookup.ntdllFails;
  os().tickReadings = {10000, 11500};
  os().afterCall = [](const Call& call) {
    if (call.name == "Thread32First") {
      // threads[2] is thread 102; moving it to process 8 once the walk begins means a correct
      // lookup skips it.
      os().threads[2].owner = 8;
    }
  };
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), ::testing::ContainerEq(lookup.posted));
  const std::vector<Call> queries = os().CallsNamed("NtQueryInformationThread");
  // One ntdll query per thread of the process (three), and none when kernel32 answers.
  ASSERT_EQ(queries.size(), lookup.ntdllQueries);
  for (const Call& query : queries) {
    EXPECT_EQ(query.args[1], 0) << "ThreadBasicInformation";
    // Each query asks for class 0 into a buffer exactly the size of the basic-information record.
    EXPECT_EQ(query.args[2], static_cast<std::int64_t>(sizeof(win32::ThreadBasicInformation)));
  }
}

// When ntdll cannot tell, no owner is known, so no thread is posted at all.
INSTANTIATE_TEST_SUITE_P(
    Systems, CleanKillThreadLookupTest,
    ::testing::Values(ThreadLookupCase{"VistaAndLaterAskKernel32", true, false, {101, 103}, 0},
                      ThreadLookupCase{"XpAsksNtdll", false, false, {101, 103}, 3},
                      ThreadLookupCase{"XpWhereNtdllCannotTell", false, true, {}, 3}),
    [](const ::testing::TestParamInfo<ThreadLookupCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// The clean kill's wait, read by read: it ends at the first reading of the millisecond count
// more than one second past the first one, sleeping the same short while between readings.
// The seconds timer shows the time of day meanwhile; whatever it does (summer time ends, the
// clock is set), it measures nothing.
struct WaitCase {
  const char* name;
  std::vector<os::DWORD> ticks;    // the wait ends at the last one
  std::vector<float> timeOfDay{};  // what the seconds timer reads meanwhile
};

// 0xFFFFFE00 + 1000 wraps to a deadline of 488.
constexpr os::DWORD kNearTheWrap = 0xFFFFFE00u;  // 512 ms before the count wraps to 0

class CleanKillWaitTest : public CleanKillTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CleanKillWaitTest, EndsAtTheFirstReadingMoreThanASecondLater) {
  const WaitCase& wait = GetParam();
  // The first reading starts the wait, and the deadline is that reading plus 1000, taken modulo
  // 2^32.
  os().tickReadings.assign(wait.ticks.begin(), wait.ticks.end());
  ui().timerReadings.assign(wait.timeOfDay.begin(), wait.timeOfDay.end());
  const int yieldsBefore = ui().yields;
  ChooseTerminate();
  EXPECT_EQ(os().tickReads, static_cast<int>(wait.ticks.size()));
  EXPECT_EQ(ui().timerReads, 0) << "the time of day measures no wait";
  EXPECT_THAT(ui().sleeps, ::testing::Each(10)) << "the poll interval";
  // E.g. SeveralReadingsBefore makes four reads, with sleeps before the third and fourth, so two
  // sleeps.
  EXPECT_EQ(ui().sleeps.size(), wait.ticks.size() - 2) << "one sleep between two readings after "
                                                          "the first";
  EXPECT_EQ(ui().yields, yieldsBefore + 1) << "the wait itself never yields";
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

// In CountWrapsToZero, 0xFFFFFFF0, 200 and 488 go on and 489 ends the wait. In
// CountWrapsRightAtTheStart the deadline is 999, so 1000 ends it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanKillWaitTest,
    ::testing::Values(
        WaitCase{"PastTheDeadlineAtOnce", {500000, 501500}},
        WaitCase{"SeveralReadingsBefore", {500000, 500250, 500500, 501250}},
        WaitCase{"EqualToTheDeadlineGoesOn", {500000, 501000, 501000, 501001}},
        WaitCase{"SameReadingTwiceGoesOn", {500000, 500000, 500000, 500750, 500750, 501500}},
        // 02:59:59.5 on the night summer time ends: the clock goes back to 02:00.
        WaitCase{"ClockSetBackAnHour",
                 {500000, 500400, 500900, 501001},
                 {10799.5f, 7199.9f, 7200.4f, 7200.9f}},
        WaitCase{"ClockSetForwardAnHour",
                 {500000, 500300, 500600, 500900, 501200},
                 {7200.0f, 10800.3f, 10800.6f, 10800.9f, 10801.2f}},
        WaitCase{"ClockPastMidnight", {500000, 500600, 501100}, {86399.5f, 0.1f, 0.6f}},
        WaitCase{"CountWrapsToZero", {kNearTheWrap, 0xFFFFFFF0u, 200, 488, 489}},
        WaitCase{"CountWrapsToZeroEqualToTheDeadlineGoesOn", {kNearTheWrap, 488, 488, 600}},
        WaitCase{"CountWrapsRightAtTheStart", {0xFFFFFFFFu, 0, 999, 1000}}),
    [](const ::testing::TestParamInfo<WaitCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// A mode switch run during the termination's yield: the reload then loads the list of the mode
// the form is in, so the list is never keyed the other way.
TEST_F(WindowModeTerminationTest, ReloadAfterASwitchToExeModeDuringTheYieldListsProcesses) {
  // Module paths let the EXE Mode reload name each process, and process 30 is new, so it appears
  // only in that reload.
  os().processes[0].modules = {{1, "QUORVEL.EXE", "C:\\Q\\QUORVEL.EXE"}};
  os().processes[1].modules = {{1, "EDITOR.EXE", "C:\\E\\EDITOR.EXE"}};
  os().processes.push_back({.id = 30, .modules = {{1, "SHELL.EXE", "C:\\S\\SHELL.EXE"}}});
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  // The action's next yield, after the repaint, clicks the mode button, so the reload that follows
  // runs in EXE Mode.
  ui().duringYield[ui().yields + 1] = [] { ui().ClickButton(0); };
  ChooseTerminate();
  EXPECT_FALSE(os().IsRunning(20));
  EXPECT_EQ(ui().tag, "1");
  // Process 20 is gone, so the EXE Mode list holds processes 10 and 30, keyed by process ID.
  EXPECT_THAT(ui().Entries(), ElementsAre(scripted::Entry{"c:\\q\\QUORVEL.EXE", 10},
                                          scripted::Entry{"c:\\s\\SHELL.EXE", 30}));
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

TEST_F(CleanKillTest, ReloadAfterASwitchToWindowModeDuringTheYieldListsWindows) {
  os().tickReadings = {10000, 11500};
  // The yield before the wait switches back to Window Mode; all three quits are still posted, and
  // the reload lists windows keyed by handle.
  ui().duringYield[ui().yields + 1] = [] { ui().ClickButton(0); };
  ChooseTerminate();
  EXPECT_THAT(QuitPosts(), ElementsAre(101, 102, 103));
  EXPECT_EQ(ui().tag, "0");
  EXPECT_THAT(ui().Entries(), ElementsAre(scripted::Entry{"Quorvel", 0x100}));
  EXPECT_EQ(StatusCourse().back(), "\"\"");
}

}  // namespace
