// The operating-system operations on Windows: the Win32 calls themselves, with the values the
// program passes handed through unchanged. Text comes from the wide calls and reaches the
// program as UTF-8.
//
// os.h comes before windows.h: windows.h defines macros named like some of os.h's constants
// (HWND_TOPMOST, WM_QUIT, INVALID_HANDLE_VALUE...), which would otherwise rewrite os.h itself.
// The constants are captured here, while their names are still their own; below windows.h the
// bare names are Windows' macros and types.
#include "platform/os.h"

namespace program_values {
constexpr auto kSwpNoSize = os::SWP_NOSIZE;
constexpr auto kSwpNoMove = os::SWP_NOMOVE;
constexpr auto kSwpNoRedraw = os::SWP_NOREDRAW;
constexpr auto kHwndTopmost = os::HWND_TOPMOST;
constexpr auto kHwndNoTopmost = os::HWND_NOTOPMOST;
constexpr auto kGwHwndFirst = os::GW_HWNDFIRST;
constexpr auto kGwHwndNext = os::GW_HWNDNEXT;
constexpr auto kEwxReboot = os::EWX_REBOOT;
constexpr auto kSnapProcess = os::TH32CS_SNAPPROCESS;
constexpr auto kSnapThread = os::TH32CS_SNAPTHREAD;
constexpr auto kSnapModule = os::TH32CS_SNAPMODULE;
constexpr auto kProcessTerminate = os::PROCESS_TERMINATE;
constexpr auto kProcessQueryInformation = os::PROCESS_QUERY_INFORMATION;
constexpr auto kThreadQueryInformation = os::THREAD_QUERY_INFORMATION;
constexpr auto kWmQuit = os::WM_QUIT;
constexpr auto kRdwInternalPaint = os::RDW_INTERNALPAINT;
constexpr auto kMaxPath = os::MAX_PATH;
constexpr auto kMaxModuleName = os::MAX_MODULE_NAME32;
constexpr auto kInvalidHandle = os::INVALID_HANDLE_VALUE;
constexpr auto kProcessQueryLimitedInformation = os::PROCESS_QUERY_LIMITED_INFORMATION;
constexpr auto kErrorAccessDenied = os::ERROR_ACCESS_DENIED;
constexpr auto kErrorInvalidParameter = os::ERROR_INVALID_PARAMETER;
constexpr auto kErrorInsufficientBuffer = os::ERROR_INSUFFICIENT_BUFFER;
constexpr auto kErrorPartialCopy = os::ERROR_PARTIAL_COPY;
constexpr auto kErrorNoAccess = os::ERROR_NOACCESS;
constexpr auto kLongestPath = os::UNICODE_STRING_MAX_CHARS;
}  // namespace program_values

// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/thread_process.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_handles.h"

