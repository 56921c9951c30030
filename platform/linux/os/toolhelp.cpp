// The tool-help snapshots over procfs: processes from the numeric entries of /proc, a
// process's modules from its executable and maps, threads from /proc/*/task.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/os/handle_table.h"
#include "platform/linux/os/procfs.h"
#include "platform/os.h"

namespace os_linux {
namespace {

// A walk over records taken when the snapshot was made: First starts again at the
// beginning, Next goes on; both fail behind the last record.
template <typename Item>
class Walk {
 public:
  Walk() = default;
  explicit Walk(std::vector<Item> items) : items_(std::move(items)) {}

  const Item* First() {
    next_ = 0;
    return Next();
  }
  const Item* Next() { return next_ < items_.size() ? &items_[next_++] : nullptr; }

 private:
  std::vector<Item> items_;
  std::size_t next_ = 0;
};

struct ThreadItem {
  pid_t thread = 0;
  pid_t process = 0;
};

// The process each thread of the latest thread snapshot was listed under. A quit request is
// sent to the thread within that process only.
class ThreadGroups {
 public:
  void Keep(const std::vector<ThreadItem>& threads) {
    std::unordered_map<pid_t, pid_t> groups;
    for (const ThreadItem& item : threads) {
      groups.emplace(item.thread, item.process);
    }
    const std::scoped_lock lock(mutex_);
    groups_ = std::move(groups);
  }

  std::optional<pid_t> Of(pid_t thread) {
    const std::scoped_lock lock(mutex_);
    const auto found = groups_.find(thread);
    return found == groups_.end() ? std::nullopt : std::optional<pid_t>(found->second);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<pid_t, pid_t> groups_;
};

ThreadGroups& LastThreadGroups() {
  static ThreadGroups groups;
  return groups;
}

std::vector<ThreadItem> AllThreads() {
  std::vector<ThreadItem> threads;
  for (const pid_t process : NumericEntries("/proc")) {
    for (const pid_t thread : NumericEntries("/proc/" + std::to_string(process) + "/task")) {
      threads.push_back({thread, process});
    }
  }
  LastThreadGroups().Keep(threads);
  return threads;
}

// A process's modules: its executable, known when the snapshot is taken, then the files it
// maps, read only when the walk goes past the executable (the process list stops at it).
class ModuleWalk {
 public:
  ModuleWalk(pid_t pid, MappedFile executable) : pid_(pid), executable_(std::move(executable)) {}

  pid_t pid() const { return pid_; }

  const MappedFile* First() {
    mapped_started_ = false;
    return &executable_;
  }

  const MappedFile* Next() {
    if (!mapped_started_) {
      mapped_started_ = true;
      if (!mapped_) {
        mapped_ = Walk<MappedFile>(MappedFilesBesideExecutable());
      }
      return mapped_->First();
    }
    return mapped_->Next();
  }

 private:
  // The executable is not listed twice: its own mappings are found by the path the maps file
  // writes for it (which escapes a line feed in a name, where the exe link does not), and every
  // mapping of the same file, by device and inode, goes with them.
  std::vector<MappedFile> MappedFilesBesideExecutable() const {
    std::vector<MappedFile> files = MappedFiles(pid_);
    const std::string executable_as_mapped = PathAsInMaps(executable_.path);
    std::vector<os::DWORD> executable_ids;
    for (const MappedFile& file : files) {
      if (file.path == executable_as_mapped || file.path == executable_.path) {
        executable_ids.push_back(file.module_id);
      }
    }
    std::erase_if(files, [&executable_ids](const MappedFile& file) {
      return std::find(executable_ids.begin(), executable_ids.end(), file.module_id) !=
             executable_ids.end();
    });
    return files;
  }

