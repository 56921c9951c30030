// The process, module and thread snapshots and the handles that name them, on real child
// processes of this test.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "os_test_records.h"
#include "platform/os.h"

namespace {

using quorvel_test::ChildProcess;
using quorvel_test::FieldText;
using quorvel_test::ModuleRecords;
using quorvel_test::ProcessRecord;
using quorvel_test::RunningCopy;
using quorvel_test::TempFolder;

// Asks dladdr which loaded file holds the given address and returns that file's path with links
// resolved, so it can be compared byte for byte with the paths the module snapshot gives; returns
// an empty string when dladdr finds no file.
std::string CanonicalPathOfLibraryWith(void* symbol) {
  Dl_info info{};
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  return std::filesystem::canonical(info.dli_fname).string();
}

// Returns the first record whose szExePath equals the path exactly, or null if none does. The
// pointer points into the vector, so it lasts only as long as the vector is alive and unchanged.
const os::MODULEENTRY32* FindModule(const std::vector<os::MODULEENTRY32>& modules,
                                    const std::string& path) {
  const auto found = std::find_if(modules.begin(), modules.end(), [&](const auto& module) {
    return FieldText(module.szExePath) == path;
  });
  return found == modules.end() ? nullptr : &*found;
}

// Only the first line is returned, without its newline; a file that cannot be opened gives an
// empty string.
std::string ProcText(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

// The record is looked up by the copy's ID, and its szExeFile must be the copy's own file name
// with its mixed case kept, not the name of the program it was copied from.
TEST(ProcessSnapshot, ListsAChildWithItsExecutableNameAndModuleId) {
  const TempFolder folder;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, folder.path(), "ThreadsMixedCase");
  ASSERT_TRUE(copy.started());

  const auto record = ProcessRecord(copy.pid());

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(FieldText(record->szExeFile), "ThreadsMixedCase");
  EXPECT_NE(record->th32ModuleID, 0u);
}

// The executable comes first: its record carries the copy's full path and file name, the module ID
// already shown in the process record, the child's ID, and a size field filled with the full size
// of the record.
TEST(ModuleSnapshot, FirstEntryIsTheExecutableWithTheProcessRecordsModuleId) {
  const TempFolder folder;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, folder.path(), "ThreadsMixedCase");
  ASSERT_TRUE(copy.started());
  const auto record = ProcessRecord(copy.pid());
  ASSERT_TRUE(record.has_value());

  const auto modules = ModuleRecords(copy.pid());

  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(FieldText(modules[0].szExePath), copy.path());
  EXPECT_EQ(FieldText(modules[0].szModule), "ThreadsMixedCase");
  EXPECT_EQ(modules[0].th32ModuleID, record->th32ModuleID);
  EXPECT_EQ(modules[0].th32ProcessID, copy.pid());
  EXPECT_EQ(modules[0].dwSize, sizeof(os::MODULEENTRY32));
}

// libc is located through the address of getpid, so the same file is searched for in the child's
// walk and in this process's walk. Its ID must match across the two processes and differ from the
// executable's ID, and szModule holds only the file name.
TEST(ModuleSnapshot, LaterEntriesAreTheMappedFilesWithIdsSharedAcrossProcesses) {
  const TempFolder folder;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, folder.path(), "ThreadsMixedCase");
  ASSERT_TRUE(copy.started());
  const std::string libc = CanonicalPathOfLibraryWith(reinterpret_cast<void*>(&::getpid));
  ASSERT_FALSE(libc.empty());

  const auto child_modules = ModuleRecords(copy.pid());
  const auto own_modules = ModuleRecords(static_cast<os::DWORD>(::getpid()));

  const os::MODULEENTRY32* child_libc = FindModule(child_modules, libc);
  const os::MODULEENTRY32* own_libc = FindModule(own_modules, libc);
  ASSERT_NE(child_libc, nullptr) << "the child maps " << libc;
  ASSERT_NE(own_libc, nullptr);
  EXPECT_EQ(child_libc->th32ModuleID, own_libc->th32ModuleID);
  EXPECT_NE(child_libc->th32ModuleID, child_modules[0].th32ModuleID);
  EXPECT_EQ(FieldText(child_libc->szModule), std::filesystem::path(libc).filename().string());
  // The walk starts at entry 1 because entry 0 is the executable: no later entry may name the
  // executable again, and none may carry the ID 0.
  for (std::size_t index = 1; index < child_modules.size(); ++index) {
    EXPECT_NE(FieldText(child_modules[index].szExePath), copy.path()) << "listed twice";
    EXPECT_NE(child_modules[index].th32ModuleID, 0u);
  }
}

