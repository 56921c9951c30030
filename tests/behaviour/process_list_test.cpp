#include "tests/behaviour/fixture.h"

using scripted::Entry;
using scripted::Module;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ProcessListTest : public QuorvelTest {
 protected:
  // Starts the program in Window Mode, then switches to EXE Mode, which loads the process list.
  void StartInExeMode() {
    AddWindow(0x100, "Quorvel");
    StartProgram();
    ui().ClickButton(0);
  }
};

TEST_F(ProcessListTest, ListsLowerCasedFolderAndModuleNameKeyedByProcessId) {
  AddProcess(4, "C:\\WINDOWS\\NOTEPAD.EXE", 0x11);
  AddProcess(8, "C:\\Program Files\\App\\App.exe", 0x22);
  StartInExeMode();

  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\windows\\NOTEPAD.EXE", 4},
                                          Entry{"c:\\program files\\app\\App.exe", 8}));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
  EXPECT_EQ(ui().Control("txtHWND").text, "4");
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("c:\\windows\\NOTEPAD.EXE"));
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot")[0].args, ElementsAre(2, 0));
  EXPECT_THAT(os().CallsNamed("Process32First")[0].args[1], 296);
  EXPECT_THAT(os().CallsNamed("Module32First")[0].args[1], 548);
  EXPECT_THAT(os().CallsNamed("CreateToolhelp32Snapshot")[1].args, ElementsAre(8, 4));
}

TEST_F(ProcessListTest, ProcessesWithoutAModuleAreLeftOutAndTheNextOnesListed) {
  AddProcess(4, "C:\\A.EXE", 0x11).moduleSnapshotFails = true;
  AddProcess(8, "C:\\B.EXE", 0x22).modules[0].id = 0x99;  // no module carries its identifier
  AddProcess(12, "C:\\C.EXE", 0x33);
  StartInExeMode();
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\C.EXE", 12}));
}

