// Drives Windows programs from outside, as a user and the system would see them: processes that
// the test starts itself, their top-level windows, the controls in them and their message
// boxes. Nothing here touches a process or window that the test did not start.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace driver {

// Waits until the condition holds, checking it often. False when it still does not hold after
// a long while: the program under test hangs or never does what was asked.
bool WaitUntil(const std::function<bool()>& condition);

// Text is UTF-8 in the tests, and UTF-16 where it meets the system.
std::wstring Wide(const std::string& text);

// The full Windows path of a file named by a path of the test's command line.
std::string FullPath(const std::string& path);
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);
// Lower-cased as the system lower-cases text: every script, not byte by byte.
std::string LowerCase(const std::string& text);

// A top-level window's title, read as the system keeps it.
std::string WindowText(HWND window);
// A control's text, asked of the control itself: the system keeps no copy of what a control of
// another process shows.
std::string ControlText(HWND control);
std::string ClassName(HWND window);

// A process the test started; the test's own handle on it outlives it. Ends it at the close of
// the test if it still runs.
class StartedProcess {
 public:
  StartedProcess(const std::string& program, const std::string& arguments);
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  DWORD Id() const { return info_.dwProcessId; }
  bool Running() const;
  // True once the process has ended; its exit status is then in *status.
  bool WaitForEnd(DWORD* status = nullptr) const;
  // The visible top-level window of this process with exactly this title, or null.
  HWND WindowTitled(const std::string& title) const;

 private:
  PROCESS_INFORMATION info_{};
};

// The top-level windows that have a title, from the top of the Z order down, as the system
// reports them at this moment.
struct TitledWindow {
  std::string title;
  std::uint32_t handle;
  bool operator==(const TitledWindow&) const = default;
};
std::vector<TitledWindow> TitledTopLevelWindows();

// One entry of a list box in another process.
struct ListEntry {
  std::string text;
  std::int32_t data;
  bool operator==(const ListEntry&) const = default;
};

// A message box shown by a process the test started.
struct MessageBoxSeen {
  HWND window = nullptr;
  std::string title;
  std::string text;
};

// The running program's main window and its controls, found by what a user sees: class,
// caption and state.
class ProgramWindow {
 public:
  ProgramWindow(const StartedProcess& process, HWND window);

  HWND Window() const { return window_; }
  HWND List() const;
  HWND ButtonCaptioned(const std::string& caption) const;
  HWND LabelCaptioned(const std::string& caption) const;
  // The text of the first label whose text starts so, or empty.
  std::string LabelStartingWith(const std::string& start) const;
  HWND Picture() const;
  // The read-only detail boxes, from left to right.
  std::vector<HWND> DetailBoxes() const;
  // The status label: the one label hidden while nothing is going on, as when the window
  // first showed.
  HWND StatusLabel() const { return statusLabel_; }

  std::vector<ListEntry> ListEntries() const;
  int ListSelection() const;
  void SelectListEntry(int index) const;  // as the program's own selection, without notifying
  void DoubleClickList() const;
  void Click(HWND control) const;
  void PostKey(HWND target, UINT message, WPARAM key) const;

  // The control that has the keyboard focus in the program's window, or null.
  HWND FocusedControl() const;

  std::optional<MessageBoxSeen> FindMessageBox() const;
  HWND PopupMenu() const;
  // Returns once the program has handled every message sent before.
  bool Synchronize() const;

 private:
  std::vector<HWND> Children(const char* className) const;
  LRESULT Send(HWND control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  HWND FindHiddenLabel() const;

  const StartedProcess& process_;
  HWND window_;
  HWND statusLabel_;
};

// Answers a message box with one of its buttons (IDOK, IDCANCEL).
void Answer(const MessageBoxSeen& box, int button);

}  // namespace driver