namespace {

// os.h writes the records from their published 32-bit field lists; the system hands them over
// in its own declarations. The version and thread records hold no text of other programs and
// pass straight through: where the program reads a field, both agree byte for byte. The process
// and module records come from the wide calls, so that a path in any script survives, and are
// copied field by field with their text converted to UTF-8.

static_assert(sizeof(os::OSVERSIONINFO) == sizeof(OSVERSIONINFOA));
static_assert(offsetof(os::OSVERSIONINFO, dwMajorVersion) ==
              offsetof(OSVERSIONINFOA, dwMajorVersion));
static_assert(offsetof(os::OSVERSIONINFO, dwMinorVersion) ==
              offsetof(OSVERSIONINFOA, dwMinorVersion));
static_assert(offsetof(os::OSVERSIONINFO, dwBuildNumber) ==
              offsetof(OSVERSIONINFOA, dwBuildNumber));

static_assert(sizeof(os::THREADENTRY32) == sizeof(THREADENTRY32));
static_assert(offsetof(os::THREADENTRY32, th32ThreadID) == offsetof(THREADENTRY32, th32ThreadID));
static_assert(offsetof(os::THREADENTRY32, th32OwnerProcessID) ==
              offsetof(THREADENTRY32, th32OwnerProcessID));

static_assert(sizeof(os::RECT) == sizeof(::RECT));
static_assert(sizeof(os::HANDLE) == sizeof(::HANDLE));

// The constants the core passes must mean to Windows what they mean to the core.
static_assert(program_values::kSwpNoSize == SWP_NOSIZE &&
              program_values::kSwpNoMove == SWP_NOMOVE &&
              program_values::kSwpNoRedraw == SWP_NOREDRAW);
// HWND_TOPMOST and HWND_NOTOPMOST are the handles -1 and -2.
static_assert(static_cast<std::int32_t>(program_values::kHwndTopmost) == -1 &&
              static_cast<std::int32_t>(program_values::kHwndNoTopmost) == -2);
static_assert(program_values::kGwHwndFirst == GW_HWNDFIRST &&
              program_values::kGwHwndNext == GW_HWNDNEXT);
static_assert(program_values::kEwxReboot == EWX_REBOOT);
static_assert(program_values::kSnapProcess == TH32CS_SNAPPROCESS &&
              program_values::kSnapThread == TH32CS_SNAPTHREAD &&
              program_values::kSnapModule == TH32CS_SNAPMODULE);
static_assert(program_values::kProcessTerminate == PROCESS_TERMINATE &&
              program_values::kProcessQueryInformation == PROCESS_QUERY_INFORMATION);
static_assert(sizeof(os::FILETIME) == sizeof(::FILETIME));
static_assert(offsetof(os::FILETIME, dwHighDateTime) == offsetof(::FILETIME, dwHighDateTime));
static_assert(program_values::kWmQuit == WM_QUIT);
static_assert(program_values::kRdwInternalPaint == RDW_INTERNALPAINT);
static_assert(program_values::kMaxPath == MAX_PATH &&
              program_values::kMaxModuleName == MAX_MODULE_NAME32);
static_assert(program_values::kInvalidHandle == -1);
// Vista's access right, written out: the headers for XP do not define it.
static_assert(program_values::kProcessQueryLimitedInformation == 0x1000);
static_assert(program_values::kErrorAccessDenied == ERROR_ACCESS_DENIED &&
              program_values::kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
              program_values::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER &&
              program_values::kErrorPartialCopy == ERROR_PARTIAL_COPY &&
              program_values::kErrorNoAccess == ERROR_NOACCESS);
static_assert(program_values::kLongestPath == UNICODE_STRING_MAX_CHARS);

// Window handles of the 32-bit system are 32-bit values; the sign extension keeps the two
// special insert-after values (-1, -2) what they are.
::HWND ToWindow(os::HWND window) {
  return reinterpret_cast<::HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(window)));
}

os::HWND FromWindow(::HWND window) {
  return static_cast<os::HWND>(reinterpret_cast<std::uintptr_t>(window));
}

::HANDLE ToHandle(os::HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }

os::HANDLE FromHandle(::HANDLE handle) { return reinterpret_cast<os::HANDLE>(handle); }

template <typename SystemRecord, typename Record>
SystemRecord* AsSystemRecord(Record* record) {
  static_assert(sizeof(SystemRecord) == sizeof(Record));
  return reinterpret_cast<SystemRecord*>(record);
}

// A wide field of the system's record into the program's field, as UTF-8 cut at a character
// boundary where it does not fit. A field without a NUL is read over its whole width.
template <std::size_t FromWidth, std::size_t ToWidth>
void CopyText(const wchar_t (&from)[FromWidth], char (&to)[ToWidth]) {
  std::size_t length = 0;
  while (length < FromWidth && from[length] != L'\0') {
    ++length;
  }
  win32::CopyUtf8ToField(win32::Utf8FromUtf16(std::wstring_view(from, length)), to, ToWidth);
}

void CopyToProgram(const ::PROCESSENTRY32W& from, os::PROCESSENTRY32& to) {
  to.cntUsage = from.cntUsage;
  to.th32ProcessID = from.th32ProcessID;
  to.th32DefaultHeapID = static_cast<std::uint32_t>(from.th32DefaultHeapID);
  to.th32ModuleID = from.th32ModuleID;
  to.cntThreads = from.cntThreads;
  to.th32ParentProcessID = from.th32ParentProcessID;
  to.pcPriClassBase = from.pcPriClassBase;
  to.dwFlags = from.dwFlags;
  CopyText(from.szExeFile, to.szExeFile);
}

