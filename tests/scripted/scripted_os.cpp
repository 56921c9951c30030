/*
 * Each os:: function here first records a Call with its arguments through Os().Record, then
 * answers from the scripted System's world of windows, processes and threads and from its failure
 * flags. Snapshot, process and thread handles come from NewHandle and live in three maps until
 * CloseHandle erases them. A snapshot copies the world when it is made and is walked with a cursor
 * that each First call resets. A process handle pins its process by ID and start time, so a later
 * record reusing the ID is not reached through it. Terminating ownProcessId ends the program
 * through EndProgram.
 */
#include "tests/scripted/scripted_os.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "platform/win32/thread_process.h"
#include "tests/scripted/scripted_forms.h"

namespace scripted {
namespace {

// The System shared by every os:: function of the running test; Os makes it on first use and
// ResetOs replaces it.
System* current = nullptr;

}  // namespace

System& Os() {
  if (current == nullptr) {
    current = new System();
  }
  return *current;
}

// Any Window or Process pointer taken from the old system points into the deleted object and must
// not be used after this.
void ResetOs() {
  delete current;
  current = new System();
}

// Copies of the matching calls, in the order they were recorded.
std::vector<Call> System::CallsNamed(const std::string& name) const {
  std::vector<Call> found;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
               [&](const Call& call) { return call.name == name; });
  return found;
}

// True while any record with this ID exists; EndProcess erases it, and a new record with the same
// ID makes this true again.
bool System::IsRunning(os::DWORD processId) const {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const Process& process) { return process.id == processId; });
}

// Snapshot handles first, then process handles, then thread handles, each in ascending handle
// order because the maps are ordered; handles that CloseHandle erased do not appear.
std::vector<os::HANDLE> System::OpenHandles() const {
  std::vector<os::HANDLE> open;
  for (const auto& [handle, snapshot] : snapshots) {
    open.push_back(handle);
  }
  for (const auto& [handle, process] : processHandles) {
    open.push_back(handle);
  }
  for (const auto& [handle, thread] : threadHandles) {
    open.push_back(handle);
  }
  return open;
}

// The call is stored before afterCall runs. Most functions record before they look at the world,
// so a change made in afterCall already shows in that same call's answer: marking a window gone
// after GetWindowTextLengthA is recorded makes that call return 0.
void System::Record(Call call) {
  calls.push_back(call);
  if (afterCall) {
    afterCall(calls.back());
  }
}

// A window marked gone counts as absent. The pointer stays valid only until the windows vector is
// resized.
Window* System::FindWindow(os::HWND handle) {
  auto found = std::find_if(windows.begin(), windows.end(),
                            [&](const Window& window) { return window.handle == handle; });
  return found == windows.end() || found->gone ? nullptr : &*found;
}

// Returns the first record in vector order with this ID; ended processes have already been erased
// by EndProcess.
Process* System::FindProcess(os::DWORD id) {
  auto found = std::find_if(processes.begin(), processes.end(),
                            [&](const Process& process) { return process.id == id; });
  return found == processes.end() ? nullptr : &*found;
}

// Null for a handle that was never opened or is closed, for a process that has ended, or for a
// record whose start differs from the one seen at open. Example: opened with startTime 5, then
// replaced by a record with the same ID and startTime 9, gives null.
Process* System::PinnedProcess(os::HANDLE handle) {
  const auto opened = processHandles.find(handle);
  if (opened == processHandles.end()) {
    return nullptr;
  }
  Process* process = FindProcess(opened->second.processId);
  return process != nullptr && process->startTime == opened->second.startTime ? process : nullptr;
}

// Windows of the process are only marked gone, so walkOrder can still hold their handles. Existing
// snapshots and open handles are left alone, so a snapshot taken earlier still lists the ended
// process.
void System::EndProcess(os::DWORD id) {
  std::erase_if(processes, [&](const Process& process) { return process.id == id; });
  std::erase_if(threads, [&](const Thread& thread) { return thread.owner == id; });
  for (Window& window : windows) {
    if (window.processId == id) {
      window.gone = true;
    }
  }
}

