// Ending processes: the outright kill through a pidfd, and the polite request to a thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

 private:
  UniqueFd pidfd_;
  pid_t pid_;
  os::DWORD access_;
};

// The processes opened and not yet closed, so that a quit request can go through the one
// pinned for its thread's process.
std::mutex pinned_mutex;
std::vector<std::weak_ptr<ProcessHandle>> pinned;

std::shared_ptr<ProcessHandle> PinnedProcess(pid_t pid) {
  const std::scoped_lock lock(pinned_mutex);
  std::erase_if(pinned, [](const std::weak_ptr<ProcessHandle>& held) { return held.expired(); });
  for (const auto& held : pinned) {
    if (auto process = held.lock(); process && process->pid() == pid) {
      return process;
    }
  }
  return nullptr;
}

// The list forgets the closed ones as it grows: each process list load opens every process
// whose module snapshot fails, to ask its word size.
void Pin(const std::shared_ptr<ProcessHandle>& process) {
  const std::scoped_lock lock(pinned_mutex);
  std::erase_if(pinned, [](const std::weak_ptr<ProcessHandle>& held) { return held.expired(); });
  pinned.push_back(process);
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

// The thread's process is the one the thread snapshot named for it, not the one its ID
// belongs to now: tgkill with that process as the thread group fails for a thread ID that
// went to another process. Where that process is pinned, it must still be there, so that its
// ID was not handed on either.
bool SendSignalToThread(pid_t thread, int signal_number) {
  const std::optional<pid_t> process = ThreadGroupInLastThreadSnapshot(thread);
  if (!process) {
    return false;
  }
  const std::shared_ptr<ProcessHandle> pinned_process = PinnedProcess(*process);
  if (pinned_process && !pinned_process->StillThere()) {
    return false;
  }
  return ::syscall(SYS_tgkill, *process, thread, signal_number) == 0;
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
  Pin(process);
  return AddHandle(std::move(process));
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

// A quit message asks a thread's program to end. Its counterpart here is SIGTERM directed at
// that thread: a program that handles or ignores it keeps running, as a program that takes no
// quit message does. The thread must be one the latest thread snapshot listed.
os::BOOL os::PostThreadMessageA(DWORD idThread, UINT Msg, std::uintptr_t /*wParam*/,
                                std::intptr_t /*lParam*/) {
  const auto thread = static_cast<pid_t>(idThread);
  if (Msg != WM_QUIT || thread <= 0) {
    return 0;
  }
  return os_linux::SendSignalToThread(thread, SIGTERM) ? 1 : 0;
}

// The X server repaints what a vanished window uncovered by itself.
os::BOOL os::RedrawWindow(HWND /*hWnd*/, const RECT* /*lprcUpdate*/, HANDLE /*hrgnUpdate*/,
                          UINT /*flags*/) {
  return 1;
}

char os::PathSeparator() { return '/'; }
