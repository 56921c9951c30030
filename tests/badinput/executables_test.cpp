// Executables other programs run, as awkward as they come: a path longer than the record's
// field, a file deleted while it runs, names with control bytes and invalid UTF-8, and a
// process that ends or turns unreadable while the list is being taken. Only children of this
// test are looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "form_entries.h"
#include "form_session.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/task_lists.h"
#include "tests/linux/os/child_process.h"
#include "tests/linux/os/os_test_records.h"
#include "tests/linux/os/without_root.h"

namespace {

using quorvel_test::ChildProcess;
using quorvel_test::FieldText;
using quorvel_test::ModuleRecords;
using quorvel_test::ProcessRecord;
using quorvel_test::ProcessRecordIn;
using quorvel_test::RunningCopy;
using quorvel_test::TempFolder;

// How long a killed child may take to become a zombie on a loaded machine; only a failing
// test waits this long.
constexpr auto kPatience = std::chrono::seconds(15);

std::string CanonicalTemp(const TempFolder& temp) {
  return std::filesystem::canonical(temp.path()).string();
}

// The entry text the process list gives a module record: the folder part of the path field,
// lower-cased, then the name field.
std::string EntryTextOf(const std::string& path_field, const std::string& name_field) {
  return forms::LowerCase(qRVL::DirectoryPart(path_field)) + name_field;
}

// What the form's process list shows for the process, or nullopt when it is not listed.
std::optional<std::string> ShownInProcessList(os::DWORD pid) {
  frmQRVL form;
  std::optional<std::string> text;
  quorvel_test::RunFormScenario(form, [&] {
    quorvel_badinput::ClickModeSwitch(form);
    if (!quorvel_badinput::InWindowMode()) {
      if (const auto shown = quorvel_badinput::SelectEntryWithKey(static_cast<std::int32_t>(pid))) {
        text = shown->text;
      }
    }
  });
  return text;
}

struct LongPathCase {
  const char* description;
  std::string folder_below_temp;
  std::string name;
  std::size_t path_length = 0;  // 0: as long as the folder and the name make it
};

void PrintTo(const LongPathCase& wanted, std::ostream* out) { *out << wanted.description; }

class LongPaths : public testing::TestWithParam<LongPathCase> {};

// The folder below the temporary one, with a last folder that brings the whole path to the
// case's length where it asks for one.
std::string FolderFor(const std::string& temp, const LongPathCase& wanted) {
  std::string folder = temp + wanted.folder_below_temp;
  // Folders of at most 200 bytes, each name well within the file system's limit.
  while (wanted.path_length != 0 && folder.size() + 1 + wanted.name.size() < wanted.path_length) {
    const std::size_t room = wanted.path_length - folder.size() - wanted.name.size() - 2;
    std::size_t length = std::min<std::size_t>(room, 200);
    if (room - length == 1) {
      --length;  // leaves room for one more folder of two bytes with its slash
    }
    folder += "/" + std::string(length, 'P');
  }
  return folder;
}

// The path field holds the whole path, however long; the entry is its folder, lower-cased, and
// its name. Nothing is cut, so no folder is lost or taken for another.
TEST_P(LongPaths, AreListedWholeWithTheirOwnFolder) {
  const TempFolder temp;
  const LongPathCase& wanted = GetParam();
  const RunningCopy copy(QUORVEL_THREADS_CHILD, FolderFor(CanonicalTemp(temp), wanted),
                         wanted.name);
  ASSERT_TRUE(copy.started());
  ASSERT_GT(copy.path().size(), os::MAX_PATH);
  ASSERT_TRUE(wanted.path_length == 0 || copy.path().size() == wanted.path_length);
  const auto record = ProcessRecord(copy.pid());
  ASSERT_TRUE(record.has_value());
  os::MODULEENTRY32 module{};

  ASSERT_TRUE(qRVL_EXE::FindProcessModule(copy.pid(), record->th32ModuleID, module));

  EXPECT_EQ(FieldText(module.szExePath), copy.path());
  EXPECT_EQ(FieldText(module.szModule), wanted.name);
  const std::string expected = EntryTextOf(copy.path(), wanted.name);
  EXPECT_EQ(qRVL_EXE::ProcessEntryText(module), expected);
  EXPECT_EQ(ShownInProcessList(copy.pid()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Executables, LongPaths,
    testing::Values(LongPathCase{"LongName", "/Upper Folder", "LongName" + std::string(240, 'N')},
                    LongPathCase{"LongFolders",
                                 "/Kept" + std::string(115, 'K') + "/Lost" + std::string(195, 'L'),
                                 "ShortName"},
                    // Listed as its grandparent folder and its name while the field was 260 bytes.
                    LongPathCase{"PathOf272Bytes", "/Grand", "Child", 272},
                    LongPathCase{"PathOf4KiB",
                                 "/" + std::string(200, 'A') + "/" + std::string(200, 'B') + "/" +
                                     std::string(200, 'C'),
                                 "Child", 4095}),
    [](const auto& case_info) { return std::string(case_info.param.description); });

// The kernel marks the link of a file deleted while it runs; the process stays listed, the
// mark is part of its names, and its own module is still found.
TEST(DeletedExecutable, IsListedWithTheKernelsMarkAndItsOwnModule) {
  const TempFolder temp;
  const std::string folder = CanonicalTemp(temp) + "/Deleted Folder";
  const RunningCopy copy(QUORVEL_THREADS_CHILD, folder, "Gone Child");
  ASSERT_TRUE(copy.started());
  std::filesystem::remove(copy.path());
  const std::string marked_name = "Gone Child (deleted)";

  const auto record = ProcessRecord(copy.pid());
  const auto modules = ModuleRecords(copy.pid());
  os::MODULEENTRY32 module{};
  const bool found =
      record && qRVL_EXE::FindProcessModule(copy.pid(), record->th32ModuleID, module);

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(FieldText(record->szExeFile), marked_name);
  EXPECT_NE(record->th32ModuleID, 0u);
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(FieldText(modules[0].szExePath), copy.path() + " (deleted)");
  EXPECT_EQ(FieldText(modules[0].szModule), marked_name);
  EXPECT_EQ(modules[0].th32ModuleID, record->th32ModuleID);
  ASSERT_TRUE(found);
  const std::string expected = EntryTextOf(copy.path() + " (deleted)", marked_name);
  EXPECT_EQ(qRVL_EXE::ProcessEntryText(module), expected);
  EXPECT_EQ(ShownInProcessList(copy.pid()), expected);
}

bool IsAscii(const std::string& text) {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) {
      return false;
    }
  }
  return true;
}

struct OddNameCase {
  const char* description;
  std::string name;
};

void PrintTo(const OddNameCase& odd, std::ostream* out) { *out << odd.description; }

class OddNames : public testing::TestWithParam<OddNameCase> {};

// File names are bytes: the records and the entry text keep them as they are.
TEST_P(OddNames, KeepTheirBytesInTheRecordsAndTheEntry) {
  const TempFolder temp;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, CanonicalTemp(temp), GetParam().name);
  ASSERT_TRUE(copy.started());

