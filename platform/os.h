// The operating-system operations the program makes, in the shape of the Windows calls they
// stand for. Each build links exactly one provider of these functions: the Win32 calls
// themselves, their Linux counterparts, or the scripted system of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;

// A top-level window's handle. Windows hands out 32-bit values, and the task list keys its
// entries by exactly these 32 bits.
using HWND = std::uint32_t;

// A kernel handle: a snapshot or an opened process.
using HANDLE = std::intptr_t;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOREDRAW = 0x0008;

inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDNEXT = 2;

inline constexpr UINT EWX_REBOOT = 0x0002;
// The reserved second argument of the reboot request, as the program has always passed it:
// seven F digits, not all ones.
inline constexpr DWORD EWX_RESERVED_ARGUMENT = 0x0FFFFFFF;

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x0002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x0004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x0008;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;

inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// The errors the program tells apart after a failed call.
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
// What a 32-bit program is answered when it asks for the module snapshot of a 64-bit process:
// Windows says ERROR_PARTIAL_COPY, Wine ERROR_NOACCESS.
inline constexpr DWORD ERROR_PARTIAL_COPY = 299;
inline constexpr DWORD ERROR_NOACCESS = 998;

inline constexpr std::size_t MAX_PATH = 260;
inline constexpr std::size_t MAX_MODULE_NAME32 = 255;
// The longest path Windows gives, a \\?\ path, in UTF-16 units without its NUL.
inline constexpr std::size_t UNICODE_STRING_MAX_CHARS = 32767;

// A UTF-16 unit takes at most three bytes of UTF-8 (a pair of surrogates takes four).
inline constexpr std::size_t kUtf8BytesPerUtf16Unit = 3;
constexpr std::size_t Utf8FieldWidth(std::size_t utf16Units) {
  return utf16Units * kUtf8BytesPerUtf16Unit + 1;
}

// The records below follow the published 32-bit ANSI layouts. Pointer-sized fields of the
// 32-bit system are written as 32-bit integers so that the layout is the same on every build.
// Their char fields hold UTF-8 on every build, and are wide enough for the longest text each
// system gives, with its NUL, never cut: a path of Windows' longest, 32767 UTF-16 units, in
// three bytes a unit, and Linux paths up to the same width (a longer one is not handed over).
// So the records are wider than the ANSI ones, and the size field that tells them apart is
// sizeof the record here. The version record holds no path and keeps its ANSI layout.
struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFO) == 148);

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  std::uint32_t th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  // The executable's file name: on Windows up to MAX_PATH - 1 UTF-16 units, rounded up to keep
  // the record a whole number of DWORDs.
  char szExeFile[Utf8FieldWidth(MAX_PATH - 1) + 2];
};
static_assert(sizeof(PROCESSENTRY32) == 816);

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  std::uint32_t modBaseAddr;
  DWORD modBaseSize;
  std::uint32_t hModule;
  char szModule[Utf8FieldWidth(MAX_MODULE_NAME32)];
  char szExePath[Utf8FieldWidth(UNICODE_STRING_MAX_CHARS)];
};
static_assert(sizeof(MODULEENTRY32) == 99100);

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};
static_assert(sizeof(THREADENTRY32) == 28);

// A moment as a count of 100-nanosecond intervals, in two halves. On Windows it is the system's
// own time; on Linux the time since the system started. The program only compares two of them
// from the same system.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL GetVersionExA(OSVERSIONINFO* lpVersionInformation);
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);
// The system's reason, in words (UTF-8), why the last of ExitWindowsEx, OpenProcess,
// GetProcessTimes and TerminateProcess to fail failed.
std::string LastErrorText();

HWND GetWindow(HWND hWnd, UINT uCmd);
int GetWindowTextLengthA(HWND hWnd);
int GetWindowTextA(HWND hWnd, char* lpString, int nMaxCount);
// Returns the thread that created the window and writes the owning process into
// *lpdwProcessId (0 where the owner is unknown).
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
// Why the owner of a window is unknown, where the system can say.
enum class OwnerUnknownBecause {
  NotSaid,
  // The program does not let others read its process information (on Linux, one that made
  // itself undumpable).
  ItHidesItsProcessInformation,
  // The program runs as another user, whose process information is not this user's to read.
  ItBelongsToAnotherUser,
};
struct WindowOwner {
  DWORD processId = 0;  // 0 where the owner is unknown
  OwnerUnknownBecause unknownBecause = OwnerUnknownBecause::NotSaid;
};
// The process that owns the window now, as GetWindowThreadProcessId names it, and where that is
// unknown, why, when the system can tell.
WindowOwner WindowOwnerOf(HWND hWnd);
// Non-zero while a window with that handle exists.
BOOL IsWindow(HWND hWnd);

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme);
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme);
BOOL Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte);
BOOL Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte);
BOOL CloseHandle(HANDLE hObject);