// Next moves the walk off the executable, and a second call to First must bring it back to the
// first entry rather than go on from where the walk stood.
TEST(ModuleSnapshot, FirstStartsTheWalkAgainAtTheExecutable) {
  const TempFolder folder;
  const RunningCopy copy(QUORVEL_THREADS_CHILD, folder.path(), "ThreadsMixedCase");
  ASSERT_TRUE(copy.started());
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, copy.pid()));
  os::MODULEENTRY32 module{};
  module.dwSize = sizeof module;

  ASSERT_NE(os::Module32First(snapshot.get(), &module), 0);
  ASSERT_NE(os::Module32Next(snapshot.get(), &module), 0);
  EXPECT_NE(FieldText(module.szExePath), copy.path());
  ASSERT_NE(os::Module32First(snapshot.get(), &module), 0);
  EXPECT_EQ(FieldText(module.szExePath), copy.path());
}

TEST(ModuleSnapshot, KernelThreadHasNoneAndNoModuleId) {
  // ID 2 is the kernel's thread starter only when the test sees the whole system; in a PID
  // namespace of its own, something else or nothing answers there, so the test is skipped.
  if (ProcText("/proc/2/comm") != "kthreadd") {
    GTEST_SKIP() << "no kernel threads are visible here";
  }
  EXPECT_EQ(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, 2), os::INVALID_HANDLE_VALUE);
  const auto record = ProcessRecord(2);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->th32ModuleID, 0u);
}

// /bin/true is waited for, so its ID is free. If a directory for that ID exists again, another
// process has taken the ID and the check would look at that process instead, so the test is
// skipped.
TEST(ModuleSnapshot, EndedProcessHasNone) {
  ChildProcess child("/bin/true", {});
  child.Wait();
  const auto pid = static_cast<os::DWORD>(child.pid());
  if (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    GTEST_SKIP() << "the process ID was taken again";
  }
  EXPECT_EQ(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, pid), os::INVALID_HANDLE_VALUE);
}

// description also becomes the name of each instantiated test.
struct LongNameCase {
  const char* description;
  std::size_t path_length;  // 0: as long as the file name makes it
  std::size_t name_length;  // 0: what the path length leaves
};

class LongNames : public testing::TestWithParam<LongNameCase> {};

struct FolderAndName {
  std::string folder;
  std::string name;
};

// A folder below the base and a file name that make a path of the length the case asks for.
FolderAndName LongPathFor(const std::string& base, const LongNameCase& wanted) {
  // Worked example, base of 20 bytes, path_length 330: 330 - 20 - 1 for the slash leaves 309 for
  // the name, which is over 255, so one 100-letter folder takes 101 bytes and leaves 208. The name
  // is "Long" plus 204 N's. Either length must leave at least 4 for "Long", and the base must be
  // shorter than path_length.
  FolderAndName result{base, std::string()};
  std::size_t name_length = wanted.name_length;
  if (wanted.path_length != 0) {
    name_length = wanted.path_length - base.size() - 1;
    for (char letter = 'a'; name_length > 255; ++letter) {
      result.folder += "/" + std::string(100, letter);
      name_length -= 101;
    }
  }
  result.name = "Long" + std::string(name_length - 4, 'N');
  return result;
}

// Every path the system gives fits the record's field whole: a cut would name another folder.
TEST_P(LongNames, AreGivenWhole) {
  const TempFolder temp;
  // The base is resolved first, so that the lengths counted are those of the real path the system
  // gives for the running copy.
  const auto wanted = LongPathFor(std::filesystem::canonical(temp.path()).string(), GetParam());
  const RunningCopy copy(QUORVEL_THREADS_CHILD, wanted.folder, wanted.name);
  ASSERT_TRUE(copy.started());
  const std::string& path = copy.path();
  const std::string& name = wanted.name;
  // A case with path_length 0 fixes only the file name's length, so no path length is checked.
  ASSERT_TRUE(GetParam().path_length == 0 || path.size() == GetParam().path_length);

  const auto modules = ModuleRecords(copy.pid());
  const auto record = ProcessRecord(copy.pid());

  ASSERT_FALSE(modules.empty());
  ASSERT_TRUE(record.has_value());
  const os::MODULEENTRY32& module = modules[0];
  EXPECT_EQ(FieldText(module.szExePath), path);
  EXPECT_EQ(FieldText(module.szModule), name);
  EXPECT_EQ(FieldText(record->szExeFile), name);
}