// The whole path of a module whose path fills the wide record's field: the record holds
// MAX_PATH - 1 units at most, while the system runs programs from paths of up to 32767
// (\\?\ paths). Empty where the process cannot be read.
std::wstring WholeModulePath(const ::MODULEENTRY32W& module) {
  const win32::UniqueKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, module.th32ProcessID));
  if (!process) {
    return {};
  }
  std::wstring path(program_values::kLongestPath + 1, L'\0');
  const ::DWORD length = ::GetModuleFileNameExW(process.get(), module.hModule, path.data(),
                                                static_cast<::DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  return path;
}

template <std::size_t Width>
bool FillsField(const wchar_t (&field)[Width]) {
  std::size_t length = 0;
  while (length < Width && field[length] != L'\0') {
    ++length;
  }
  return length >= Width - 1;
}

void CopyToProgram(const ::MODULEENTRY32W& from, os::MODULEENTRY32& to) {
  to.th32ModuleID = from.th32ModuleID;
  to.th32ProcessID = from.th32ProcessID;
  to.GlblcntUsage = from.GlblcntUsage;
  to.ProccntUsage = from.ProccntUsage;
  to.modBaseAddr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(from.modBaseAddr));
  to.modBaseSize = from.modBaseSize;
  to.hModule = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(from.hModule));
  CopyText(from.szModule, to.szModule);
  const std::wstring whole = FillsField(from.szExePath) ? WholeModulePath(from) : std::wstring();
  if (whole.size() >= MAX_PATH - 1) {
    win32::CopyUtf8ToField(win32::Utf8FromUtf16(whole), to.szExePath, sizeof to.szExePath);
  } else {
    CopyText(from.szExePath, to.szExePath);
  }
}

// One step of a tool-help walk with the program's record. The size field tells the system which
// record it is given: the program's size stands for the system's own wide record.
template <typename SystemRecord, typename Record, typename Step>
os::BOOL WalkStep(Record* record, Step step) {
  SystemRecord system{};
  system.dwSize = record->dwSize == sizeof(Record) ? sizeof(SystemRecord) : record->dwSize;
  const os::BOOL more = step(&system);
  if (more != 0) {
    CopyToProgram(system, *record);
  }
  return more;
}

// A window's title as UTF-8, the way the core counts and copies it.
std::string WindowTitle(os::HWND window) {
  return win32::Utf8FromUtf16(win32::WindowTextW(ToWindow(window)));
}

// The core asks a title's length and copies the title right after; both are served from one
// reading, which halves the calls to the window server in a walk over every window. The
// reading serves only the one copy of the same window that follows it, and only while it is
// fresh; every length query reads afresh.
class TitleReading {
 public:
  const std::string& Take(os::HWND window) {
    title_ = WindowTitle(window);
    window_ = window;
    taken_ = ::GetTickCount();
    return title_;
  }

  // The reading of this window, used up; a fresh reading where there is none.
  std::string Use(os::HWND window) {
    constexpr ::DWORD kLifetimeMilliseconds = 100;
    const bool usable =
        window_ == window && window != 0 && ::GetTickCount() - taken_ < kLifetimeMilliseconds;
    window_ = 0;
    return usable ? std::move(title_) : WindowTitle(window);
  }

 private:
  os::HWND window_ = 0;
  std::string title_;
  ::DWORD taken_ = 0;
};

TitleReading last_title_reading;

// The walk over the top-level windows, served from the order the system gave when it started:
// asked for the window after one that has closed meanwhile, the system itself answers 0 and
// the rest of the list would be lost. Windows closed since the start are passed over.
class WindowWalk {
 public:
  os::HWND First() {
    order_.clear();
    ::EnumWindows(&WindowWalk::Collect, reinterpret_cast<::LPARAM>(&order_));
    return FirstExistingFrom(0);
  }

  os::HWND Next(os::HWND after) {
    const std::size_t position = PositionOf(ToWindow(after));
    if (position == order_.size()) {
      // Not a window of this walk: the system's own answer.
      return FromWindow(::GetWindow(ToWindow(after), GW_HWNDNEXT));
    }
    return FirstExistingFrom(position + 1);
  }