// Handles only increase from 0x100 and are never handed out twice, so closing one a second time
// always lands in badCloses_.
os::HANDLE System::NewHandle() { return nextHandle_++; }

}  // namespace scripted

namespace os {

using scripted::Call;
using scripted::Os;

// The insert-after handle is recorded as a signed 32-bit value; the call always reports success.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  Os().Record(
      {"SetWindowPos", {hWnd, static_cast<std::int32_t>(hWndInsertAfter), X, Y, cx, cy, uFlags}});
  return 1;
}

// The size is recorded before it is checked, so a test can see a wrongly sized structure. On
// failure the structure is left untouched.
BOOL GetVersionExA(OSVERSIONINFO* info) {
  Os().Record({"GetVersionExA", {info->dwOSVersionInfoSize}});
  if (!Os().versionQueryFills || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
    return 0;
  }
  info->dwMajorVersion = Os().majorVersion;
  info->dwMinorVersion = Os().minorVersion;
  info->dwBuildNumber = Os().buildNumber;
  info->dwPlatformId = 2;
  return 1;
}

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  Os().Record({"ExitWindowsEx", {uFlags, dwReason}});
  return Os().rebootRefused ? 0 : 1;
}

// The text comes from lastErrorText, which is kept apart from the numeric lastError that
// GetLastError returns.
std::string LastErrorText() {
  Os().Record({"LastErrorText", {}});
  return Os().lastErrorText;
}

// The walk is served from the order taken at its first window: past a window that has closed
// meanwhile it goes on with the next one of that order that still exists.
HWND GetWindow(HWND hWnd, UINT uCmd) {
  Os().Record({"GetWindow", {hWnd, uCmd}});
  // The order lives in the System, so it persists from the GW_HWNDFIRST call through every later
  // step of the walk.
  std::vector<HWND>& order = Os().walkOrder;
  auto firstExistingFrom = [&](std::vector<HWND>::iterator from) {
    auto found = std::find_if(from, order.end(),
                              [](HWND later) { return Os().FindWindow(later) != nullptr; });
    return found == order.end() ? 0 : *found;
  };
  // Each GW_HWNDFIRST retakes the order from the windows that are not gone at that moment.
  if (uCmd == GW_HWNDFIRST) {
    order.clear();
    for (const scripted::Window& window : Os().windows) {
      if (!window.gone) {
        order.push_back(window.handle);
      }
    }
    return firstExistingFrom(order.begin());
  }
  // A BeforeSuccessor window is marked gone here, but its position in the order is still used, so
  // the walk goes on past it.
  scripted::Window* window = Os().FindWindow(hWnd);
  if (window != nullptr && window->vanish == scripted::Window::Vanish::BeforeSuccessor) {
    window->gone = true;
  }
  // Example: with order A, B, C, where B has closed since the order was taken, asking for the
  // window after A skips B and returns C. A handle that is not in the order gives 0.
  const auto position = std::find(order.begin(), order.end(), hWnd);
  return position == order.end() ? 0 : firstExistingFrom(std::next(position));
}

int GetWindowTextLengthA(HWND hWnd) {
  Os().Record({"GetWindowTextLengthA", {hWnd}});
  // BeforeTitle makes the window vanish at this very query, and the answer is then 0, as for a
  // window that never existed. Otherwise reportedLength overrides the true length.
  scripted::Window* window = Os().FindWindow(hWnd);
  if (window != nullptr && window->vanish == scripted::Window::Vanish::BeforeTitle) {
    window->gone = true;
    window = nullptr;
  }
  if (window == nullptr) {
    return 0;
  }
  return window->reportedLength.value_or(static_cast<int>(window->title.size()));
}