// The path lengths sit on both sides of 259 and 260, go well past them, and reach 4095; the last
// case puts a 255-byte file name directly under the base.
INSTANTIATE_TEST_SUITE_P(Paths, LongNames,
                         testing::Values(LongNameCase{"PathOfTheOldFieldsWidth", 259, 0},
                                         LongNameCase{"PathOneOverTheOldField", 260, 0},
                                         LongNameCase{"PathOf272Bytes", 272, 0},
                                         LongNameCase{"PathFarOverTheOldField", 330, 0},
                                         LongNameCase{"LongestPathTheLinkGives", 4095, 0},
                                         LongNameCase{"LongestFileName", 0, 255}),
                         [](const auto& case_info) {
                           // Test names may hold only letters, digits and underscores, so each
                           // description is written that way.
                           return std::string(case_info.param.description);
                         });

// A folder deeper than any path the system takes whole (PATH_MAX), made and removed one level
// at a time through descriptors, since no single call may name it.
class DeepFolder {
 public:
  // Each level is made and opened through the descriptor of the level above, so no call names more
  // than 200 bytes. Worked example, base of 20 bytes, min_length 4200: each level adds 201 bytes,
  // and 21 levels give 4241. If mkdirat fails, the loop stops and the path stays short, so callers
  // check path().size().
  DeepFolder(const std::string& base, std::size_t min_length) : path_(base) {
    levels_.emplace_back(::open(base.c_str(), O_DIRECTORY | O_CLOEXEC), std::string());
    for (char letter = 'a'; path_.size() <= min_length; ++letter) {
      const std::string name(200, letter);
      if (::mkdirat(innermost(), name.c_str(), 0700) != 0) {
        return;
      }
      levels_.emplace_back(::openat(innermost(), name.c_str(), O_DIRECTORY), name);
      path_ += "/" + name;
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  // Tears down from the innermost level out, because a folder must be empty before AT_REMOVEDIR
  // can remove it. The copied files sit only in the innermost folder, so they are unlinked on the
  // first pass and the list is then cleared. Each folder is removed through its parent's
  // descriptor, and the base is closed but left in place.
  ~DeepFolder() {
    for (std::size_t level = levels_.size(); level-- > 1;) {
      for (const std::string& file : files_) {
        ::unlinkat(levels_[level].first, file.c_str(), 0);
      }
      files_.clear();
      ::close(levels_[level].first);
      ::unlinkat(levels_[level - 1].first, levels_[level].second.c_str(), AT_REMOVEDIR);
    }
    ::close(levels_.front().first);
  }

  const std::string& path() const { return path_; }
  // The deepest folder made so far, or the base if no level could be made.
  int innermost() const { return levels_.back().first; }

  // Copies the file into the innermost folder, executable.
  bool CopyIn(const std::string& from, const std::string& name) {
    // The whole source is read into memory, and an unreadable or empty source counts as a failure.
    std::ifstream source(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(source)),
                            std::istreambuf_iterator<char>());
    const int file = ::openat(innermost(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
    if (file < 0) {
      return false;
    }
    // The name is recorded before writing, so the destructor removes the file even when the write
    // or close fails.
    files_.push_back(name);
    const bool written =
        ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(file) == 0 && written && !bytes.empty();
  }

 private:
  std::string path_;
  // Each level's descriptor and its name in the level above; the first is the base.
  std::vector<std::pair<int, std::string>> levels_;
  std::vector<std::string> files_;
};

// The link of a process whose executable lies deeper than a page of path gives no path at
// all; the process is still listed, under the path its maps give.
TEST(ProcessSnapshot, AProcessWhoseExecutablePathIsTooLongForItsLinkIsListed) {
  const TempFolder temp;
  // 4200 goes past a page of 4096 bytes, which is as long as a path may be when a single call
  // names it.
  DeepFolder deep(std::filesystem::canonical(temp.path()).string(), 4200);
  ASSERT_GT(deep.path().size(), 4200u);
  const std::string name = "DeepChild";
  ASSERT_TRUE(deep.CopyIn(QUORVEL_THREADS_CHILD, name));
  const std::string path = deep.path() + "/" + name;
  // The child keeps the folder's descriptor until it runs the program through it.
  const int inherited = ::fcntl(deep.innermost(), F_DUPFD, 0);
  ASSERT_GE(inherited, 0);
  // The child is started through the short /proc/self/fd path of the inherited descriptor, so
  // starting it never names the deep path.
  ChildProcess child("/proc/self/fd/" + std::to_string(inherited) + "/" + name, {"1", "exit"});
  ::close(inherited);
  // Reading the child's first line ensures it is already running the copied program before its
  // link and records are looked at.
  ASSERT_TRUE(child.ReadLine().has_value());
  const auto pid = static_cast<os::DWORD>(child.pid());
  char unused[64];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // These two checks prove the fixture works: reading the exe link must fail with ENAMETOOLONG.
  ASSERT_LT(::readlink(link.c_str(), unused, sizeof unused), 0);
  ASSERT_EQ(errno, ENAMETOOLONG) << "the fixture makes a path the link cannot give";

  const auto record = ProcessRecord(pid);
  const auto modules = ModuleRecords(pid);

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(FieldText(record->szExeFile), name);
  EXPECT_NE(record->th32ModuleID, 0u);
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules[0].th32ModuleID, record->th32ModuleID);
  EXPECT_EQ(FieldText(modules[0].szModule), name);
  // The expected path is the full path, over 4200 bytes, rebuilt from the folder levels, because
  // the link cannot give it.
  EXPECT_EQ(FieldText(modules[0].szExePath), path);
}

// The process list reads no more than the first module of each process; the maps file is
// read only when a walk goes past it, so a process that ended after its snapshot was taken
// still gives its executable first, and nothing after.
TEST(ModuleSnapshot, TheMappedFilesAreReadOnlyWhenTheWalkGoesPastTheExecutable) {
  const TempFolder folder;
  auto copy = std::make_unique<RunningCopy>(QUORVEL_THREADS_CHILD, folder.path(), "Ending");
  ASSERT_TRUE(copy->started());
  const os::DWORD pid = copy->pid();
  const std::string path = copy->path();
  // The snapshot is taken while the copy still runs; everything checked after that comes from this
  // snapshot or from the vanished process's files.
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, pid));
  ASSERT_TRUE(snapshot.valid());