 private:
  static ::BOOL CALLBACK Collect(::HWND window, ::LPARAM order) {
    reinterpret_cast<std::vector<::HWND>*>(order)->push_back(window);
    return TRUE;
  }

  // Where the window stands in the order; the walk asks after the one it was given last, so
  // that place is looked at first.
  std::size_t PositionOf(::HWND window) const {
    if (last_ < order_.size() && order_[last_] == window) {
      return last_;
    }
    for (std::size_t index = 0; index < order_.size(); ++index) {
      if (order_[index] == window) {
        return index;
      }
    }
    return order_.size();
  }

  os::HWND FirstExistingFrom(std::size_t index) {
    for (; index < order_.size(); ++index) {
      if (::IsWindow(order_[index]) != FALSE) {
        last_ = index;
        return FromWindow(order_[index]);
      }
    }
    return 0;
  }

  std::vector<::HWND> order_;
  std::size_t last_ = 0;
};

WindowWalk window_walk;

}  // namespace

namespace os {

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  return ::SetWindowPos(ToWindow(hWnd), ToWindow(hWndInsertAfter), X, Y, cx, cy, uFlags);
}

BOOL GetVersionExA(OSVERSIONINFO* lpVersionInformation) {
  return ::GetVersionExA(AsSystemRecord<OSVERSIONINFOA>(lpVersionInformation));
}

namespace {

// NT-based Windows refuse a reboot unless the caller has enabled the shutdown privilege in
// its own token. Where the token cannot be opened or adjusted, the reboot request itself then
// fails and says why.
void EnableShutdownPrivilege() {
  ::HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) ==
      0) {
    return;
  }
  const win32::UniqueKernelHandle owned(token);
  ::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid) ==
      0) {
    return;
  }
  ::AdjustTokenPrivileges(owned.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

// The error of the last failed call among those LastErrorText explains, kept at once: later
// calls overwrite the thread's last error.
::DWORD last_failure = 0;

template <typename Result>
Result KeepFailure(Result result) {
  if (!result) {
    last_failure = ::GetLastError();
  }
  return result;
}

// Vista and later grant this lesser right where the full query right is refused (a process of
// another integrity level); it is enough to ask a process's times. XP does not know it.
constexpr ::DWORD kProcessQueryLimitedInformation = 0x1000;

std::string SystemMessage(::DWORD error) {
  wchar_t buffer[512] = {};
  ::DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer, static_cast<::DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
    --length;
  }
  if (length == 0) {
    return "Error " + std::to_string(error) + ".";
  }
  return win32::Utf8FromUtf16(std::wstring_view(buffer, length));
}

}  // namespace

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  EnableShutdownPrivilege();
  return KeepFailure(::ExitWindowsEx(uFlags, dwReason));
}

std::string LastErrorText() { return SystemMessage(last_failure); }

// The top-level windows share one level: the first of the form's level is the first of the
// order EnumWindows gives.
HWND GetWindow(HWND hWnd, UINT uCmd) {
  switch (uCmd) {
    case GW_HWNDFIRST:
      return window_walk.First();
    case GW_HWNDNEXT:
      return window_walk.Next(hWnd);
    default:
      return FromWindow(::GetWindow(ToWindow(hWnd), uCmd));
  }
}

// The length in bytes of the title's UTF-8 form: what GetWindowTextA then copies.
int GetWindowTextLengthA(HWND hWnd) {
  return static_cast<int>(last_title_reading.Take(hWnd).size());
}

int GetWindowTextA(HWND hWnd, char* lpString, int nMaxCount) {
  if (lpString == nullptr || nMaxCount <= 0) {
    return 0;
  }
  return static_cast<int>(win32::CopyUtf8ToField(last_title_reading.Use(hWnd), lpString,
                                                 static_cast<std::size_t>(nMaxCount)));
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  ::DWORD processId = 0;
  // Windows names the owner of every window that exists; the error it leaves is cleared first,
  // so that an unknown owner never reads as the access denied of an earlier call.
  ::SetLastError(ERROR_SUCCESS);
  const ::DWORD threadId = ::GetWindowThreadProcessId(ToWindow(hWnd), &processId);
  if (lpdwProcessId != nullptr) {
    *lpdwProcessId = processId;
  }
  return threadId;
}

