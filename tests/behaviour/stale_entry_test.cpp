// The list is a snapshot: by the time the user acts on an entry, its window may have closed and
// its handle gone to another window, or its process may have ended and its ID gone to another
// program. Then nothing is ended or signalled, and the list is loaded again.
#include <functional>

#include "tests/behaviour/fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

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
};

// What became of the window behind the entry "Editor" (handle 0x200, owner 20) after the list
// was loaded.
struct WindowFate {
  const char* name;
  std::function<void(scripted::System&)> happen;
  std::vector<std::string> listedAfter;
};

class StaleWindowEntryTest : public StaleEntryTest,
                             public ::testing::WithParamInterface<WindowFate> {
 protected:
  void SetUp() override {
    StaleEntryTest::SetUp();
    AddWindow(0x100, "Quorvel", 10);
    AddWindow(0x200, "Editor", 20);
    os().processes = {{.id = 10}, {.id = 20}, {.id = 30}};
    os().ownProcessId = 10;
    StartProgram();
    ui().SelectEntry(1);
    ui().changes.clear();
  }
};

TEST_P(StaleWindowEntryTest, ConfirmedTerminationEndsNothingAndReloadsTheList) {
  GetParam().happen(os());
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_EQ(ui().messageBoxes.size(), 1u) << "the confirmation only, no message after it";
  EXPECT_THAT(os().CallsNamed("GetWindowThreadProcessId"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("OpenProcess"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("TerminateProcess"), IsEmpty());
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_TRUE(os().IsRunning(30));
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(GetParam().listedAfter));
  EXPECT_THAT(StatusCaptions(), ElementsAre("Initializing Kill...", "Reloading List...", ""));
  EXPECT_FALSE(ui().Control("lblMSG").visible);
}

INSTANTIATE_TEST_SUITE_P(Fates, StaleWindowEntryTest,
                         ::testing::Values(WindowFate{"HandleNowNamesAnotherWindow",
                                                      [](scripted::System& system) {
                                                        system.windows[1].title = "Innocent";
                                                        system.windows[1].processId = 30;
                                                      },
                                                      {"Quorvel", "Innocent"}},
                                           WindowFate{"WindowVanished",
                                                      [](scripted::System& system) {
                                                        system.windows[1].gone = true;
                                                      },
                                                      {"Quorvel"}},
                                           WindowFate{"TitleChanged",
                                                      [](scripted::System& system) {
                                                        system.windows[1].title = "Editor - saved";
                                                      },
                                                      {"Quorvel", "Editor - saved"}}),
                         [](const ::testing::TestParamInfo<WindowFate>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// What became of the process behind the entry c:\apps\OTHER.EXE (ID 8) after the list was
// loaded.
struct ProcessFate {
  const char* name;
  std::function<void(scripted::System&)> happen;
  std::vector<std::string> listedAfter;
};

class StaleProcessEntryTest : public StaleEntryTest,
                              public ::testing::WithParamInterface<ProcessFate> {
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

TEST_P(StaleProcessEntryTest, TerminateSignalsNothingAndReloadsTheList) {
  GetParam().happen(os());
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("PostThreadMessageA"), IsEmpty());
  EXPECT_EQ(os().tickReads, 0) << "nothing was asked to end, so nothing is waited for";
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(GetParam().listedAfter));
  EXPECT_THAT(StatusCaptions(),
              ElementsAre("Clean kill of the process...", "Reloading List...", ""));
  EXPECT_FALSE(ui().Control("lblMSG").visible);
}

INSTANTIATE_TEST_SUITE_P(
    Fates, StaleProcessEntryTest,
    ::testing::Values(
        ProcessFate{
            "IdNowNamesAnotherProgram",
            [](scripted::System& system) {
              system.processes[1].modules = {{0x7, "INNOCENT.EXE", "C:\\TOOLS\\INNOCENT.EXE"}};
              system.processes[1].moduleId = 0x7;
            },
            {"c:\\apps\\SERVER.EXE", "c:\\tools\\INNOCENT.EXE"}},
        ProcessFate{"SameNameInAnotherFolder",
                    [](scripted::System& system) {
                      system.processes[1].modules[0].path = "C:\\OTHER\\OTHER.EXE";
                    },
                    {"c:\\apps\\SERVER.EXE", "c:\\other\\OTHER.EXE"}},
        ProcessFate{"ProcessEnded",
                    [](scripted::System& system) { system.processes.pop_back(); },
                    {"c:\\apps\\SERVER.EXE"}},
        ProcessFate{
            "OwnModuleNoLongerFound",
            [](scripted::System& system) { system.processes[1].moduleSnapshotFails = true; },
            {"c:\\apps\\SERVER.EXE"}}),
    [](const ::testing::TestParamInfo<ProcessFate>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST_F(StaleProcessEntryTest, UnchangedEntryIsStillSignalled) {
  os().tickReadings = {10000, 11500};
  ChooseTerminate();
  std::vector<std::int64_t> threads;
  for (const scripted::Call& post : os().CallsNamed("PostThreadMessageA")) {
    threads.push_back(post.args[0]);
  }
  EXPECT_THAT(threads, ElementsAre(201, 202));
  EXPECT_EQ(os().tickReads, 2);
}

TEST_F(StaleProcessEntryTest, FailedProcessSnapshotSignalsNothingAndTheReloadSaysWhy) {
  os().processSnapshotFails = true;
  ui().messageBoxAnswers = {forms::vbOK};
  ChooseTerminate();
  EXPECT_THAT(os().CallsNamed("PostThreadMessageA"), IsEmpty());
  EXPECT_THAT(ui().messageBoxes, ElementsAre(scripted::MessageBox{
                                     "Error creating SnapShot of the Process.", 48, "Quorvel"}))
      << "the one box is the reload's own";
}

}  // namespace
