// The list is a snapshot: by the time the user acts on an entry, its window may have closed, its
// handle gone to another window, its owner changed, or its process ended and its ID gone to
// another program. Terminate pins the process first and checks the pinned process; what it ends
// is what the prompt named, and where it ends nothing a box says why before the list is loaded
// again.
#include <functional>
#include <optional>

#include "tests/behaviour/fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

scripted::MessageBox NothingEndedBox(const std::string& why) {
  return {"Nothing was ended: " + why + "\r\nThe list is loaded again.", 48, "Quorvel"};
}

const std::string kGone = "the window has closed.";
const std::string kEnded = "the program has ended.";
const std::string kStartedAfter =
    "the program now behind this entry started after the list was loaded, so it is not the one "
    "listed.";
const std::string kOwnerUnknown = "the program that owns the window cannot be told for certain.";
const std::string kOwnerOfAnotherUser = "the program that owns the window belongs to another user.";
const std::string kOwnerHidesItself =
    "the program does not let others read its process information.";
const std::string kOwnerChanged = "the window now belongs to another program.";
const std::string kRefused = "the system refused.\r\nAccess is denied.";

// The process with that ID ends and the ID goes to a new process that runs `path`: the same ID,
// a later start. Its windows are left as they are: the system may still name the ID as their
// owner.
void HandOnProcessId(scripted::System& system, os::DWORD id, const std::string& path) {
  std::erase_if(system.processes,
                [&](const scripted::Process& process) { return process.id == id; });
  const std::string name = path.substr(path.rfind('\\') + 1);
  system.processes.push_back(
      {.id = id, .moduleId = 0x9, .modules = {{0x9, name, path}}, .startTime = system.now + 100});
}

class StaleEntryTest : public QuorvelTest {
 protected:
  void ChooseTerminate() {
    ui().popupChoices.push_back(form_rows::mnuL_KILL);
    ui().ClickWorkPicture();
  }

  static std::vector<std::string> StatusCaptions() {
    std::vector<std::string> captions;
    for (const scripted::Change& change : ChangesOf("lblMSG")) {
      if (change.property == "Caption") {
        captions.push_back(change.value);
      }
    }
    return captions;
  }

  static std::string Prompt(const std::string& title, const std::string& program, int pid) {
    return "Are you sure to terminate: " + Isolated(title) +
           "   hWnd:512\r\nProgram: " + Isolated(program) + " (PID " + std::to_string(pid) + ")";
  }
};

// The world after the list was loaded: the entry "Editor" (handle 0x200, owner 20,
// C:\E\EDITOR.EXE), beside the program's own window (owner 10) and an older program 30.
class WindowEntryTest : public StaleEntryTest {
 protected:
  void SetUp() override {
    StaleEntryTest::SetUp();
    AddWindow(0x100, "Quorvel", 10);
    AddWindow(0x200, "Editor", 20);
    AddProcess(10, "C:\\Q\\QUORVEL.EXE");
    AddProcess(20, "C:\\E\\EDITOR.EXE");
    AddProcess(30, "C:\\T\\INNOCENT.EXE");
    os().ownProcessId = 10;
    StartProgram();
    ui().SelectEntry(1);
    ui().changes.clear();
  }
};

struct RefusalCase {
  const char* name;
  std::function<void(scripted::System&)> beforeTerminate;
  std::function<void(scripted::System&)> whilePromptOpen;  // null: no prompt is expected
  std::string why;
  std::vector<std::string> listedAfter;
};

class WindowRefusalTest : public WindowEntryTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WindowRefusalTest, EndsNothingSaysWhyAndReloads) {
  const RefusalCase& refusal = GetParam();
  const bool prompted = static_cast<bool>(refusal.whilePromptOpen);
  if (refusal.beforeTerminate) {
    refusal.beforeTerminate(os());
  }
  if (prompted) {
    ui().whileMessageBoxOpen = [&](const scripted::MessageBox& box) {
      if (box.title == "Terminating process") {
        refusal.whilePromptOpen(os());
      }
    };
  }
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  std::vector<os::DWORD> running;
  for (const scripted::Process& process : os().processes) {
    running.push_back(process.id);
  }
  ChooseTerminate();

