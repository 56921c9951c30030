// Ending processes: the outright kill and the polite request, both through a pidfd.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os/handle_table.h"
#include "platform/linux/os/last_failure.h"
#include "platform/linux/os/procfs.h"
#include "platform/linux/os/unique_fd.h"
#include "platform/os.h"

namespace os_linux {
namespace {

// An opened process. The pidfd names that very process: once it has ended and been reaped,
// its ID may be reused by another, but a signal through the pidfd never reaches that one.
class ProcessHandle : public HandleObject {
 public:
  ProcessHandle(UniqueFd pidfd, pid_t pid, os::DWORD access)
      : pidfd_(std::move(pidfd)), pid_(pid), access_(access) {}

  pid_t pid() const { return pid_; }
  bool MayTerminate() const { return (access_ & os::PROCESS_TERMINATE) != 0; }
  bool MayQuery() const { return (access_ & os::PROCESS_QUERY_LIMITED_INFORMATION) != 0; }

  bool Signal(int signal_number) const {
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal_number, nullptr, 0u) == 0;
  }

  // While the process has not been reaped, its ID is its own: whatever was read under that ID
  // before this answer was read of this process. A process of another user is there too.
  bool StillThere() const { return Signal(0) || errno == EPERM; }

  // The file the process runs, read by its ID and believed only while that ID still names the
  // pinned process: one that ended meanwhile may have passed its ID on.
  std::optional<std::string> ExecutablePath() const {
    std::optional<std::string> path = os_linux::ExecutablePath(pid_);
    return Signal(0) ? path : std::nullopt;
  }

  // SIGTERM to the whole process, through the pidfd. A quit posted to each of its threads asks
  // once: the process is asked to end, not each thread, and a program that counts the requests
  // it gets sees one for one clean kill.
  bool AskToQuit() {
    if (quit_asked_.load()) {
      return true;
    }
    if (!Signal(SIGTERM)) {
      return false;
    }
    quit_asked_.store(true);
    return true;
  }

 private:
  UniqueFd pidfd_;
  pid_t pid_;
  os::DWORD access_;
  std::atomic<bool> quit_asked_{false};
};

// An opened thread: the thread's ID and the opened process it was found in. Whatever is done
// to it goes through that process's pidfd.
class ThreadHandle : public HandleObject {
 public:
  ThreadHandle(std::shared_ptr<ProcessHandle> process, pid_t tid)
      : process_(std::move(process)), tid_(tid) {}

  pid_t tid() const { return tid_; }
  ProcessHandle& process() const { return *process_; }

  // The thread's process as its status file gives it, believed only while the opened process
  // is still there after the reading: its ID was its own throughout.
  bool StillInItsProcess() const {
    return ThreadGroupOf(tid_) == process_->pid() && process_->StillThere();
  }

 private:
  std::shared_ptr<ProcessHandle> process_;
  pid_t tid_;
};

// Opened objects of one kind that are not yet closed, found by their ID: a thread is opened
// through the opened process it belongs to, and a quit is posted through the opened thread.
template <typename Object>
class OpenedById {
 public:
  // The closed ones are forgotten as the list grows: each process list load opens every
  // process whose module snapshot fails, to ask its word size.
  void Add(const std::shared_ptr<Object>& object) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(held_, [](const std::weak_ptr<Object>& held) { return held.expired(); });
    held_.push_back(object);
  }

  // The first opened of those that carry the ID and are still open: the program pins a
  // process before it checks it, and holds the pin longest; whatever is opened later by the
  // same number may already be another process's.
  template <typename IdOf>
  std::shared_ptr<Object> Find(pid_t id, IdOf id_of) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(held_, [](const std::weak_ptr<Object>& held) { return held.expired(); });
    for (const auto& held : held_) {
      if (auto object = held.lock(); object && id_of(*object) == id) {
        return object;
      }
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Object>> held_;
};

OpenedById<ProcessHandle>& OpenedProcesses() {
  static OpenedById<ProcessHandle> opened;
  return opened;
}

OpenedById<ThreadHandle>& OpenedThreads() {
  static OpenedById<ThreadHandle> opened;
  return opened;
}

std::shared_ptr<ProcessHandle> OpenedProcess(pid_t pid) {
  return OpenedProcesses().Find(pid, [](const ProcessHandle& process) { return process.pid(); });
}

std::shared_ptr<ThreadHandle> OpenedThread(pid_t tid) {
  return OpenedThreads().Find(tid, [](const ThreadHandle& thread) { return thread.tid(); });
}

UniqueFd OpenPidfd(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
}

std::string Reason(int error) {
  switch (error) {
    case ESRCH:
      return "The process has ended.";
    case EPERM:
    case EACCES:
      return "The process belongs to another user or to the system, and this user may not end "
             "it (" +
             std::string(std::strerror(error)) + ").";
    default:
      return std::strerror(error);
  }
}

std::uint64_t TicksToFileTime(unsigned long long ticks) {
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
  return static_cast<std::uint64_t>(ticks) *
         (kUnitsPerSecond / static_cast<std::uint64_t>(std::max(ticks_per_second, 1L)));
}

os::FILETIME ToFileTime(std::uint64_t value) {
  return {static_cast<os::DWORD>(value), static_cast<os::DWORD>(value >> 32)};
}

}  // namespace
}  // namespace os_linux

os::HANDLE os::OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
  using namespace os_linux;
  const auto pid = static_cast<pid_t>(dwProcessId);
  if (pid <= 0) {
    LastFailure() = Reason(ESRCH);
    return 0;
  }
  UniqueFd pidfd = OpenPidfd(pid);
  if (!pidfd.valid()) {
    LastFailure() = Reason(errno);
    return 0;
  }
  auto process = std::make_shared<ProcessHandle>(std::move(pidfd), pid, dwDesiredAccess);
  OpenedProcesses().Add(process);
  return AddHandle(std::move(process));
}