// Returns 0 when the process cannot be opened. PROCESS_TERMINATE or
// PROCESS_QUERY_LIMITED_INFORMATION (Vista and later; refused on older Windows).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The full path of the file the process runs, in UTF-8 with its NUL, into a buffer of
// *lpdwSize bytes; *lpdwSize then holds the bytes before the NUL. dwFlags 0 asks for the
// system's usual form of a path. The handle needs PROCESS_QUERY_LIMITED_INFORMATION. Fails
// (0), writing nothing, where the path does not fit (ERROR_INSUFFICIENT_BUFFER), the process
// has no file (the System process) or cannot be asked, and on Windows before Vista.
BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, char* lpExeName, DWORD* lpdwSize);
// The error the calling thread's last failed operation set.
DWORD GetLastError();
// A handle that stands for the calling process in the calls that take a process handle, -1 as
// on Windows. It needs no closing (ScopedHandle never closes -1).
HANDLE GetCurrentProcess();
// Writes into *Wow64Process whether the process runs as a 32-bit program on 64-bit Windows
// (XP SP2 and later). The handle needs PROCESS_QUERY_INFORMATION or, from Vista on,
// PROCESS_QUERY_LIMITED_INFORMATION. Fails (0) where the process cannot be asked.
BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process);
// Whether this system can refuse a module snapshot for a process's word size alone: true on
// Windows, where 64-bit Windows runs programs of both sizes and refuses the 32-bit program the
// modules of a 64-bit process; false on Linux, where the module snapshot reads a process of any
// word size. Where it is false, no process needs opening to ask its word size.
BOOL ModuleSnapshotsDependOnWordSize();
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// The moment the opened process started, in *lpCreationTime; the other three are not filled
// on every system. Fails where the process cannot be asked, and on Linux once it has ended.
BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime);
// Now, on the time line of GetProcessTimes' creation time.
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);

// hWnd 0 addresses the desktop; hrgnUpdate 0 is no region.
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HANDLE hrgnUpdate, UINT flags);

// Opens a thread a thread snapshot listed; 0 where it cannot be opened. While the handle is
// open the thread's ID stays its own: it is not handed to a thread started meanwhile. On Linux
// only a thread of a process this program holds open (OpenProcess) can be opened, under the
// process the latest thread snapshot listed it for, and its handle goes through that opened
// process.
HANDLE OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);
// The process the opened thread belongs to (THREAD_QUERY_INFORMATION); 0 where it cannot be
// told, and on Linux once the thread or its process has ended.
DWORD GetProcessIdOfThread(HANDLE Thread);
// Posts to a thread by its ID. WM_QUIT only, on Linux, and only to a thread this program holds
// open (OpenThread): there it asks the thread's whole process to end (SIGTERM through the
// opened process's pidfd, never by number), once for each opened process however many of its
// threads are posted.
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, std::uintptr_t wParam, std::intptr_t lParam);

// What the latest list walk could not read because another program did not answer in time,
// in a few words for the status line (UTF-8), such as "GNOME Shell did not answer: no windows
// listed"; empty where everything answered. Reading it takes it: the next call gives what a
// later walk left. Windows has nothing to say here.
std::string TakeWalkNotice();

// Milliseconds since the system started, on a clock that neither goes back nor jumps with the
// time of day (summer time, a clock set by hand or by NTP): what waits are measured on. The
// count wraps to 0 after 2^32 ms (49.7 days); a difference taken in DWORD arithmetic is right
// across the wrap.
DWORD GetTickCount();

// The character that separates folders in the module paths this system reports: the backslash
// on Windows, the slash on Linux.
char PathSeparator();

// Owns a snapshot, process or thread handle and closes it on every way out of the scope that took
// it. The null handle (a failed OpenProcess or OpenThread) and INVALID_HANDLE_VALUE (a failed
// snapshot) are never closed.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) noexcept : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != 0 && handle_ != INVALID_HANDLE_VALUE; }

  void Close() noexcept {
    if (valid()) {
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace os