  const auto record = ProcessRecord(copy.pid());
  const auto modules = ModuleRecords(copy.pid());
  os::MODULEENTRY32 module{};
  const bool found =
      record && qRVL_EXE::FindProcessModule(copy.pid(), record->th32ModuleID, module);

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(FieldText(record->szExeFile), GetParam().name);
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(FieldText(modules[0].szExePath), copy.path());
  EXPECT_EQ(FieldText(modules[0].szModule), GetParam().name);
  for (const os::MODULEENTRY32& each : modules) {
    EXPECT_NE(each.th32ModuleID, 0u) << FieldText(each.szExePath);
  }
  ASSERT_TRUE(found);
  const std::string expected = EntryTextOf(copy.path(), GetParam().name);
  EXPECT_EQ(qRVL_EXE::ProcessEntryText(module), expected);
  const auto shown = ShownInProcessList(copy.pid());
  ASSERT_TRUE(shown.has_value()) << "listed";
  if (IsAscii(GetParam().name)) {
    EXPECT_EQ(*shown, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Executables, OddNames,
                         testing::Values(OddNameCase{"TabAndLineFeed", "tab\there\nnext line"},
                                         OddNameCase{"EscapeSequence", "escape \x1B[2J\x07 bell"},
                                         OddNameCase{"InvalidUtf8", "invalid \xFF\xFE \xC0\xAF"},
                                         OddNameCase{"BlanksAround", "  blanks around  "},
                                         OddNameCase{"MarkLookalike", "looks (deleted)"}),
                         [](const auto& case_info) {
                           return std::string(case_info.param.description);
                         });

// Found while writing these tests: the maps file writes a line feed in a path as "\012",
// while the executable's link has the byte itself, so the module walk does not know the
// mapped executable for the one it listed first and lists it a second time under the
// escaped path. Enable once the maps paths are read back unescaped.
TEST(OddNamesInMaps, TheExecutableIsListedOnceWhateverItsName) {
  const TempFolder temp;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, CanonicalTemp(temp), "line\nfeed");
  ASSERT_TRUE(copy.started());

  const auto modules = ModuleRecords(copy.pid());

  ASSERT_FALSE(modules.empty());
  for (std::size_t index = 1; index < modules.size(); ++index) {
    EXPECT_NE(modules[index].th32ModuleID, modules[0].th32ModuleID)
        << "listed again as " << FieldText(modules[index].szExePath);
  }
}

// Whether the process is a zombie: ended, not yet reaped.
bool IsZombie(os::DWORD pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.compare(close, 3, ") Z") == 0;
}

bool BecomesZombie(os::DWORD pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!IsZombie(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct EndedCase {
  const char* description;
  bool ends_before_its_record_is_read;
  bool reaped;
};

void PrintTo(const EndedCase& ended, std::ostream* out) { *out << ended.description; }

class EndsBetweenSnapshots : public testing::TestWithParam<EndedCase> {};

// The process list takes the process snapshot, reads each record, then takes the module
// snapshot of that process. A process that ends anywhere in between is left out.
TEST_P(EndsBetweenSnapshots, IsLeftOutOfTheProcessList) {
  ChildProcess child(QUORVEL_THREADS_CHILD, {"1", "exit"});
  ASSERT_TRUE(child.ReadLine().has_value());
  const auto pid = static_cast<os::DWORD>(child.pid());
  const auto end_child = [&] {
    if (GetParam().reaped) {
      child.Kill();
    } else {
      ::kill(child.pid(), SIGKILL);
      ASSERT_TRUE(BecomesZombie(pid));
    }
  };
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  ASSERT_TRUE(snapshot.valid());
  if (GetParam().ends_before_its_record_is_read) {
    end_child();
  }
  const std::optional<os::PROCESSENTRY32> record = ProcessRecordIn(snapshot, pid);
  if (!GetParam().ends_before_its_record_is_read) {
    end_child();
  }
  if (GetParam().reaped && std::filesystem::exists("/proc/" + std::to_string(pid))) {
    GTEST_SKIP() << "the process ID was taken again";
  }
  ASSERT_TRUE(record.has_value()) << "the snapshot was taken while the child ran";
  os::MODULEENTRY32 module{};

  EXPECT_FALSE(qRVL_EXE::FindProcessModule(pid, record->th32ModuleID, module));
  if (GetParam().ends_before_its_record_is_read) {
    EXPECT_EQ(record->th32ModuleID, 0u);
    EXPECT_EQ(FieldText(record->szExeFile), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, EndsBetweenSnapshots,
    testing::Values(EndedCase{"BeforeItsRecordIsRead", true, true},
                    EndedCase{"AfterItsRecordIsRead", false, true},
                    EndedCase{"AfterItsRecordIsReadNotYetReaped", false, false},
                    EndedCase{"BeforeItsRecordIsReadNotYetReaped", true, false}),
    [](const auto& case_info) { return std::string(case_info.param.description); });

// Where the test runs as root, a child started as the user "nobody"; otherwise as the test's
// own user. Either way the test can make the child hide from itself.
std::pair<std::string, std::vector<std::string>> ThreadsChildThatHides() {
  std::vector<std::string> arguments{"1", "hide"};
  if (::geteuid() != 0) {
    return {QUORVEL_THREADS_CHILD, arguments};
  }
  std::vector<std::string> command = without_root::AsNobody();
  command.push_back(QUORVEL_THREADS_CHILD);
  arguments.insert(arguments.begin(), command.begin(), command.end());
  return {"/usr/bin/setpriv", arguments};
}

// A process whose /proc entries turn unreadable after its record was read (it made itself
// undumpable) is left out of the process list as an ended one is: it has no module snapshot.
TEST(Processes, TurningUnreadableBetweenSnapshotsIsLeftOutOfTheProcessList) {
  const auto [program, arguments] = ThreadsChildThatHides();
  ChildProcess child(program, arguments);
  ASSERT_TRUE(child.ReadLine().has_value());
  const auto pid = static_cast<os::DWORD>(child.pid());
  std::optional<os::PROCESSENTRY32> record;
  std::optional<std::string> hidden;
  bool module_found = false;

  without_root::Run([&] {
    const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
    record = ProcessRecordIn(snapshot, pid);
    if (!record) {
      return;
    }
    ::kill(child.pid(), SIGUSR1);
    hidden = child.ReadLine();
    os::MODULEENTRY32 module{};
    module_found = qRVL_EXE::FindProcessModule(pid, record->th32ModuleID, module);
  });

  ASSERT_TRUE(record.has_value()) << "the snapshot was taken while the child ran";
  EXPECT_NE(record->th32ModuleID, 0u) << "its executable was readable when its record was read";
  ASSERT_EQ(hidden, "HIDDEN");
  EXPECT_FALSE(module_found);
}

}  // namespace