  ASSERT_EQ(ui().messageBoxes.size(), prompted ? 2u : 1u);
  EXPECT_EQ(ui().messageBoxes.front().title == "Terminating process", prompted);
  EXPECT_EQ(ui().messageBoxes.back(), NothingEndedBox(refusal.why));
  EXPECT_EQ(os().CallsNamed("TerminateProcess").size(),
            refusal.why == kRefused && prompted ? 1u : 0u)
      << "nothing is asked to end unless every check passed";
  for (const os::DWORD id : running) {
    EXPECT_TRUE(os().IsRunning(id)) << id;
  }
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(refusal.listedAfter));
  EXPECT_EQ(StatusCaptions().back(), "");
  EXPECT_EQ(StatusCaptions()[StatusCaptions().size() - 2], "Reloading List...");
  EXPECT_FALSE(ui().Control("lblMSG").visible);
}

const auto kNoPromptExpected = std::function<void(scripted::System&)>();

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRefusalTest,
    ::testing::Values(
        RefusalCase{"WindowClosedSinceTheLoad",
                    [](scripted::System& system) { system.windows[1].gone = true; },
                    kNoPromptExpected,
                    kGone,
                    {"Quorvel"}},
        // A new program got the handle and gave its window the same title.
        RefusalCase{"HandleNowNamesANewProgramsWindowOfTheSameTitle",
                    [](scripted::System& system) {
                      system.windows[1].processId = 40;
                      system.processes.push_back({.id = 40, .startTime = system.now + 100});
                    },
                    kNoPromptExpected,
                    kStartedAfter,
                    {"Quorvel", "Editor"}},
        // The ID goes to another program between the owner lookup and the pin.
        RefusalCase{"OwnerIdHandedOnBeforeThePin",
                    [](scripted::System& system) {
                      system.afterCall = [&system](const scripted::Call& call) {
                        if (call.name == "WindowOwnerOf") {
                          system.afterCall = nullptr;
                          HandOnProcessId(system, 20, "C:\\N\\NEWCOMER.EXE");
                        }
                      };
                    },
                    kNoPromptExpected,
                    kStartedAfter,
                    {"Quorvel", "Editor"}},
        RefusalCase{"OwnerUnknown",
                    [](scripted::System& system) { system.windows[1].processId = 0; },
                    kNoPromptExpected,
                    kOwnerUnknown,
                    {"Quorvel", "Editor"}},
        // A program that protects itself: the system cannot name it, and says why.
        RefusalCase{"OwnerHidesItsProcessInformation",
                    [](scripted::System& system) {
                      system.windows[1].processId = 0;
                      system.windows[1].ownerHidesItself = true;
                    },
                    kNoPromptExpected,
                    kOwnerHidesItself,
                    {"Quorvel", "Editor"}},
        // Another user's program: its process information is not this user's to read.
        RefusalCase{"OwnerBelongsToAnotherUser",
                    [](scripted::System& system) {
                      system.windows[1].processId = 0;
                      system.windows[1].ownerOfAnotherUser = true;
                    },
                    kNoPromptExpected,
                    kOwnerOfAnotherUser,
                    {"Quorvel", "Editor"}},
        RefusalCase{"OwnerCannotBeOpened",
                    [](scripted::System& system) { system.processes[1].canBeOpened = false; },
                    kNoPromptExpected,
                    kRefused,
                    {"Quorvel", "Editor"}},
        RefusalCase{"WindowClosedWhileThePromptWasOpen",
                    nullptr,
                    [](scripted::System& system) { system.windows[1].gone = true; },
                    kGone,
                    {"Quorvel"}},
        RefusalCase{"OwnerHidItselfWhileThePromptWasOpen",
                    nullptr,
                    [](scripted::System& system) {
                      system.windows[1].processId = 0;
                      system.windows[1].ownerHidesItself = true;
                    },
                    kOwnerHidesItself,
                    {"Quorvel", "Editor"}},
        RefusalCase{"OwnerChangedWhileThePromptWasOpen",
                    nullptr,
                    [](scripted::System& system) { system.windows[1].processId = 30; },
                    kOwnerChanged,
                    {"Quorvel", "Editor"}},
        RefusalCase{"OwnerLostWhileThePromptWasOpen",
                    nullptr,
                    [](scripted::System& system) { system.windows[1].processId = 0; },
                    kOwnerUnknown,
                    {"Quorvel", "Editor"}},
        // The pinned owner ended and a new program got its ID, and the system still names that
        // ID as the window's owner: the pinned process is gone, so nothing is ended.
        RefusalCase{
            "OwnerEndedAndItsIdHandedOnWhileThePromptWasOpen",
            nullptr,
            [](scripted::System& system) { HandOnProcessId(system, 20, "C:\\N\\NEWCOMER.EXE"); },
            kEnded,
            {"Quorvel", "Editor"}},
        RefusalCase{"SystemRefusesTheKill",
                    [](scripted::System& system) { system.processes[1].canBeTerminated = false; },
                    [](scripted::System&) {},
                    kRefused,
                    {"Quorvel", "Editor"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// What the user confirmed is what ends: the prompt names the window's title as it is now and
// the program behind it, and OK ends that program whatever the title does meanwhile.
struct EndingCase {
  const char* name;
  std::function<void(scripted::System&)> beforeTerminate;
  std::function<void(scripted::System&)> whilePromptOpen;
  std::string promptTitle;
  std::string program;
  os::DWORD ended;
};

class WindowEndingTest : public WindowEntryTest,
                         public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WindowEndingTest, PromptNamesTheProgramAndOkEndsIt) {
  const EndingCase& ending = GetParam();
  if (ending.beforeTerminate) {
    ending.beforeTerminate(os());
  }
  if (ending.whilePromptOpen) {
    ui().whileMessageBoxOpen = [&](const scripted::MessageBox&) { ending.whilePromptOpen(os()); };
  }
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(ui().messageBoxes,
              ElementsAre(scripted::MessageBox{
                  Prompt(ending.promptTitle, ending.program, static_cast<int>(ending.ended)), 33,
                  "Terminating process"}))
      << "the prompt only: nothing to explain";
  EXPECT_FALSE(os().IsRunning(ending.ended));
  for (const os::DWORD id : {10u, 20u, 30u}) {
    EXPECT_EQ(os().IsRunning(id), id != ending.ended) << id;
  }
  EXPECT_EQ(StatusCaptions().back(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowEndingTest,
    ::testing::Values(
        EndingCase{"Unchanged", nullptr, nullptr, "Editor", "C:\\E\\EDITOR.EXE", 20},
        EndingCase{"TitleChangedSinceTheLoad",
                   [](scripted::System& system) { system.windows[1].title = "Download 41 %"; },
                   nullptr, "Download 41 %", "C:\\E\\EDITOR.EXE", 20},
        EndingCase{"TitleChangesWhileThePromptIsOpen", nullptr,
                   [](scripted::System& system) { system.windows[1].title = "Download 42 %"; },
                   "Editor", "C:\\E\\EDITOR.EXE", 20},
        // A program that was running when the list was loaded reused the handle: the prompt
        // shows its title and names it, and OK ends what the user saw named.
        EndingCase{"HandleNowNamesAnOlderProgramsWindow",
                   [](scripted::System& system) {
                     system.windows[1].title = "Innocent";
                     system.windows[1].processId = 30;
                   },
                   nullptr, "Innocent", "C:\\T\\INNOCENT.EXE", 30}),
    [](const ::testing::TestParamInfo<EndingCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST_F(WindowEntryTest, ProgramPathIsShownInsideAnIsolateWithItsControlsMadeVisible) {
  os().processes[1].modules[0].path = "C:\\E\\\u202Eexe.TXT";
  ui().messageBoxAnswers = {forms::vbCancel};
  ChooseTerminate();
  EXPECT_THAT(ui().messageBoxes.back().prompt,
              ::testing::EndsWith("\r\nProgram: \u2068C:\\E\\\uFFFDexe.TXT\u2069 (PID 20)"));
  EXPECT_TRUE(os().IsRunning(20));
}

TEST_F(WindowEntryTest, ProgramWhoseFileCannotBeReadIsNamedByItsIdAlone) {
  os().processes[1].moduleSnapshotFails = true;
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(ui().messageBoxes.back().prompt,
              ::testing::EndsWith("\r\nProgram: (its file cannot be read) (PID 20)"));
  EXPECT_FALSE(os().IsRunning(20));
}

// The order that makes the checks hold: the owner is pinned before anything about it is read,
// and after OK the owner is asked before the pinned process, and the kill goes through the pin.
TEST_F(WindowEntryTest, PinsBeforeCheckingAndChecksTheWindowBeforeTheProcess) {
  ui().messageBoxAnswers = {forms::vbOK};
  const std::size_t from = os().calls.size();
  ChooseTerminate();
  std::vector<std::string> names;
  for (std::size_t i = from; i < os().calls.size() && os().calls[i].name != "RedrawWindow"; ++i) {
    if (os().calls[i].name.find("Module32") == std::string::npos) {
      names.push_back(os().calls[i].name);
    }
  }
  EXPECT_THAT(names,
              ElementsAre("GetWindowTextLengthA", "GetWindowTextA", "WindowOwnerOf", "OpenProcess",
                          "CreateToolhelp32Snapshot", "CloseHandle", "GetProcessTimes",
                          "WindowOwnerOf", "GetProcessTimes", "TerminateProcess", "CloseHandle"));
  const scripted::Call open = os().CallsNamed("OpenProcess")[0];
  EXPECT_THAT(open.args, ElementsAre(0x401, 0, 20)) << "the right to end it and to ask its times";
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot").back().args, ElementsAre(8, 20))
      << "the program's path is read from the pinned process's modules";
}

// The entry c:\apps\OTHER.EXE (ID 8), beside c:\apps\SERVER.EXE (ID 4).
struct ProcessFate {
  const char* name;
  std::function<void(scripted::System&)> happen;
  std::string why;
  std::vector<std::string> listedAfter;
};

class ProcessEntryTest : public StaleEntryTest {
 protected:
  void SetUp() override {
    StaleEntryTest::SetUp();
    AddWindow(0x100, "Quorvel");
    AddProcess(4, "C:\\APPS\\SERVER.EXE", 0x5);
    AddProcess(8, "C:\\APPS\\OTHER.EXE", 0x6);
    os().threads = {{101, 4}, {201, 8}, {202, 8}};
    StartProgram();
    ui().ClickButton(0);
    ui().SelectEntry(1);
    ui().changes.clear();
  }
};

class StaleProcessEntryTest : public ProcessEntryTest,
                              public ::testing::WithParamInterface<ProcessFate> {};

TEST_P(StaleProcessEntryTest, TerminateSignalsNothingSaysWhyAndReloads) {
  GetParam().happen(os());
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("PostThreadMessageA"), IsEmpty());
  EXPECT_THAT(ui().messageBoxes, ElementsAre(NothingEndedBox(GetParam().why)));
  EXPECT_EQ(os().tickReads, 0) << "nothing was asked to end, so nothing is waited for";
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(GetParam().listedAfter));
  EXPECT_THAT(StatusCaptions(),
              ElementsAre("Clean kill of the process...", "Reloading List...", ""));
  EXPECT_FALSE(ui().Control("lblMSG").visible);
}

const std::string kProcessEnded = "the process has ended, or its program can no longer be read.";
const std::string kOtherProgram = "the process ID now belongs to another program.";

INSTANTIATE_TEST_SUITE_P(
    Fates, StaleProcessEntryTest,
    ::testing::Values(
        ProcessFate{
            "IdNowNamesAnotherProgram",
            [](scripted::System& system) { HandOnProcessId(system, 8, "C:\\TOOLS\\INNOCENT.EXE"); },
            kOtherProgram,
            {"c:\\apps\\SERVER.EXE", "c:\\tools\\INNOCENT.EXE"}},
        // The same executable started again under the same ID: only its start time tells.
        ProcessFate{"IdNowNamesANewRunOfTheSameExecutable",
                    [](scripted::System& system) {
                      HandOnProcessId(system, 8, "C:\\APPS\\OTHER.EXE");
                      system.processes.back().moduleId = 0x6;
                      system.processes.back().modules[0].id = 0x6;
                    },
                    kStartedAfter,
                    {"c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"}},
        // It ends after the pin and a new run of it gets the ID before the entry is checked.
        ProcessFate{"EndedAfterThePinAndItsIdHandedOn",
                    [](scripted::System& system) {
                      system.afterCall = [&system](const scripted::Call& call) {
                        // The first call after the pin: the process snapshot that checks the entry.
                        if (call.name == "CreateToolhelp32Snapshot") {
                          system.afterCall = nullptr;
                          HandOnProcessId(system, 8, "C:\\APPS\\OTHER.EXE");
                        }
                      };
                    },
                    kEnded,
                    {"c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"}},
        ProcessFate{"SameNameInAnotherFolder",
                    [](scripted::System& system) {
                      system.processes[1].modules[0].path = "C:\\OTHER\\OTHER.EXE";
                    },
                    kOtherProgram,
                    {"c:\\apps\\SERVER.EXE", "c:\\other\\OTHER.EXE"}},
        ProcessFate{"ProcessEnded",
                    [](scripted::System& system) { system.processes.pop_back(); },
                    kProcessEnded,
                    {"c:\\apps\\SERVER.EXE"}},
        ProcessFate{
            "OwnModuleNoLongerFound",
            [](scripted::System& system) { system.processes[1].moduleSnapshotFails = true; },
            kProcessEnded,
            {"c:\\apps\\SERVER.EXE"}},
        ProcessFate{"CannotBeOpened",
                    [](scripted::System& system) { system.processes[1].canBeOpened = false; },
                    kRefused,
                    {"c:\\apps\\SERVER.EXE", "c:\\apps\\OTHER.EXE"}}),
    [](const ::testing::TestParamInfo<ProcessFate>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST_F(StaleProcessEntryTest, UnchangedEntryIsSignalledWhileItIsPinned) {
  os().tickReadings = {10000, 11500};
  ChooseTerminate();
  std::vector<std::int64_t> threads;
  for (const scripted::Call& post : os().CallsNamed("PostThreadMessageA")) {
    threads.push_back(post.args[0]);
  }
  EXPECT_THAT(threads, ElementsAre(201, 202));
  EXPECT_EQ(os().tickReads, 2);
  EXPECT_THAT(os().CallsNamed("OpenProcess").at(0).args, ElementsAre(0x400, 0, 8));
}

TEST_F(StaleProcessEntryTest, TheProcessStaysPinnedWhileItsThreadsArePosted) {
  os().tickReadings = {10000, 11500};
  std::vector<std::size_t> pinnedAtPost;
  os().afterCall = [&pinnedAtPost](const scripted::Call& call) {
    if (call.name == "PostThreadMessageA") {
      pinnedAtPost.push_back(os().processHandles.size());
    }
  };
  ChooseTerminate();
  EXPECT_THAT(pinnedAtPost, ElementsAre(1u, 1u));
  EXPECT_TRUE(os().processHandles.empty()) << "closed after the posting";
}

TEST_F(StaleProcessEntryTest, FailedProcessSnapshotSignalsNothingAndBothBoxesSayWhy) {
  os().processSnapshotFails = true;
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("PostThreadMessageA"), IsEmpty());
  EXPECT_THAT(
      ui().messageBoxes,
      ElementsAre(NothingEndedBox(kProcessEnded),
                  scripted::MessageBox{"Error creating SnapShot of the Process.", 48, "Quorvel"}));
}

// The system gives start times only as fine as its clock tick, so a process whose start reads
// as the very moment the list load began may have started after the load read the clock: it is
// taken as new. One a tick earlier was running when the list was loaded.
struct LoadTickCase {
  const char* name;
  std::int64_t startFromTheLoad;  // in the system's time units; the scripted tick is one unit
  bool ended;
};

void PrintTo(const LoadTickCase& testCase, std::ostream* out) { *out << testCase.name; }

// The moment the latest list load began: each reading of the clock moves it on by one, and
// only a list load reads it, once.
std::uint64_t LatestLoadBegan(const scripted::System& system) {
  EXPECT_FALSE(system.CallsNamed("GetSystemTimeAsFileTime").empty()) << "no list was loaded";
  return system.now - 1;
}

void StartAtTheLoadPlus(scripted::System& system, os::DWORD id, std::int64_t ticks) {
  system.FindProcess(id)->startTime =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(LatestLoadBegan(system)) + ticks);
}

const auto kLoadTickCases = ::testing::Values(LoadTickCase{"StartedATickBeforeTheLoad", -1, true},
                                              LoadTickCase{"StartedInTheLoadsOwnTick", 0, false},
                                              LoadTickCase{"StartedATickAfterTheLoad", 1, false});

const auto kLoadTickCaseName = [](const ::testing::TestParamInfo<LoadTickCase>& caseInfo) {
  return std::string(caseInfo.param.name);
};

class ProcessLoadTickTest : public ProcessEntryTest,
                            public ::testing::WithParamInterface<LoadTickCase> {};

TEST_P(ProcessLoadTickTest, CleanKillPostsOnlyToAProcessRunningBeforeTheLoadsTick) {
  StartAtTheLoadPlus(os(), 8, GetParam().startFromTheLoad);
  os().tickReadings = {10000, 11500};
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(os().CallsNamed("PostThreadMessageA").size(), GetParam().ended ? 2u : 0u)
      << "quit messages posted to the process's two threads";
  if (GetParam().ended) {
    EXPECT_THAT(ui().messageBoxes, IsEmpty());
  } else {
    EXPECT_THAT(ui().messageBoxes, ElementsAre(NothingEndedBox(kStartedAfter)));
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, ProcessLoadTickTest, kLoadTickCases, kLoadTickCaseName);

class WindowLoadTickTest : public WindowEntryTest,
                           public ::testing::WithParamInterface<LoadTickCase> {};

TEST_P(WindowLoadTickTest, TerminateEndsOnlyAnOwnerRunningBeforeTheLoadsTick) {
  StartAtTheLoadPlus(os(), 20, GetParam().startFromTheLoad);
  ui().messageBoxAnswers = {forms::vbOK, forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(os().IsRunning(20), !GetParam().ended) << "whether the owner still runs";
  if (GetParam().ended) {
    EXPECT_EQ(ui().messageBoxes.size(), 1u) << "the prompt alone";
  } else {
    EXPECT_THAT(ui().messageBoxes, ElementsAre(NothingEndedBox(kStartedAfter)));
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, WindowLoadTickTest, kLoadTickCases, kLoadTickCaseName);

}  // namespace