TEST_F(ProcessListTest, FirstModuleWithTheIdentifierWinsAndStopsTheWalk) {
  scripted::Process& process = AddProcess(4, "C:\\HOST.EXE", 0x50);
  process.modules = {{0x10, "KERNEL32.DLL", "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
                     {0x50, "HOST.EXE", "C:\\APPS\\HOST.EXE"},
                     {0x50, "OTHER.EXE", "C:\\ELSEWHERE\\OTHER.EXE"}};
  StartInExeMode();
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\HOST.EXE"));
  EXPECT_EQ(os().CallsNamed("Module32Next").size(), 1u);
}

TEST_F(ProcessListTest, WithoutModuleIdentifiersTheFirstModuleIsTheProcesssOwn) {
  // 32-bit tool-help on NT-based Windows: the process record's identifier is 0 and every
  // module's is 1.
  scripted::Process& process = AddProcess(4, "C:\\APPS\\HOST.EXE", 0);
  process.modules = {{1, "HOST.EXE", "C:\\APPS\\HOST.EXE"},
                     {1, "NTDLL.DLL", "C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL"}};
  StartInExeMode();
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\apps\\HOST.EXE"));
}

struct TextCase {
  std::string name;
  std::string path;
  std::string module;
  std::string text;
};

TEST_F(ProcessListTest, EntryTextJoinsTheLowerCasedDirectoryPartAndTheModuleName) {
  const TextCase cases[] = {
      {"forward slashes do not separate", "C:/TOOLS/A.EXE", "A.EXE", "A.EXE"},
      {"no backslash", "NOTEPAD.EXE", "NOTEPAD.EXE", "NOTEPAD.EXE"},
      {"empty path", "", "IDLE", "IDLE"},
      {"empty module name", "C:\\TOOLS\\X.EXE", "", "c:\\tools\\"},
      {"path ending in a backslash", "C:\\TOOLS\\", "T.EXE", "c:\\tools\\T.EXE"},
      {"a colon does not separate", "C:NOTE.EXE", "NOTE.EXE", "NOTE.EXE"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    os().processes = {{.id = 7, .moduleId = 3, .modules = {{3, c.module, c.path}}}};
    StartInExeMode();
    EXPECT_THAT(EntryTexts(), ElementsAre(c.text));
  }
}

TEST_F(ProcessListTest, FullWidthFieldsAreReadWholeAndBytesBehindANulNeverShow) {
  const std::string longPath = "C:\\" + std::string(247, 'D') + "\\LONG.EXE";  // 259 characters
  ASSERT_EQ(longPath.size(), 259u);
  scripted::Process& process = AddProcess(4, longPath, 0x20);
  // An earlier, longer entry leaves its remains behind the NUL of the shorter one.
  process.modules = {{0x10, "A-MUCH-LONGER-MODULE-NAME.DLL", "C:\\A\\MUCH\\LONGER\\PATH\\X.DLL"},
                     {0x20, "LONG.EXE", longPath}};
  AddProcess(8, "C:\\LONGER\\FOLDER\\NAME\\FIRST.EXE", 0x30)
      .modules.push_back({0x31, "2.EXE", "C:\\2.EXE"});
  os().processes.back().moduleId = 0x31;
  StartInExeMode();
  EXPECT_THAT(EntryTexts(),
              ElementsAre("c:\\" + std::string(247, 'd') + "\\LONG.EXE", "c:\\2.EXE"));
}

TEST_F(ProcessListTest, ProcessIdWithTheTopBitSetIsKeptAsANegativeKey) {
  AddProcess(0x80000010u, "C:\\ODD.EXE", 0x5);
  StartInExeMode();
  ASSERT_EQ(ui().Entries().size(), 1u);
  EXPECT_EQ(ui().Entries()[0].key, static_cast<std::int32_t>(0x80000010u));
  EXPECT_EQ(ui().Control("txtHWND").text, "-2147483632");
}

TEST_F(ProcessListTest, TwoProcessesOfOneProgramGiveTwoEntries) {
  AddProcess(4, "C:\\APP.EXE", 0x5);
  AddProcess(8, "C:\\APP.EXE", 0x5);
  StartInExeMode();
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"c:\\APP.EXE", 4}, Entry{"c:\\APP.EXE", 8}));
}

TEST_F(ProcessListTest, FailedSnapshotWarnsAndLeavesAnEmptyListAndTheDetailBoxes) {
  AddProcess(4, "C:\\APP.EXE", 0x5);
  os().processSnapshotFails = true;
  ui().messageBoxAnswers = {forms::vbOK};
  StartInExeMode();
  EXPECT_THAT(ui().messageBoxes, ElementsAre(scripted::MessageBox{
                                     "Error creating SnapShot of the Process.", 48, "Quorvel"}));
  EXPECT_THAT(ui().Entries(), IsEmpty());
  EXPECT_EQ(ui().Control("lstTASK").listIndex, -1);
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("Quorvel"));
  EXPECT_EQ(ui().tag, "1") << "the switch itself is complete";
  EXPECT_THAT(os().CallsNamed("CloseHandle"), IsEmpty());
}

TEST_F(ProcessListTest, EmptySnapshotIsClosedAndShowsNothing) {
  StartInExeMode();
  EXPECT_THAT(ui().Entries(), IsEmpty());
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_EQ(os().CallsNamed("CloseHandle").size(), 1u);
}

TEST_F(ProcessListTest, SnapshotIsClosedWhenARuntimeErrorEndsTheWalk) {
  AddProcess(4, "C:\\A.EXE", 0x5);
  AddProcess(8, "C:\\B.EXE", 0x6);
  AddWindow(0x100, "Quorvel");
  StartProgram();
  ui().beforeChange = [](const scripted::Change& change) {
    if (change.property == "AddItem" && change.value == "c:\\B.EXE") {
      throw forms::RuntimeError(7, "Out of memory");
    }
  };
  ui().messageBoxAnswers = {forms::vbOK};
  ui().ClickButton(0);
  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\A.EXE"));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, -1) << "no selection step after the error";
  // The fixture checks that every snapshot was closed.
}

}  // namespace