int GetWindowTextA(HWND hWnd, char* lpString, int nMaxCount) {
  Os().Record({"GetWindowTextA", {hWnd, nMaxCount}});
  scripted::Window* window = Os().FindWindow(hWnd);
  if (window == nullptr || nMaxCount <= 0) {
    return 0;
  }
  // titleAtCopy models a title that changed between the length query and the copy.
  const std::string& title = window->titleAtCopy ? *window->titleAtCopy : window->title;
  // Example: the title "Notepad" with nMaxCount 5 copies "Note" and its NUL and returns 4.
  const auto copied = std::min(title.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::memcpy(lpString, title.data(), copied);
  lpString[copied] = '\0';
  return static_cast<int>(copied);
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  Os().Record({"GetWindowThreadProcessId", {hWnd}});
  const scripted::Window* window = Os().FindWindow(hWnd);
  // On failure *lpdwProcessId is left unchanged and 0 is returned.
  if (window == nullptr) {
    constexpr DWORD kErrorInvalidWindowHandle = 1400;
    Os().lastError = kErrorInvalidWindowHandle;
    return 0;
  }
  *lpdwProcessId = window->processId;
  // The thread ID reported is the process ID plus one.
  return window->processId + 1;
}

WindowOwner WindowOwnerOf(HWND hWnd) {
  Os().Record({"WindowOwnerOf", {hWnd}});
  const scripted::Window* window = Os().FindWindow(hWnd);
  // A known owner, or a window that does not exist, gives the ID with NotSaid. Only a window with
  // processId 0 takes its reason from the flags, and ownerHidesItself is checked first.
  if (window == nullptr || window->processId != 0) {
    return {window != nullptr ? window->processId : 0, OwnerUnknownBecause::NotSaid};
  }
  return {0, window->ownerHidesItself     ? OwnerUnknownBecause::ItHidesItsProcessInformation
             : window->ownerOfAnotherUser ? OwnerUnknownBecause::ItBelongsToAnotherUser
                                          : OwnerUnknownBecause::NotSaid};
}

BOOL IsWindow(HWND hWnd) {
  Os().Record({"IsWindow", {hWnd}});
  return Os().FindWindow(hWnd) != nullptr ? 1 : 0;
}

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  Os().Record({"CreateToolhelp32Snapshot", {dwFlags, th32ProcessID}});
  // The snapshot copies the world at this moment, so later changes to processes, modules or
  // threads do not show in its walk. A failure hands out no handle, and an unknown kind fails
  // without setting lastError.
  scripted::System::Snapshot snapshot{.kind = dwFlags};
  switch (dwFlags) {
    case TH32CS_SNAPPROCESS:
      if (Os().processSnapshotFails) {
        Os().lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
      }
      snapshot.processes = Os().processes;
      break;
    case TH32CS_SNAPMODULE: {
      // As on Windows, process ID 0 stands for the caller.
      const scripted::Process* process =
          Os().FindProcess(th32ProcessID == 0 ? Os().ownProcessId : th32ProcessID);
      if (process == nullptr || process->moduleSnapshotFails) {
        Os().lastError =
            process == nullptr ? ERROR_INVALID_PARAMETER : process->moduleSnapshotError;
        return INVALID_HANDLE_VALUE;
      }
      snapshot.modules = process->modules;
      snapshot.moduleProcess = process->id;
      break;
    }
    case TH32CS_SNAPTHREAD:
      if (Os().threadSnapshotFails) {
        Os().lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
      }
      snapshot.threads = Os().threads;
      break;
    default:
      return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = Os().NewHandle();
  Os().snapshots[handle] = std::move(snapshot);
  return handle;
}

namespace {

// A handle of another kind gives null, so a process snapshot passed to Module32First fails.
scripted::System::Snapshot* SnapshotOf(HANDLE handle, DWORD kind) {
  auto found = Os().snapshots.find(handle);
  return found == Os().snapshots.end() || found->second.kind != kind ? nullptr : &found->second;
}

// A wrong dwSize fails without moving the cursor. Past the end the call returns 0, and every later
// Next call does the same until a First call resets the cursor.
BOOL NextProcess(HANDLE hSnapshot, PROCESSENTRY32* entry, bool first) {
  scripted::System::Snapshot* snapshot = SnapshotOf(hSnapshot, TH32CS_SNAPPROCESS);
  if (snapshot == nullptr || entry->dwSize != sizeof(PROCESSENTRY32)) {
    return 0;
  }
  if (first) {
    snapshot->next = 0;
  }
  if (snapshot->next >= snapshot->processes.size()) {
    return 0;
  }
  const scripted::Process& process = snapshot->processes[snapshot->next++];
  entry->th32ProcessID = process.id;
  entry->th32ModuleID = process.moduleId;
  // The executable name is the first module's name, or "[System Process]" for a process with no
  // modules; CopyField cuts it to fit szExeFile.
  const std::string exeFile =
      process.modules.empty() ? std::string("[System Process]") : process.modules.front().name;
  scripted::CopyField(entry->szExeFile, exeFile);
  return 1;
}

BOOL NextModule(HANDLE hSnapshot, MODULEENTRY32* entry, bool first) {
  scripted::System::Snapshot* snapshot = SnapshotOf(hSnapshot, TH32CS_SNAPMODULE);
  if (snapshot == nullptr || entry->dwSize != sizeof(MODULEENTRY32)) {
    return 0;
  }
  if (first) {
    snapshot->next = 0;
  }
  if (snapshot->next >= snapshot->modules.size()) {
    return 0;
  }
  const scripted::Module& module = snapshot->modules[snapshot->next++];
  entry->th32ModuleID = module.id;
  // Every module entry carries the process the snapshot was taken for, which for an argument of 0
  // is ownProcessId.
  entry->th32ProcessID = snapshot->moduleProcess;
  scripted::CopyField(entry->szModule, module.name);
  scripted::CopyField(entry->szExePath, module.path);
  return 1;
}

BOOL NextThread(HANDLE hSnapshot, THREADENTRY32* entry, bool first) {
  scripted::System::Snapshot* snapshot = SnapshotOf(hSnapshot, TH32CS_SNAPTHREAD);
  if (snapshot == nullptr || entry->dwSize != sizeof(THREADENTRY32)) {
    return 0;
  }
  if (first) {
    snapshot->next = 0;
  }
  if (snapshot->next >= snapshot->threads.size()) {
    return 0;
  }
  const scripted::Thread& thread = snapshot->threads[snapshot->next++];
  entry->th32ThreadID = thread.id;
  entry->th32OwnerProcessID = thread.owner;
  return 1;
}

}  // namespace

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  // dwSize is recorded before NextProcess checks it, so a test can see a wrongly sized entry.
  Os().Record({"Process32First", {hSnapshot, lppe->dwSize}});
  return NextProcess(hSnapshot, lppe, true);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  Os().Record({"Process32Next", {hSnapshot, lppe->dwSize}});
  return NextProcess(hSnapshot, lppe, false);
}

BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  Os().Record({"Module32First", {hSnapshot, lpme->dwSize}});
  return NextModule(hSnapshot, lpme, true);
}

BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  Os().Record({"Module32Next", {hSnapshot, lpme->dwSize}});
  return NextModule(hSnapshot, lpme, false);
}

BOOL Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte) {
  Os().Record({"Thread32First", {hSnapshot, lpte->dwSize}});
  return NextThread(hSnapshot, lpte, true);
}

BOOL Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte) {
  Os().Record({"Thread32Next", {hSnapshot, lpte->dwSize}});
  return NextThread(hSnapshot, lpte, false);
}

BOOL CloseHandle(HANDLE hObject) {
  Os().Record({"CloseHandle", {hObject}});
  // A handle can sit in at most one map because NewHandle never repeats. A handle found in none of
  // them, such as a double close or the -1 from GetCurrentProcess, goes to badCloses_ and the call
  // returns 0.
  if (Os().snapshots.erase(hObject) + Os().processHandles.erase(hObject) +
          Os().threadHandles.erase(hObject) ==
      0) {
    Os().badCloses_.push_back(hObject);
    return 0;
  }
  Os().closedHandles.push_back(hObject);
  return 1;
}

// Failures here set lastErrorText only, not lastError.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  Os().Record({"OpenProcess", {dwDesiredAccess, bInheritHandle, dwProcessId}});
  const scripted::Process* process = Os().FindProcess(dwProcessId);
  if (dwProcessId == 0 || process == nullptr) {
    Os().lastErrorText = "The parameter is incorrect.";
    return 0;
  }
  if (!process->canBeOpened) {
    Os().lastErrorText = Os().refusalText;
    return 0;
  }
  const HANDLE handle = Os().NewHandle();
  // The start time stored here is what later lets PinnedProcess tell this process from one that
  // reuses its ID.
  Os().processHandles[handle] = {dwProcessId, process->startTime, dwDesiredAccess};
  return handle;
}

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, char* lpExeName, DWORD* lpdwSize) {
  Os().Record({"QueryFullProcessImageNameA", {hProcess, dwFlags, *lpdwSize}});
  const auto opened = Os().processHandles.find(hProcess);
  const scripted::Process* process = Os().PinnedProcess(hProcess);
  // opened is read only after PinnedProcess has returned non-null, which requires the handle to be
  // in processHandles.
  if (process == nullptr || (opened->second.access & PROCESS_QUERY_LIMITED_INFORMATION) == 0 ||
      process->imagePath.empty()) {
    Os().lastError = ERROR_ACCESS_DENIED;
    return 0;
  }
  // The path needs room for its NUL. Example: a 10-character path with *lpdwSize 10 fails; with 11
  // it is copied and *lpdwSize becomes 10.
  if (process->imagePath.size() >= *lpdwSize) {
    Os().lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  process->imagePath.copy(lpExeName, process->imagePath.size());
  lpExeName[process->imagePath.size()] = '\0';
  *lpdwSize = static_cast<DWORD>(process->imagePath.size());
  return 1;
}

DWORD GetLastError() {
  Os().Record({"GetLastError", {}});
  return Os().lastError;
}

HANDLE GetCurrentProcess() {
  Os().Record({"GetCurrentProcess", {}});
  // The -1 handle stands for the program itself in IsWow64Process; it is never entered in the
  // handle maps.
  return -1;
}

BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
  Os().Record({"IsWow64Process", {hProcess}});
  if (hProcess == -1) {
    *Wow64Process = Os().programUnderWow64 ? 1 : 0;
    return 1;
  }
  const auto opened = Os().processHandles.find(hProcess);
  const scripted::Process* process = Os().PinnedProcess(hProcess);
  // Either query right is enough for this question.
  if (process == nullptr || (opened->second.access & (PROCESS_QUERY_INFORMATION |
                                                      PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    Os().lastError = ERROR_ACCESS_DENIED;
    return 0;
  }
  *Wow64Process = process->wow64 ? 1 : 0;
  return 1;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  Os().Record({"TerminateProcess", {hProcess, uExitCode}});
  const auto opened = Os().processHandles.find(hProcess);
  const scripted::Process* process = Os().PinnedProcess(hProcess);
  if (process == nullptr || !process->canBeTerminated ||
      (opened->second.access & PROCESS_TERMINATE) == 0) {
    Os().lastErrorText = Os().refusalText;
    return 0;
  }
  // The ID is copied first because EndProcess erases the record that process points to. The handle
  // stays in processHandles, and PinnedProcess then gives null for it.
  const DWORD processId = process->id;
  Os().EndProcess(processId);
  if (processId == Os().ownProcessId) {
    // EndProgram never returns, so terminating the program's own process never reaches the success
    // return.
    scripted::EndProgram();
  }
  return 1;
}

// As on Linux, the question fails once the pinned process has ended.
BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime) {
  Os().Record({"GetProcessTimes", {hProcess}});
  // The start time is split into low and high 32-bit halves; for example, 1000 gives low 1000 and
  // high 0. The other three times are zero.
  const scripted::Process* process = Os().PinnedProcess(hProcess);
  if (process == nullptr) {
    Os().lastErrorText = "The process has ended.";
    return 0;
  }
  *lpCreationTime = {static_cast<DWORD>(process->startTime),
                     static_cast<DWORD>(process->startTime >> 32)};
  *lpExitTime = *lpKernelTime = *lpUserTime = FILETIME{};
  return 1;
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  Os().Record({"GetSystemTimeAsFileTime", {}});
  // Post-increment: the first reading gives 1000 and the next 1001.
  const std::uint64_t now = Os().now++;
  *lpSystemTimeAsFileTime = {static_cast<DWORD>(now), static_cast<DWORD>(now >> 32)};
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HANDLE hrgnUpdate, UINT flags) {
  // Whether a rectangle was given is recorded as 0 or 1, followed by its four coordinates when it
  // was.
  Call call{"RedrawWindow", {hWnd, lprcUpdate != nullptr, hrgnUpdate, flags}};
  if (lprcUpdate != nullptr) {
    call.args.insert(call.args.end(),
                     {lprcUpdate->left, lprcUpdate->top, lprcUpdate->right, lprcUpdate->bottom});
  }
  Os().Record(call);
  return 1;
}

// The thread as the world holds it now, which may be another process's than the snapshot said.
HANDLE OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId) {
  Os().Record({"OpenThread", {dwDesiredAccess, bInheritHandle, dwThreadId}});
  // Threads that cannot be opened are skipped as if they did not exist. The owner stored with the
  // handle is the one at open time, so later questions answer with that owner even after the world
  // changes.
  const auto found =
      std::find_if(Os().threads.begin(), Os().threads.end(), [&](const scripted::Thread& thread) {
        return thread.id == dwThreadId && thread.canBeOpened;
      });
  if (dwThreadId == 0 || found == Os().threads.end()) {
    Os().lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const HANDLE handle = Os().NewHandle();
  Os().threadHandles[handle] = {dwThreadId, found->owner};
  return handle;
}

// The Windows program's own choice between kernel32 and ntdll, with the scripted system standing
// in for both: XP has only ntdll's thread query, which is recorded.
DWORD GetProcessIdOfThread(HANDLE Thread) {
  Os().Record({"GetProcessIdOfThread", {Thread}});
  // Reads the handle map each time it runs, so a handle closed in the meantime gives no owner.
  const auto ownerOf = [Thread]() -> std::optional<DWORD> {
    const auto opened = Os().threadHandles.find(Thread);
    return opened == Os().threadHandles.end() ? std::nullopt
                                              : std::optional<DWORD>(opened->second.owner);
  };
  win32::ThreadProcessQueries queries;
  // With hasGetProcessIdOfThread off, processIdOfThread stays empty and only basicInformation is
  // offered to win32::ProcessIdOfThread.
  if (Os().hasGetProcessIdOfThread) {
    queries.processIdOfThread = [ownerOf] { return ownerOf().value_or(0); };
  }
  // Each use of the ntdll query is recorded separately from the GetProcessIdOfThread call. It
  // fails with the invalid-handle status for an unknown handle or when threadQueryOfNtdllFails is
  // set.
  queries.basicInformation = [Thread, ownerOf](win32::ThreadBasicInformation& information) {
    Os().Record({"NtQueryInformationThread",
                 {Thread, win32::kThreadBasicInformationClass, sizeof information}});
    constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008u);
    const std::optional<DWORD> owner = ownerOf();
    if (!owner.has_value() || Os().threadQueryOfNtdllFails) {
      return kStatusInvalidHandle;
    }
    information.uniqueProcess = reinterpret_cast<void*>(static_cast<std::uintptr_t>(*owner));
    information.uniqueThread =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(Os().threadHandles[Thread].threadId));
    return std::int32_t{0};
  };
  return win32::ProcessIdOfThread(queries);
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Both message parameters are recorded as signed 64-bit values; the post always succeeds.
  Os().Record(
      {"PostThreadMessageA",
       {idThread, Msg, static_cast<std::int64_t>(wParam), static_cast<std::int64_t>(lParam)}});
  return 1;
}

// The scripted walks read the scripted system only, which always answers.
std::string TakeWalkNotice() { return std::string(); }

DWORD GetTickCount() {
  Os().Record({"GetTickCount", {}});
  // The count includes a read that then throws, so tickReads shows how often the core asked.
  ++Os().tickReads;
  if (Os().tickReadings.empty()) {
    // Throws once the script is used up, so an extra read the test did not expect fails loudly
    // rather than making up a value.
    throw std::logic_error("the millisecond count was read more often than the test scripted");
  }
  const DWORD reading = Os().tickReadings.front();
  Os().tickReadings.pop_front();
  return reading;
}

// A fixed answer that is not recorded, unlike most calls here.
char PathSeparator() { return '\\'; }

BOOL ModuleSnapshotsDependOnWordSize() {
  Os().Record({"ModuleSnapshotsDependOnWordSize", {}});
  return Os().moduleSnapshotsDependOnWordSize ? 1 : 0;
}

}  // namespace os