  copy.reset();  // killed and reaped
  if (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    GTEST_SKIP() << "the process ID was taken again";
  }
  os::MODULEENTRY32 module{};
  module.dwSize = sizeof module;

  // First succeeds even though the process is gone, because the executable's path was taken with
  // the snapshot. Next fails, because the maps file it would now read no longer exists.
  ASSERT_NE(os::Module32First(snapshot.get(), &module), 0);
  EXPECT_EQ(FieldText(module.szExePath), path);
  EXPECT_EQ(os::Module32Next(snapshot.get(), &module), 0);
}

TEST(ThreadSnapshot, ListsEveryThreadOfAChildAndOfThisProcess) {
  ChildProcess child(QUORVEL_THREADS_CHILD, {"3", "exit"});
  // The child writes a line made of "TIDS" and then its thread IDs; an empty read makes the word
  // check fail.
  std::istringstream line(child.ReadLine().value_or(""));
  std::string word;
  line >> word;
  ASSERT_EQ(word, "TIDS");
  std::set<os::DWORD> expected;
  for (os::DWORD tid = 0; line >> tid;) {
    expected.insert(tid);
  }
  ASSERT_EQ(expected.size(), 3u);

  const auto records = quorvel_test::ThreadRecords();

  std::set<os::DWORD> listed;
  for (const auto& record : records) {
    if (record.process == static_cast<os::DWORD>(child.pid())) {
      listed.insert(record.thread);
    }
  }
  // The child's threads must match exactly, with none missing and none extra. The calling thread
  // of this test must also appear, paired with this process's ID.
  EXPECT_EQ(listed, expected);
  const quorvel_test::ThreadRecord own{static_cast<os::DWORD>(::gettid()),
                                       static_cast<os::DWORD>(::getpid())};
  EXPECT_NE(std::find(records.begin(), records.end(), own), records.end());
}