  pid_t pid_;
  MappedFile executable_;
  bool mapped_started_ = false;
  std::optional<Walk<MappedFile>> mapped_;
};

class Snapshot : public HandleObject {
 public:
  std::optional<Walk<pid_t>> processes;
  std::optional<Walk<ThreadItem>> threads;
  std::optional<ModuleWalk> modules;
};

// The module walk of a process, or nullopt where its executable cannot be read: kernel
// threads have none, and other users' processes and ended ones cannot be inspected. The
// executable is read afresh, not taken from the process walk's record: a process that ended or
// turned unreadable since has no module snapshot, as on Windows, and one reading of the link
// costs no more than any check that it still holds.
std::optional<ModuleWalk> ModulesOf(pid_t pid) {
  std::optional<MappedFile> executable = Executable(pid);
  if (!executable) {
    return std::nullopt;
  }
  return ModuleWalk(pid, std::move(*executable));
}

template <typename Record>
bool RecordSizeFits(const Record* record) {
  return record != nullptr && record->dwSize >= sizeof(Record);
}

// Fills every field but the size, one by one: the text is written with its NUL, and the bytes
// behind it are not touched. The walk of the process list needs the ID and the module
// identifier; the executable's file name comes from the same link as the module's path.
// Counts, parent and priority are left 0 so that a process costs one readlink of
// /proc/PID/exe and no file read. A process whose executable cannot be read (a kernel thread,
// another user's process) gets module identifier 0 and an empty name; its module snapshot
// cannot be taken, so the process list leaves it out.
void FillProcess(pid_t pid, os::PROCESSENTRY32& record) {
  const std::optional<MappedFile> executable = Executable(pid);
  record.cntUsage = 0;
  record.th32ProcessID = static_cast<os::DWORD>(pid);
  record.th32DefaultHeapID = 0;
  record.th32ModuleID = executable ? executable->module_id : 0;
  record.cntThreads = 0;
  record.th32ParentProcessID = 0;
  record.pcPriClassBase = 0;
  record.dwFlags = 0;
  CopyToField(executable ? FileName(executable->path) : std::string(), record.szExeFile,
              sizeof record.szExeFile);
}

// The addresses of a 64-bit process do not fit the record's 32-bit address fields; nothing
// reads them, so they stay 0.
// A path longer than the record's field (a hundred KiB) is not handed over at all: cut, it
// would name another folder.
bool FitsModuleRecord(const MappedFile& file) {
  return file.path.size() < sizeof os::MODULEENTRY32{}.szExePath;
}

// Fills every field but the size, text with its NUL, as FillProcess does.
void FillModule(pid_t pid, const MappedFile& file, os::MODULEENTRY32& record) {
  record.th32ModuleID = file.module_id;
  record.th32ProcessID = static_cast<os::DWORD>(pid);
  record.GlblcntUsage = 0;
  record.ProccntUsage = 0;
  record.modBaseAddr = 0;
  record.modBaseSize = 0;
  record.hModule = 0;
  CopyToField(FileName(file.path), record.szModule, sizeof record.szModule);
  CopyToField(file.path, record.szExePath, sizeof record.szExePath);
}

void FillThread(const ThreadItem& item, os::THREADENTRY32& record) {
  record.cntUsage = 0;
  record.th32ThreadID = static_cast<os::DWORD>(item.thread);
  record.th32OwnerProcessID = static_cast<os::DWORD>(item.process);
  record.tpBasePri = 0;
  record.tpDeltaPri = 0;
  record.dwFlags = 0;
}

os::BOOL StepProcess(os::HANDLE handle, os::PROCESSENTRY32* record, bool first) {
  const auto snapshot = FindHandleOf<Snapshot>(handle);
  if (!snapshot || !snapshot->processes || !RecordSizeFits(record)) {
    return 0;
  }
  const pid_t* pid = first ? snapshot->processes->First() : snapshot->processes->Next();
  if (pid == nullptr) {
    return 0;
  }
  FillProcess(*pid, *record);
  return 1;
}

os::BOOL StepModule(os::HANDLE handle, os::MODULEENTRY32* record, bool first) {
  const auto snapshot = FindHandleOf<Snapshot>(handle);
  if (!snapshot || !snapshot->modules || !RecordSizeFits(record)) {
    return 0;
  }
  const MappedFile* file = first ? snapshot->modules->First() : snapshot->modules->Next();
  while (file != nullptr && !FitsModuleRecord(*file)) {
    file = snapshot->modules->Next();
  }
  if (file == nullptr) {
    return 0;
  }
  FillModule(snapshot->modules->pid(), *file, *record);
  return 1;
}

os::BOOL StepThread(os::HANDLE handle, os::THREADENTRY32* record, bool first) {
  const auto snapshot = FindHandleOf<Snapshot>(handle);
  if (!snapshot || !snapshot->threads || !RecordSizeFits(record)) {
    return 0;
  }
  const ThreadItem* item = first ? snapshot->threads->First() : snapshot->threads->Next();
  if (item == nullptr) {
    return 0;
  }
  FillThread(*item, *record);
  return 1;
}

}  // namespace

std::optional<pid_t> ThreadGroupInLastThreadSnapshot(pid_t thread) {
  return LastThreadGroups().Of(thread);
}

}  // namespace os_linux

os::HANDLE os::CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  using namespace os_linux;
  constexpr DWORD kKnownParts = TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE;
  if ((dwFlags & kKnownParts) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<Snapshot>();
  if ((dwFlags & TH32CS_SNAPMODULE) != 0) {
    // Process 0 stands for the caller, as on Windows.
    const pid_t pid = th32ProcessID == 0 ? ::getpid() : static_cast<pid_t>(th32ProcessID);
    snapshot->modules = ModulesOf(pid);
    if (!snapshot->modules) {
      // Kernel threads, other users' processes and ended ones alike: nothing to inspect.
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if ((dwFlags & TH32CS_SNAPPROCESS) != 0) {
    snapshot->processes = Walk<pid_t>(NumericEntries("/proc"));
  }
  if ((dwFlags & TH32CS_SNAPTHREAD) != 0) {
    snapshot->threads = Walk<ThreadItem>(AllThreads());
  }
  return AddHandle(std::move(snapshot));
}

os::BOOL os::Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return os_linux::StepProcess(hSnapshot, lppe, true);
}

os::BOOL os::Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return os_linux::StepProcess(hSnapshot, lppe, false);
}

os::BOOL os::Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  return os_linux::StepModule(hSnapshot, lpme, true);
}

os::BOOL os::Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  return os_linux::StepModule(hSnapshot, lpme, false);
}

os::BOOL os::Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte) {
  return os_linux::StepThread(hSnapshot, lpte, true);
}

os::BOOL os::Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte) {
  return os_linux::StepThread(hSnapshot, lpte, false);
}
