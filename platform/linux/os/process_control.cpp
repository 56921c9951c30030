// Ending processes: the outright kill through a pidfd, and the polite request to a thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/os/handle_table.h"
#include "platform/linux/os/procfs.h"
#include "platform/linux/os/unique_fd.h"
#include "platform/os.h"

namespace os_linux {
namespace {

// An opened process. The pidfd names that very process: once it has ended and been reaped,
// its ID may be reused by another, but a signal through the pidfd never reaches that one.
class ProcessHandle : public HandleObject {
 public:
  ProcessHandle(pid_t pid, UniqueFd pidfd, os::DWORD access)
      : pid_(pid), pidfd_(std::move(pidfd)), access_(access) {}

  bool MayTerminate() const { return (access_ & os::PROCESS_TERMINATE) != 0; }
  bool MayQuery() const { return (access_ & os::PROCESS_QUERY_LIMITED_INFORMATION) != 0; }

  bool Kill() const {
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0u) == 0;
  }

  // The file the process runs, read by its ID and believed only while that ID still names the
  // pinned process: one that ended meanwhile may have passed its ID on.
  std::optional<std::string> ExecutablePath() const {
    std::optional<std::string> path = os_linux::ExecutablePath(pid_);
    const bool still_running = ::syscall(SYS_pidfd_send_signal, pidfd_.get(), 0, nullptr, 0u) == 0;
    return still_running ? path : std::nullopt;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  os::DWORD access_;
};

UniqueFd OpenPidfd(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
}

bool SendSignalToThread(pid_t thread, int signal_number) {
  const std::optional<pid_t> process = ThreadGroupOf(thread);
  return process && ::syscall(SYS_tgkill, *process, thread, signal_number) == 0;
}

}  // namespace
}  // namespace os_linux

os::HANDLE os::OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
  using namespace os_linux;
  const auto pid = static_cast<pid_t>(dwProcessId);
  if (pid <= 0) {
    return 0;
  }
  UniqueFd pidfd = OpenPidfd(pid);
  if (!pidfd.valid()) {
    return 0;
  }
  return AddHandle(std::make_shared<ProcessHandle>(pid, std::move(pidfd), dwDesiredAccess));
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

// The exit code cannot be chosen: the process ends by SIGKILL, as it does when any other tool
// kills it outright.
os::BOOL os::TerminateProcess(HANDLE hProcess, UINT /*uExitCode*/) {
  const auto process = os_linux::FindHandleOf<os_linux::ProcessHandle>(hProcess);
  return process && process->MayTerminate() && process->Kill() ? 1 : 0;
}

// A quit message asks a thread's program to end. Its counterpart here is SIGTERM directed at
// that thread: a program that handles or ignores it keeps running, as a program that takes no
// quit message does.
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