// Every handle a walk takes is a value of its own, and closing it gives back all it held.
TEST(Handles, WalksLikeTheProgramsCloseEverythingTheyOpen) {
  ChildProcess child(QUORVEL_THREADS_CHILD, {"1", "exit"});
  ASSERT_TRUE(child.ReadLine().has_value());
  const int descriptors_before = quorvel_test::OpenDescriptorCount();
  // Each module snapshot is closed at the end of its pass through the loop, yet every value must
  // still be new, so handle values are not handed out twice during the walk, even after a close.
  std::set<os::HANDLE> seen;
  std::size_t listed = 0;

  {
    const os::ScopedHandle processes(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
    seen.insert(processes.get());
    os::PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    for (os::BOOL more = os::Process32First(processes.get(), &process); more != 0;
         more = os::Process32Next(processes.get(), &process)) {
      const os::ScopedHandle modules(
          os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, process.th32ProcessID));
      // A process may end between the process walk and its module snapshot, and such processes are
      // skipped rather than failed.
      if (modules.valid()) {
        EXPECT_TRUE(seen.insert(modules.get()).second);
        ++listed;
      }
    }
    const os::ScopedHandle threads(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
    EXPECT_TRUE(seen.insert(threads.get()).second);
    const os::ScopedHandle opened(
        os::OpenProcess(os::PROCESS_TERMINATE, 0, static_cast<os::DWORD>(child.pid())));
    EXPECT_TRUE(opened.valid());
    EXPECT_TRUE(seen.insert(opened.get()).second);
  }

  // At least this process and the child must have had modules listed, and once every scoped handle
  // is closed the count of open descriptors must be back to where it started.
  EXPECT_GT(listed, 1u);
  EXPECT_FALSE(seen.contains(0));
  EXPECT_FALSE(seen.contains(os::INVALID_HANDLE_VALUE));
  EXPECT_EQ(quorvel_test::OpenDescriptorCount(), descriptors_before);
}

TEST(Handles, AClosedOrUnknownHandleNamesNothing) {
  // A plain handle is used here, not a scoped one, because the test closes it by hand twice.
  const os::HANDLE snapshot = os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, os::INVALID_HANDLE_VALUE);
  os::PROCESSENTRY32 process{};
  process.dwSize = sizeof process;

  // A handle closes once; after that it neither closes nor walks. 0 and INVALID_HANDLE_VALUE are
  // refused as well.
  EXPECT_EQ(os::CloseHandle(snapshot), 1);
  EXPECT_EQ(os::CloseHandle(snapshot), 0);
  EXPECT_EQ(os::Process32First(snapshot, &process), 0);
  EXPECT_EQ(os::CloseHandle(0), 0);
  EXPECT_EQ(os::CloseHandle(os::INVALID_HANDLE_VALUE), 0);
}

TEST(Handles, ASnapshotServesOnlyTheWalksItWasTakenFor) {
  const os::ScopedHandle threads(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
  const os::ScopedHandle processes(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  os::PROCESSENTRY32 process{};
  process.dwSize = sizeof process;
  os::MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  os::THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;

  // A thread snapshot serves no process or module walk, and a process snapshot serves no thread
  // walk, nor may it be used to end a process; each still serves its own walk.
  EXPECT_EQ(os::Process32First(threads.get(), &process), 0);
  EXPECT_EQ(os::Module32First(threads.get(), &module), 0);
  EXPECT_EQ(os::Thread32First(processes.get(), &thread), 0);
  EXPECT_EQ(os::TerminateProcess(processes.get(), 0), 0);
  EXPECT_NE(os::Thread32First(threads.get(), &thread), 0);
  EXPECT_NE(os::Process32First(processes.get(), &process), 0);
}

TEST(Handles, ARecordWhoseSizeFieldIsTooSmallIsNotFilled) {
  const os::ScopedHandle processes(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  os::PROCESSENTRY32 process{};
  // One byte short of the full size is enough for First to refuse the record, and the process ID
  // it would have filled stays at the zero it started with.
  process.dwSize = sizeof process - 1;

  EXPECT_EQ(os::Process32First(processes.get(), &process), 0);
  EXPECT_EQ(process.th32ProcessID, 0u);
}

}  // namespace
