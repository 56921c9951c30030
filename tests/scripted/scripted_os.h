// A scripted operating system: each test sets up its windows, processes, modules, threads and
// failures, drives the core, and reads back every call the core made with its arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os.h"

namespace scripted {

// Writes text and its NUL into a record's character field and, as the system does, leaves the
// rest of the field as it was.
template <std::size_t Width>
void CopyField(char (&field)[Width], const std::string& text) {
  const std::size_t length = text.size() < Width - 1 ? text.size() : Width - 1;
  text.copy(field, length);
  field[length] = '\0';
}

struct Window {
  enum class Vanish {
    Never,
    BeforeTitle,      // gone by the time its title is asked for
    BeforeSuccessor,  // title read, then gone when the window after it is asked for
  };
  os::HWND handle = 0;
  std::string title;
  os::DWORD processId = 0;
  std::optional<int> reportedLength;       // what the length query answers instead of the true one
  std::optional<std::string> titleAtCopy;  // the title has changed to this after the length query
  Vanish vanish = Vanish::Never;
  bool gone = false;
  // With processId 0: the owner is unknown because its program does not let others read its
  // process information.
  bool ownerHidesItself = false;
  // With processId 0: the owner is unknown because its program runs as another user.
  bool ownerOfAnotherUser = false;
};

struct Module {
  os::DWORD id = 0;
  std::string name;
  std::string path;
};

struct Process {
  os::DWORD id = 0;
  os::DWORD moduleId = 0;
  std::vector<Module> modules;  // in the module snapshot's order
  bool moduleSnapshotFails = false;
  // The error a failed module snapshot sets: for a 64-bit process seen by the 32-bit program
  // ERROR_PARTIAL_COPY on Windows and ERROR_NOACCESS under Wine, ERROR_ACCESS_DENIED for one
  // it may not inspect.
  os::DWORD moduleSnapshotError = os::ERROR_ACCESS_DENIED;
  // A 32-bit process on 64-bit Windows, as IsWow64Process answers for it.
  bool wow64 = false;
  // The path the system names for the file the process runs; empty where it names none.
  std::string imagePath;
  bool canBeOpened = true;
  bool canBeTerminated = true;
  // When it started, on the time line of System::now. A process that ends and whose ID goes to
  // a new one is modelled by a new record with the same ID and a later start.
  std::uint64_t startTime = 0;
};

struct Thread {
  os::DWORD id = 0;
  os::DWORD owner = 0;
  bool canBeOpened = true;
};

struct Call {
  std::string name;
  std::vector<std::int64_t> args;
  std::string text;  // a text argument, where the call has one

  bool operator==(const Call&) const = default;
};

// How a failed check shows a call: its name, its arguments and its text.
inline void PrintTo(const Call& call, std::ostream* out) {
  *out << call.name << "(";
  for (std::size_t index = 0; index < call.args.size(); ++index) {
    *out << (index == 0 ? "" : ", ") << call.args[index];
  }
  *out << (call.text.empty() ? "" : ", \"" + call.text + "\"") << ")";
}

class System {
 public:
  // The world: windows top of the Z order first, processes and threads in snapshot order.
  std::vector<Window> windows;
  std::vector<Process> processes;
  std::vector<Thread> threads;

  bool processSnapshotFails = false;
  bool threadSnapshotFails = false;
  os::DWORD ownProcessId = 0;  // terminating it ends the program, as it would for real
  // The program runs as a 32-bit process on 64-bit Windows (IsWow64Process of its own).
  bool programUnderWow64 = false;
  // Windows Server 2003, Vista and later: kernel32 tells a thread's process. XP has only
  // ntdll's thread query, which may fail too.
  bool hasGetProcessIdOfThread = true;
  bool threadQueryOfNtdllFails = false;
  // Windows can refuse a module snapshot for a process's word size; Linux cannot.
  bool moduleSnapshotsDependOnWordSize = true;
  bool versionQueryFills = true;
  os::DWORD majorVersion = 5, minorVersion = 1, buildNumber = 2600;
  // What the millisecond count reads, one reading per call, in order.
  std::deque<os::DWORD> tickReadings;
  int tickReads = 0;
  bool rebootRefused = false;  // ExitWindowsEx fails, with lastErrorText as the reason
  std::string lastErrorText;
  // What OpenProcess and TerminateProcess give as their reason when a process refuses them.
  std::string refusalText = "Access is denied.";
  // Now, for GetSystemTimeAsFileTime; it moves on by one with every reading.
  std::uint64_t now = 1000;

  // Runs after every recorded call; lets a test change the world at an exact moment.
  std::function<void(const Call&)> afterCall;

  std::vector<Call> calls;

  std::vector<Call> CallsNamed(const std::string& name) const;
  bool IsRunning(os::DWORD processId) const;

  // Snapshot, process and thread handles handed out and not closed, and closes of handles that were
  // never handed out or were closed already.
  std::vector<os::HANDLE> OpenHandles() const;
  std::vector<os::HANDLE> BadCloses() const { return badCloses_; }

  // Implementation side, used by the os:: functions of the scripted provider.
  void Record(Call call);
  Window* FindWindow(os::HWND handle);
  Process* FindProcess(os::DWORD id);
  // The process an opened handle pinned: still the same one (same ID and start), or null.
  Process* PinnedProcess(os::HANDLE handle);
  void EndProcess(os::DWORD id);

  struct Snapshot {
    os::DWORD kind = 0;
    std::vector<Process> processes;
    std::vector<Module> modules;
    os::DWORD moduleProcess = 0;
    std::vector<Thread> threads;
    std::size_t next = 0;
  };
  struct OpenProcessHandle {
    os::DWORD processId = 0;
    std::uint64_t startTime = 0;
    os::DWORD access = 0;
  };
  // An opened thread keeps its ID and the process it belonged to when it was opened.
  struct OpenThreadHandle {
    os::DWORD threadId = 0;
    os::DWORD owner = 0;
  };
  os::DWORD lastError = 0;
  std::vector<os::HWND> walkOrder;  // the window walk's order, taken at its first window
  os::HANDLE NewHandle();
  std::map<os::HANDLE, Snapshot> snapshots;
  std::map<os::HANDLE, OpenProcessHandle> processHandles;
  std::map<os::HANDLE, OpenThreadHandle> threadHandles;
  std::vector<os::HANDLE> closedHandles;
  std::vector<os::HANDLE> badCloses_;

 private:
  os::HANDLE nextHandle_ = 0x100;
};

// The one scripted system of the running test, made anew by Reset.
System& Os();
void ResetOs();

}  // namespace scripted