// The thread is opened through the opened process the latest thread snapshot listed it under,
// while that process is still there; no process is opened here by its number, which by now may
// name another.
os::HANDLE os::OpenThread(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, DWORD dwThreadId) {
  using namespace os_linux;
  const auto tid = static_cast<pid_t>(dwThreadId);
  const std::optional<pid_t> group =
      tid > 0 ? ThreadGroupInLastThreadSnapshot(tid) : std::optional<pid_t>();
  std::shared_ptr<ProcessHandle> process = group ? OpenedProcess(*group) : nullptr;
  if (!process || !process->StillThere()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto thread = std::make_shared<ThreadHandle>(std::move(process), tid);
  OpenedThreads().Add(thread);
  return AddHandle(std::move(thread));
}

os::DWORD os::GetProcessIdOfThread(HANDLE Thread) {
  using namespace os_linux;
  const auto thread = FindHandleOf<ThreadHandle>(Thread);
  if (!thread || !thread->StillInItsProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<DWORD>(thread->process().pid());
}

os::BOOL os::QueryFullProcessImageNameA(HANDLE hProcess, DWORD /*dwFlags*/, char* lpExeName,
                                        DWORD* lpdwSize) {
  using namespace os_linux;
  const auto process = FindHandleOf<ProcessHandle>(hProcess);
  const std::optional<std::string> path =
      process && process->MayQuery() ? process->ExecutablePath() : std::nullopt;
  if (!path) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (lpExeName == nullptr || lpdwSize == nullptr || path->size() >= *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  path->copy(lpExeName, path->size());
  lpExeName[path->size()] = '\0';
  *lpdwSize = static_cast<DWORD>(path->size());
  return 1;
}

os::HANDLE os::GetCurrentProcess() { return -1; }

// The module snapshot reads any process this user may read, whatever its word size: no
// process here is one whose modules only its path could stand for.
os::BOOL os::IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
  using namespace os_linux;
  if (hProcess != GetCurrentProcess() && !FindHandleOf<ProcessHandle>(hProcess)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *Wow64Process = 0;
  return 1;
}

// The exit code cannot be chosen: the process ends by SIGKILL, as it does when any other tool
// kills it outright.
os::BOOL os::TerminateProcess(HANDLE hProcess, UINT /*uExitCode*/) {
  using namespace os_linux;
  const auto process = FindHandleOf<ProcessHandle>(hProcess);
  if (!process || !process->MayTerminate()) {
    LastFailure() = Reason(EACCES);
    return 0;
  }
  if (!process->Signal(SIGKILL)) {
    LastFailure() = Reason(errno);
    return 0;
  }
  return 1;
}

// The start time from /proc/PID/stat, taken as the opened process's only while that process is
// still there after the reading: a reading of a process that took over its ID does not count.
// Times are counted from the system's start, in the clock ticks the kernel counts them in.
os::BOOL os::GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                             FILETIME* lpKernelTime, FILETIME* lpUserTime) {
  using namespace os_linux;
  const auto process = FindHandleOf<ProcessHandle>(hProcess);
  if (!process) {
    LastFailure() = std::strerror(EBADF);
    return 0;
  }
  const std::optional<unsigned long long> started = StartTicks(process->pid());
  if (!started || !process->StillThere()) {
    LastFailure() = Reason(ESRCH);
    return 0;
  }
  *lpCreationTime = ToFileTime(TicksToFileTime(*started));
  for (FILETIME* unknown : {lpExitTime, lpKernelTime, lpUserTime}) {
    if (unknown != nullptr) {
      *unknown = FILETIME{};
    }
  }
  return 1;
}

// The time since the system started, cut to whole clock ticks as start times are: a process
// that starts after this reading never shows an earlier start time than it.
void os::GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  using namespace os_linux;
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  static const auto ticks_per_second =
      static_cast<unsigned long long>(std::max(::sysconf(_SC_CLK_TCK), 1L));
  const auto ticks =
      static_cast<unsigned long long>(now.tv_sec) * ticks_per_second +
      static_cast<unsigned long long>(now.tv_nsec) / (1'000'000'000ULL / ticks_per_second);
  *lpSystemTimeAsFileTime = ToFileTime(TicksToFileTime(ticks));
}

// A quit message asks a thread's program to end. Its counterpart here is SIGTERM to the
// thread's process, sent through the pidfd of the opened process the thread was opened under:
// a process that ended meanwhile, whose ID another took, is not reached. A program that handles
// or ignores it keeps running, as a program that takes no quit message does.
os::BOOL os::PostThreadMessageA(DWORD idThread, UINT Msg, std::uintptr_t /*wParam*/,
                                std::intptr_t /*lParam*/) {
  using namespace os_linux;
  const auto tid = static_cast<pid_t>(idThread);
  const std::shared_ptr<ThreadHandle> thread =
      Msg == WM_QUIT && tid > 0 ? OpenedThread(tid) : nullptr;
  if (!thread) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return thread->process().AskToQuit() ? 1 : 0;
}

// The X server repaints what a vanished window uncovered by itself.
os::BOOL os::RedrawWindow(HWND /*hWnd*/, const RECT* /*lprcUpdate*/, HANDLE /*hrgnUpdate*/,
                          UINT /*flags*/) {
  return 1;
}

char os::PathSeparator() { return '/'; }

os::BOOL os::ModuleSnapshotsDependOnWordSize() { return 0; }