// Windows names the owner of every window that exists, whoever runs it.
WindowOwner WindowOwnerOf(HWND hWnd) {
  WindowOwner owner;
  GetWindowThreadProcessId(hWnd, &owner.processId);
  return owner;
}

BOOL IsWindow(HWND hWnd) { return ::IsWindow(ToWindow(hWnd)); }

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  return FromHandle(::CreateToolhelp32Snapshot(dwFlags, th32ProcessID));
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return WalkStep<::PROCESSENTRY32W>(lppe, [hSnapshot](::PROCESSENTRY32W* record) {
    return ::Process32FirstW(ToHandle(hSnapshot), record);
  });
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return WalkStep<::PROCESSENTRY32W>(lppe, [hSnapshot](::PROCESSENTRY32W* record) {
    return ::Process32NextW(ToHandle(hSnapshot), record);
  });
}

BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  return WalkStep<::MODULEENTRY32W>(lpme, [hSnapshot](::MODULEENTRY32W* record) {
    return ::Module32FirstW(ToHandle(hSnapshot), record);
  });
}

BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme) {
  return WalkStep<::MODULEENTRY32W>(lpme, [hSnapshot](::MODULEENTRY32W* record) {
    return ::Module32NextW(ToHandle(hSnapshot), record);
  });
}

BOOL Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte) {
  return ::Thread32First(ToHandle(hSnapshot), AsSystemRecord<::THREADENTRY32>(lpte));
}

BOOL Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte) {
  return ::Thread32Next(ToHandle(hSnapshot), AsSystemRecord<::THREADENTRY32>(lpte));
}

BOOL CloseHandle(HANDLE hObject) { return ::CloseHandle(ToHandle(hObject)); }

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  ::HANDLE process = ::OpenProcess(dwDesiredAccess, bInheritHandle, dwProcessId);
  if (process == nullptr) {
    last_failure = ::GetLastError();
    if (last_failure == ERROR_ACCESS_DENIED && (dwDesiredAccess & PROCESS_QUERY_INFORMATION) != 0) {
      process = ::OpenProcess((dwDesiredAccess & ~static_cast<::DWORD>(PROCESS_QUERY_INFORMATION)) |
                                  kProcessQueryLimitedInformation,
                              bInheritHandle, dwProcessId);
    }
  }
  return FromHandle(process);
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  return KeepFailure(::TerminateProcess(ToHandle(hProcess), uExitCode));
}

BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime) {
  ::FILETIME created{};
  ::FILETIME exited{};
  ::FILETIME kernel{};
  ::FILETIME user{};
  const BOOL result =
      KeepFailure(::GetProcessTimes(ToHandle(hProcess), &created, &exited, &kernel, &user));
  if (result != 0) {
    const auto copy = [](const ::FILETIME& from, os::FILETIME* to) {
      if (to != nullptr) {
        *to = {from.dwLowDateTime, from.dwHighDateTime};
      }
    };
    copy(created, lpCreationTime);
    copy(exited, lpExitTime);
    copy(kernel, lpKernelTime);
    copy(user, lpUserTime);
  }
  return result;
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  ::FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  *lpSystemTimeAsFileTime = {now.dwLowDateTime, now.dwHighDateTime};
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HANDLE hrgnUpdate, UINT flags) {
  return ::RedrawWindow(ToWindow(hWnd), reinterpret_cast<const ::RECT*>(lprcUpdate),
                        reinterpret_cast<::HRGN>(hrgnUpdate), flags);
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return ::PostThreadMessageA(idThread, Msg, wParam, lParam);
}

// Where the full query right is refused (a thread of a protected process), Vista and later
// still give the limited one, which is enough to tell the thread's process; XP refuses it.
HANDLE OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId) {
  ::HANDLE thread = ::OpenThread(dwDesiredAccess, bInheritHandle, dwThreadId);
  if (thread == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED &&
      (dwDesiredAccess & program_values::kThreadQueryInformation) != 0) {
    constexpr ::DWORD kThreadQueryLimitedInformation = 0x0800;
    thread = ::OpenThread(
        (dwDesiredAccess & ~static_cast<::DWORD>(program_values::kThreadQueryInformation)) |
            kThreadQueryLimitedInformation,
        bInheritHandle, dwThreadId);
  }
  return FromHandle(thread);
}

