#include "tests/behaviour/fixture.h"

using scripted::Call;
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
  // The records are wider than the ANSI ones, to hold the longest path in UTF-8; their size
  // fields say so.
  EXPECT_THAT(os().CallsNamed("Process32First")[0].args[1], 816);
  EXPECT_THAT(os().CallsNamed("Module32First")[0].args[1], 99100);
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

// 30 CJK characters: 30 UTF-16 units, 90 bytes of UTF-8.
std::string CjkFolder(const char* character) {
  std::string folder;
  for (int count = 0; count < 30; ++count) {
    folder += character;
  }
  return folder;
}

// A path in UTF-8 and how it is listed: Windows' paths reach the program in UTF-8, up to three
// times as many bytes as UTF-16 units; none is cut.
struct LongPathCase {
  const char* name;
  std::string path;
  std::string listed;
};

void PrintTo(const LongPathCase& testCase, std::ostream* out) { *out << testCase.name; }

class LongPathTest : public ProcessListTest, public ::testing::WithParamInterface<LongPathCase> {};

TEST_P(LongPathTest, IsListedWhole) {
  AddProcess(4, GetParam().path);
  StartInExeMode();
  EXPECT_THAT(EntryTexts(), ElementsAre(GetParam().listed));
}

// The longest path Windows gives: 32767 UTF-16 units, each a three-byte character but for the
// drive and the backslashes, in folders of 200 characters.
LongPathCase LongestPathCase() {
  std::string path = "C:";
  std::string listed = "c:";
  std::size_t units = 2;
  const std::string name = "\\A.EXE";
  while (units + 201 + name.size() <= os::UNICODE_STRING_MAX_CHARS) {
    std::string folder = "\\";
    for (int count = 0; count < 200; ++count) {
      folder += "\u4e2d";
    }
    path += folder;
    listed += folder;
    units += 201;
  }
  // The last folder fills the path up, in a character its folder is lower-cased in.
  const std::size_t lastCount = os::UNICODE_STRING_MAX_CHARS - units - 1 - name.size();
  std::string last = "\\";
  std::string lastLower = "\\";
  for (std::size_t count = 0; count < lastCount; ++count) {
    last += "\u00c4";
    lastLower += "\u00e4";
  }
  path += last + name;
  listed += lastLower + name;
  return {"LongestWindowsPath", path, listed};
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPathTest,
    ::testing::Values(
        // 118 UTF-16 units, 298 bytes: a folder used to be cut away.
        LongPathCase{"ThreeFoldersOf30CjkCharacters",
                     "C:\\Users\\Public\\" + CjkFolder("\u6587") + "\\" + CjkFolder("\u5b57") +
                         "\\" + CjkFolder("\u5e8f") + "\\child.exe",
                     "c:\\users\\public\\" + CjkFolder("\u6587") + "\\" + CjkFolder("\u5b57") +
                         "\\" + CjkFolder("\u5e8f") + "\\child.exe"},
        LongestPathCase()),
    [](const ::testing::TestParamInfo<LongPathCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST(LongPathCaseCheck, TheLongestPathHoldsTheMostUnitsWindowsGivesAndFitsItsField) {
  const std::string path = LongestPathCase().path;
  std::size_t units = 0;
  for (const char byte : path) {
    units += forms::IsUtf8Continuation(static_cast<unsigned char>(byte)) ? 0u : 1u;
  }
  EXPECT_EQ(units, os::UNICODE_STRING_MAX_CHARS);
  EXPECT_LT(path.size(), sizeof os::MODULEENTRY32{}.szExePath);
  EXPECT_GT(path.size(), 97000u) << "nearly three bytes a unit";
}

// On 64-bit Windows the 32-bit program cannot take the module snapshot of a 64-bit process:
// Windows answers ERROR_PARTIAL_COPY, Wine ERROR_NOACCESS, and a protected process may answer
// ERROR_ACCESS_DENIED. A process of the other word size whose module snapshot fails, whatever
// the error, is listed from the path of the file it runs. A process of the program's own word
// size is listed so only where its module list could not be read whole (ERROR_PARTIAL_COPY: it
// is just starting, or was created suspended); a refusal for another reason stands.
struct SnapshotFailureCase {
  const char* name;
  os::DWORD error;
  bool windowsIs64Bit;  // the program then runs under WOW64, as does every 32-bit process
  bool processIs64Bit;
  std::string imagePath;
  bool canBeOpened;
  std::vector<std::string> listed;
};

void PrintTo(const SnapshotFailureCase& testCase, std::ostream* out) { *out << testCase.name; }

class ModuleSnapshotFailureTest : public ProcessListTest,
                                  public ::testing::WithParamInterface<SnapshotFailureCase> {};

TEST_P(ModuleSnapshotFailureTest, ProcessesOfTheOtherWordSizeAreListedFromTheirExecutablesPath) {
  const SnapshotFailureCase& failure = GetParam();
  const bool programUnderWow64 = failure.windowsIs64Bit;
  os().programUnderWow64 = programUnderWow64;
  AddProcess(4, "C:\\WINDOWS\\SYSWOW64\\OLD32.EXE").wow64 = programUnderWow64;
  scripted::Process& process = AddProcess(8, "C:\\UNUSED\\UNUSED.EXE");
  process.moduleSnapshotFails = true;
  process.moduleSnapshotError = failure.error;
  process.imagePath = failure.imagePath;
  process.canBeOpened = failure.canBeOpened;
  process.wow64 = failure.windowsIs64Bit && !failure.processIs64Bit;
  AddProcess(12, "C:\\APPS\\AFTER.EXE").wow64 = programUnderWow64;
  StartInExeMode();

  std::vector<std::string> expected = {"c:\\windows\\syswow64\\OLD32.EXE"};
  expected.insert(expected.end(), failure.listed.begin(), failure.listed.end());
  expected.push_back("c:\\apps\\AFTER.EXE");
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(expected));
  // The process is opened once, with the lesser right that Vista grants for nearly every
  // process, to ask its word size and then the path.
  const std::vector<Call> opens = os().CallsNamed("OpenProcess");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_THAT(opens[0].args, ElementsAre(os::PROCESS_QUERY_LIMITED_INFORMATION, 0, 8));
  const std::vector<Call> queries = os().CallsNamed("QueryFullProcessImageNameA");
  const bool ofTheOtherWordSize = failure.windowsIs64Bit && failure.processIs64Bit;
  const bool partialRead = failure.error == os::ERROR_PARTIAL_COPY;
  if (!failure.canBeOpened || !(ofTheOtherWordSize || partialRead)) {
    EXPECT_THAT(queries, IsEmpty())
        << "only a process of the other word size, or one read in part, is asked its path";
    return;
  }
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].args[1], 0) << "the system's usual form of the path";
  EXPECT_EQ(queries[0].args[2], static_cast<std::int64_t>(sizeof os::MODULEENTRY32{}.szExePath));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ModuleSnapshotFailureTest,
    ::testing::Values(
        SnapshotFailureCase{"A64BitProcess",
                            os::ERROR_PARTIAL_COPY,
                            true,
                            true,
                            "C:\\Program Files\\App\\App64.exe",
                            true,
                            {"c:\\program files\\app\\App64.exe"}},
        // Wine gives another error for the same refusal.
        SnapshotFailureCase{"A64BitProcessUnderWine",
                            os::ERROR_NOACCESS,
                            true,
                            true,
                            "Z:\\opt\\App\\App64.exe",
                            true,
                            {"z:\\opt\\app\\App64.exe"}},
        // A protected 64-bit process still names its file to the lesser right.
        SnapshotFailureCase{"A64BitProcessThatRefusesItsModules",
                            os::ERROR_ACCESS_DENIED,
                            true,
                            true,
                            "C:\\WINDOWS\\SYSTEM32\\CSRSS.EXE",
                            true,
                            {"c:\\windows\\system32\\CSRSS.EXE"}},
        SnapshotFailureCase{"A64BitProcessInALongCjkFolder",
                            os::ERROR_PARTIAL_COPY,
                            true,
                            true,
                            "C:\\Users\\Public\\" + CjkFolder("\u6587") + "\\" +
                                CjkFolder("\u5b57") + "\\" + CjkFolder("\u5e8f") + "\\child.exe",
                            true,
                            {"c:\\users\\public\\" + CjkFolder("\u6587") + "\\" +
                             CjkFolder("\u5b57") + "\\" + CjkFolder("\u5e8f") + "\\child.exe"}},
        SnapshotFailureCase{
            "TheSystemProcessHasNoFile", os::ERROR_PARTIAL_COPY, true, true, "", true, {}},
        SnapshotFailureCase{"APseudoProcessNamedWithoutAFolder",
                            os::ERROR_PARTIAL_COPY,
                            true,
                            true,
                            "Registry",
                            true,
                            {}},
        SnapshotFailureCase{"AnotherUsersProcessRefusesToOpen",
                            os::ERROR_PARTIAL_COPY,
                            true,
                            true,
                            "C:\\Program Files\\App\\App64.exe",
                            false,
                            {}},
        // A process of the program's own word size that is just starting (or was created
        // suspended) has no module list to read whole yet: it is named by its file.
        SnapshotFailureCase{"A32BitProcessJustStartingOn64BitWindows",
                            os::ERROR_PARTIAL_COPY,
                            true,
                            false,
                            "C:\\APPS\\STARTING.EXE",
                            true,
                            {"c:\\apps\\STARTING.EXE"}},
        SnapshotFailureCase{"AProcessJustStartingOn32BitWindows",
                            os::ERROR_PARTIAL_COPY,
                            false,
                            false,
                            "C:\\APPS\\SUSPENDED.EXE",
                            true,
                            {"c:\\apps\\SUSPENDED.EXE"}},
        SnapshotFailureCase{"AProcessJustStartingThatRefusesToOpen",
                            os::ERROR_PARTIAL_COPY,
                            false,
                            false,
                            "C:\\APPS\\SUSPENDED.EXE",
                            false,
                            {}},
        // A process of the program's own word size that refuses its modules for another reason
        // is left out.
        SnapshotFailureCase{"A32BitProcessThatRefusesItsModulesOn64BitWindows",
                            os::ERROR_ACCESS_DENIED,
                            true,
                            false,
                            "C:\\APPS\\GUARDED.EXE",
                            true,
                            {}},
        SnapshotFailureCase{"A32BitProcessThatRefusesItsModulesUnderWine",
                            os::ERROR_NOACCESS,
                            true,
                            false,
                            "Z:\\opt\\GUARDED.EXE",
                            true,
                            {}},
        SnapshotFailureCase{"AProtectedProcessOn32BitWindows",
                            os::ERROR_ACCESS_DENIED,
                            false,
                            false,
                            "C:\\WINDOWS\\SYSTEM32\\CSRSS.EXE",
                            true,
                            {}},
        SnapshotFailureCase{"AProcessThatEnded",
                            os::ERROR_INVALID_PARAMETER,
                            false,
                            false,
                            "C:\\APPS\\GONE.EXE",
                            true,
                            {}}),
    [](const ::testing::TestParamInfo<SnapshotFailureCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// A process named by its file fills the module record's two text fields, the path and the
// name, each with its NUL. A text one byte shorter than its field is listed whole; one as long
// as the field or longer leaves the process out, for a cut name would name another file.
struct FieldWidthCase {
  const char* name;
  std::size_t nameBytes;  // the file's name; 0 where the path's length is the case
  std::size_t pathBytes;  // the whole path; 0 where the name's length is the case
  bool listed;
};

void PrintTo(const FieldWidthCase& testCase, std::ostream* out) { *out << testCase.name; }

class FieldWidthTest : public ProcessListTest,
                       public ::testing::WithParamInterface<FieldWidthCase> {
 protected:
  // The file's path, and its entry were it listed.
  static std::pair<std::string, std::string> PathAndEntry(const FieldWidthCase& c) {
    if (c.nameBytes != 0) {
      const std::string name = std::string(c.nameBytes - 4, 'N') + ".EXE";
      return {"C:\\APPS\\" + name, "c:\\apps\\" + name};
    }
    const std::string name = "\\WIDE.EXE";
    const std::size_t folderBytes = c.pathBytes - 3 - name.size();
    return {"C:\\" + std::string(folderBytes, 'P') + name,
            "c:\\" + std::string(folderBytes, 'p') + name};
  }
};

constexpr std::size_t kNameField = sizeof os::MODULEENTRY32{}.szModule;
constexpr std::size_t kPathField = sizeof os::MODULEENTRY32{}.szExePath;

TEST_P(FieldWidthTest, ATextIsListedWholeOnlyWhereItAndItsNulFit) {
  const FieldWidthCase& c = GetParam();
  const auto [path, entry] = PathAndEntry(c);
  os().programUnderWow64 = true;
  scripted::Process& process = AddProcess(8, "C:\\UNUSED\\UNUSED.EXE");
  process.moduleSnapshotFails = true;
  process.moduleSnapshotError = os::ERROR_PARTIAL_COPY;
  process.imagePath = path;  // a 64-bit process: named by its file
  AddProcess(12, "C:\\APPS\\AFTER.EXE").wow64 = true;
  StartInExeMode();

  std::vector<std::string> expected;
  if (c.listed) {
    expected.push_back(entry);
  }
  expected.push_back("c:\\apps\\AFTER.EXE");
  EXPECT_THAT(EntryTexts(), ::testing::ContainerEq(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FieldWidthTest,
    ::testing::Values(FieldWidthCase{"NameOneByteUnderTheField", kNameField - 1, 0, true},
                      FieldWidthCase{"NameAsLongAsTheField", kNameField, 0, false},
                      FieldWidthCase{"NameOneByteOverTheField", kNameField + 1, 0, false},
                      FieldWidthCase{"PathOneByteUnderTheField", 0, kPathField - 1, true},
                      FieldWidthCase{"PathAsLongAsTheField", 0, kPathField, false},
                      FieldWidthCase{"PathOneByteOverTheField", 0, kPathField + 1, false}),
    [](const ::testing::TestParamInfo<FieldWidthCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// Every NT Windows begins its process snapshot with the idle process, ID 0, which runs no file.
// The module snapshot of process 0 is the caller's own, so asking it would list the program's
// own path under the key 0.
struct IdleProcessCase {
  const char* name;
  bool windowsIs64Bit;
};

void PrintTo(const IdleProcessCase& testCase, std::ostream* out) { *out << testCase.name; }

class IdleProcessTest : public ProcessListTest,
                        public ::testing::WithParamInterface<IdleProcessCase> {};

TEST_P(IdleProcessTest, GetsNoEntryAndTheProgramIsListedUnderItsOwnId) {
  os().programUnderWow64 = GetParam().windowsIs64Bit;
  os().processes.push_back({.id = 0});  // the idle process: no module of its own
  scripted::Process& system = AddProcess(4, "C:\\UNUSED\\SYSTEM");
  system.moduleSnapshotFails = true;
  system.moduleSnapshotError = os::ERROR_PARTIAL_COPY;
  AddProcess(10, "C:\\TOOLS\\QUORVEL.EXE").wow64 = GetParam().windowsIs64Bit;
  os().ownProcessId = 10;
  AddProcess(20, "C:\\E\\EDITOR.EXE").wow64 = GetParam().windowsIs64Bit;
  StartInExeMode();

  EXPECT_THAT(ui().Entries(),
              ElementsAre(Entry{"c:\\tools\\QUORVEL.EXE", 10}, Entry{"c:\\e\\EDITOR.EXE", 20}));
  EXPECT_EQ(ui().Control("txtHWND").text, "10") << "the first entry is the program's own";
}

INSTANTIATE_TEST_SUITE_P(Windows, IdleProcessTest,
                         ::testing::Values(IdleProcessCase{"On32BitWindows", false},
                                           IdleProcessCase{"On64BitWindows", true}),
                         [](const ::testing::TestParamInfo<IdleProcessCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Where the system reads the modules of a process of any word size (Linux), a process whose
// module snapshot fails is left out without a question that could not change that: it is not
// opened, and nobody's word size is asked.
TEST_F(ProcessListTest, WhereTheWordSizeCannotBeTheReasonAFailedModuleSnapshotAsksNothingMore) {
  os().moduleSnapshotsDependOnWordSize = false;
  AddProcess(4, "C:\\A\\FIRST.EXE");
  scripted::Process& refusing = AddProcess(8, "C:\\B\\REFUSES.EXE");
  refusing.moduleSnapshotFails = true;
  refusing.imagePath = "C:\\B\\REFUSES.EXE";
  AddProcess(12, "C:\\C\\AFTER.EXE");
  StartInExeMode();

  EXPECT_THAT(EntryTexts(), ElementsAre("c:\\a\\FIRST.EXE", "c:\\c\\AFTER.EXE"));
  EXPECT_THAT(os().CallsNamed("OpenProcess"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("IsWow64Process"), IsEmpty());
  EXPECT_THAT(os().CallsNamed("QueryFullProcessImageNameA"), IsEmpty());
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