namespace {

using GetProcessIdOfThreadFunction = ::DWORD(WINAPI*)(::HANDLE);

// A function of a DLL that every process has loaded (kernel32, ntdll), looked up when first
// needed so that the program still loads on a Windows without it; nullptr there.
template <typename Function>
Function FunctionOfLoadedDll(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(dll), name)));
}

// Windows Server 2003 and Vista and later have GetProcessIdOfThread; it is looked up when first
// needed, so that the program still loads on XP.
GetProcessIdOfThreadFunction GetProcessIdOfThreadOfTheSystem() {
  static const auto function =
      FunctionOfLoadedDll<GetProcessIdOfThreadFunction>(L"kernel32.dll", "GetProcessIdOfThread");
  return function;
}

using NtQueryInformationThreadFunction = ::LONG(NTAPI*)(::HANDLE, ::ULONG, ::PVOID, ::ULONG,
                                                        ::PULONG);

// XP has no GetProcessIdOfThread; its ntdll answers the same question. ntdll is in every
// process, so it is looked up, not loaded.
NtQueryInformationThreadFunction NtQueryInformationThreadOfTheSystem() {
  static const auto function = FunctionOfLoadedDll<NtQueryInformationThreadFunction>(
      L"ntdll.dll", "NtQueryInformationThread");
  return function;
}

}  // namespace

DWORD GetProcessIdOfThread(HANDLE Thread) {
  const ::HANDLE thread = ToHandle(Thread);
  win32::ThreadProcessQueries queries;
  if (const GetProcessIdOfThreadFunction query = GetProcessIdOfThreadOfTheSystem()) {
    queries.processIdOfThread = [query, thread] {
      return static_cast<std::uint32_t>(query(thread));
    };
  }
  if (const NtQueryInformationThreadFunction query = NtQueryInformationThreadOfTheSystem()) {
    queries.basicInformation = [query, thread](win32::ThreadBasicInformation& information) {
      return static_cast<std::int32_t>(query(thread, win32::kThreadBasicInformationClass,
                                             &information, sizeof information, nullptr));
    };
  }
  return win32::ProcessIdOfThread(queries);
}

namespace {

using QueryFullProcessImageNameWFunction = ::BOOL(WINAPI*)(::HANDLE, ::DWORD, ::LPWSTR, ::PDWORD);

// Vista and later: looked up when first needed, so that the program still loads on XP.
QueryFullProcessImageNameWFunction QueryFullProcessImageNameWOfTheSystem() {
  static const auto function = FunctionOfLoadedDll<QueryFullProcessImageNameWFunction>(
      L"kernel32.dll", "QueryFullProcessImageNameW");
  return function;
}

}  // namespace

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, char* lpExeName, DWORD* lpdwSize) {
  const QueryFullProcessImageNameWFunction query = QueryFullProcessImageNameWOfTheSystem();
  if (query == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  std::wstring path(program_values::kLongestPath + 1, L'\0');
  ::DWORD length = static_cast<::DWORD>(path.size());
  if (query(ToHandle(hProcess), dwFlags, path.data(), &length) == 0) {
    return 0;
  }
  path.resize(length);
  const std::string converted = win32::Utf8FromUtf16(path);
  if (lpExeName == nullptr || lpdwSize == nullptr || converted.size() >= *lpdwSize) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  converted.copy(lpExeName, converted.size());
  lpExeName[converted.size()] = '\0';
  *lpdwSize = static_cast<DWORD>(converted.size());
  return 1;
}

DWORD GetLastError() { return ::GetLastError(); }

HANDLE GetCurrentProcess() { return FromHandle(::GetCurrentProcess()); }

BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
  ::BOOL underWow64 = FALSE;
  if (::IsWow64Process(ToHandle(hProcess), &underWow64) == 0) {
    return 0;
  }
  *Wow64Process = underWow64 != FALSE ? 1 : 0;
  return 1;
}

DWORD GetTickCount() { return ::GetTickCount(); }

// The walks here ask the system only, which always answers.
std::string TakeWalkNotice() { return std::string(); }

char PathSeparator() { return '\\'; }

BOOL ModuleSnapshotsDependOnWordSize() { return 1; }

}  // namespace os
