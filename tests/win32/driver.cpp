/*
 * Starts the program under test and drives its windows from outside. Windows are found by walking
 * the system's top-level Z order and keeping those of the started process, and controls by
 * enumerating a window's children on every call. Text is read as UTF-16 and turned into UTF-8
 * before any comparison. Reads are sent with a timeout: Send throws, and the other readers return
 * empty. Clicks and keys are posted, so they return before the program handles them, and callers
 * poll with WaitUntil. ProgramWindow keeps a reference to its StartedProcess, which must therefore
 * outlive it.
 */
#include "tests/win32/driver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace driver {
namespace {

// Generous: under Wine a program may take a while to start or to answer, and a wait that gives
// up only reports a program that hangs.
constexpr auto kPatience = std::chrono::seconds(120);
// With 120 seconds of patience, a wait checks its condition up to about 6000 times.
constexpr DWORD kPollIntervalMs = 20;
// Each message to the program waits at most a minute, so a hung program makes the call fail
// instead of blocking the test.
constexpr UINT kAnswerTimeoutMs = 60000;
// The dialog item identifier tried first for a message box's text; FindMessageBox then also
// considers every Static child.
constexpr int kMessageBoxTextId = 0xFFFF;

// Class names compare without case, so "listbox" matches "ListBox".
bool SameClass(HWND window, const char* className) {
  return lstrcmpiA(ClassName(window).c_str(), className) == 0;
}

DWORD ProcessOf(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  return processId;
}

// The visible top-level windows of one process, in Z order.
std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
  std::vector<HWND> windows;
  // Walking from the topmost window keeps the result in Z order, top first; hidden windows are
  // left out.
  for (HWND window = GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (ProcessOf(window) == processId && IsWindowVisible(window) != FALSE) {
      windows.push_back(window);
    }
  }
  return windows;
}

// EnumChildWindows callback: the LPARAM carries the vector to fill, and TRUE keeps the enumeration
// going over every descendant.
BOOL CALLBACK CollectChild(HWND child, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
  return TRUE;
}

// Screen coordinates; DetailBoxes orders by this.
int Left(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect.left;
}

LONG Style(HWND window) { return GetWindowLongA(window, GWL_STYLE); }

// Text crosses to and from the system in its wide form, and is UTF-8 in the tests: a title or
// path in any script compares exactly.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  // The first call only measures. A failed conversion gives 0, so the result is empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(kPollIntervalMs);
  }
  return true;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // Same two-pass conversion as Utf8: measure, then fill.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string FullPath(const std::string& path) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
  // A result of 0 (failure) or of MAX_PATH or more (the size a longer path needs) returns the path
  // unchanged.
  return length > 0 && length < MAX_PATH ? Utf8(std::wstring(full, length)) : path;
}

std::string FolderOf(const std::string& path) {
  // Only backslashes separate. "C:\dir\a.txt" gives "C:\dir\", and "a.txt" gives "".
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// FolderOf is always a prefix of path, so what is left is the name, such as "a.txt".
std::string FileNameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

std::string LowerCase(const std::string& text) {
  std::wstring lower = Wide(text);
  if (!lower.empty()) {
    // Lowers in place by the system's rules for every script.
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  }
  return Utf8(lower);
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) {
    return {};
  }
  // One extra place for the terminating null.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  // The reported length may exceed what is copied, so keep only the copied characters.
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return Utf8(text);
}

std::string ControlText(HWND control) {
  DWORD_PTR length = 0;
  // Asked through the control's own window procedure with a timeout: a program that does not
  // answer yields empty text.
  if (SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs,
                          &length) == 0) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_NORMAL, kAnswerTimeoutMs, &copied);
  // The minimum guards against a copy count above the measured length and drops the terminating
  // null.
  text.resize(std::min<std::size_t>(copied, length));
  return Utf8(text);
}

std::string ClassName(HWND window) {
  char name[256] = {};
  // Names longer than 255 characters are cut; a failed call gives an empty name.
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(std::max(length, 0)));
}

// ---- Processes. ----

StartedProcess::StartedProcess(const std::string& program, const std::string& arguments) {
  // The program is quoted so a path with spaces stays one argument: "C:\a b\p.exe" with "x" gives
  // "\"C:\a b\p.exe\" x".
  std::wstring commandLine = Wide("\"" + program + "\"");
  if (!arguments.empty()) {
    commandLine += L" " + Wide(arguments);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No handles are inherited. Failure throws, and then the destructor does not run.
  if (CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &info_) == FALSE) {
    throw std::runtime_error("cannot start " + program + ", error " +
                             std::to_string(GetLastError()));
  }
}

StartedProcess::~StartedProcess() {
  // Ends the process with exit code 1 and waits up to a minute for it; both handles are closed
  // either way.
  if (Running()) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, kAnswerTimeoutMs);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

bool StartedProcess::Running() const {
  // A zero wait: only WAIT_TIMEOUT means still running, so a failed wait counts as ended.
  return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

bool StartedProcess::WaitForEnd(DWORD* status) const {
  // After the full patience this returns false and leaves *status untouched.
  if (!WaitUntil([this] { return !Running(); })) {
    return false;
  }
  if (status != nullptr) {
    GetExitCodeProcess(info_.hProcess, status);
  }
  return true;
}

HWND StartedProcess::WindowTitled(const std::string& title) const {
  // The first window in Z order whose title matches exactly, byte for byte.
  for (HWND window : TopLevelWindowsOf(Id())) {
    if (WindowText(window) == title) {
      return window;
    }
  }
  return nullptr;
}

std::vector<TitledWindow> TitledTopLevelWindows() {
  std::vector<TitledWindow> windows;
  // Every titled top-level window of every process, visible or not.
  for (HWND window = GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    std::string title = WindowText(window);
    if (!title.empty()) {
      windows.push_back(
          {std::move(title), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window))});
    }
  }
  return windows;
}

// ---- The program's window. ----

ProgramWindow::ProgramWindow(const StartedProcess& process, HWND window)
    : process_(process), window_(window), statusLabel_(FindHiddenLabel()) {}

// Nothing is cached, so controls the program creates later are still found.
std::vector<HWND> ProgramWindow::Children(const char* className) const {
  std::vector<HWND> all;
  EnumChildWindows(window_, CollectChild, reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> matching;
  std::copy_if(all.begin(), all.end(), std::back_inserter(matching),
               [className](HWND child) { return SameClass(child, className); });
  return matching;
}

LRESULT ProgramWindow::Send(HWND control, UINT message, WPARAM wParam, LPARAM lParam) const {
  DWORD_PTR result = 0;
  // Throws when the program gives no answer in time, so every public method built on Send can
  // throw.
  if (SendMessageTimeoutA(control, message, wParam, lParam, SMTO_NORMAL, kAnswerTimeoutMs,
                          &result) == 0) {
    throw std::runtime_error("the program did not answer message " + std::to_string(message));
  }
  return static_cast<LRESULT>(result);
}

HWND ProgramWindow::List() const {
  // The first list box in enumeration order, or null if there is none.
  const std::vector<HWND> lists = Children("ListBox");
  return lists.empty() ? nullptr : lists.front();
}

HWND ProgramWindow::ButtonCaptioned(const std::string& caption) const {
  for (HWND button : Children("Button")) {
    if (ControlText(button) == caption) {
      return button;
    }
  }
  return nullptr;
}

HWND ProgramWindow::LabelCaptioned(const std::string& caption) const {
  for (HWND label : Children("Static")) {
    if (ControlText(label) == caption) {
      return label;
    }
  }
  return nullptr;
}

std::string ProgramWindow::LabelStartingWith(const std::string& start) const {
  for (HWND label : Children("Static")) {
    std::string text = ControlText(label);
    // Text shorter than start never matches; an empty start matches the first label.
    if (text.compare(0, start.size(), start) == 0) {
      return text;
    }
  }
  return {};
}

HWND ProgramWindow::Picture() const {
  for (HWND control : Children("Static")) {
    // Only statics with the icon style count as the picture.
    if ((Style(control) & SS_TYPEMASK) == SS_ICON) {
      return control;
    }
  }
  return nullptr;
}

std::vector<HWND> ProgramWindow::DetailBoxes() const {
  std::vector<HWND> boxes = Children("Edit");
  // std::sort is not stable, so boxes with the same left edge keep no set order.
  std::sort(boxes.begin(), boxes.end(), [](HWND a, HWND b) { return Left(a) < Left(b); });
  return boxes;
}

HWND ProgramWindow::FindHiddenLabel() const {
  for (HWND label : Children("Static")) {
    const LONG type = Style(label) & SS_TYPEMASK;
    const bool textLabel = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
    // Only text statics without WS_VISIBLE. This runs once, in the constructor, so it reflects the
    // window as first seen.
    if (textLabel && (Style(label) & WS_VISIBLE) == 0) {
      return label;
    }
  }
  return nullptr;
}

std::vector<ListEntry> ProgramWindow::ListEntries() const {
  HWND list = List();
  std::vector<ListEntry> entries;
  // LB_ERR is negative, so the loop then runs zero times.
  const auto count = static_cast<int>(Send(list, LB_GETCOUNT));
  for (int index = 0; index < count; ++index) {
    const auto at = static_cast<WPARAM>(index);
    const auto length =
        static_cast<std::size_t>(std::max<LRESULT>(Send(list, LB_GETTEXTLEN, at), 0));
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(list, LB_GETTEXT, at, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                        kAnswerTimeoutMs, &copied);
    // As in ControlText: keep at most the measured length, without the null.
    text.resize(std::min<std::size_t>(copied, length));
    // The item data is cut to 32 bits.
    entries.push_back({Utf8(text), static_cast<std::int32_t>(Send(list, LB_GETITEMDATA, at))});
  }
  return entries;
}

// LB_ERR (-1) when nothing is selected.
int ProgramWindow::ListSelection() const { return static_cast<int>(Send(List(), LB_GETCURSEL)); }

void ProgramWindow::SelectListEntry(int index) const {
  // LB_SETCURSEL sends the parent no notification, so the program's selection handler does not
  // run.
  Send(List(), LB_SETCURSEL, static_cast<WPARAM>(index));
}

void ProgramWindow::DoubleClickList() const {
  HWND list = List();
  // Posts the notification the list would send its parent; the list itself sees no click.
  PostMessageA(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_DBLCLK),
               reinterpret_cast<LPARAM>(list));
}

// Buttons and the clickable picture tell their window the same way: a click notification.
void ProgramWindow::Click(HWND control) const {
  PostMessageA(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

void ProgramWindow::PostKey(HWND target, UINT message, WPARAM key) const {
  constexpr LPARAM kOnce = 1;
  constexpr LPARAM kAltHeld = LPARAM{1} << 29;
  // Bit 0 is a repeat count of one; for WM_SYSCHAR, bit 29 marks Alt as held, as for Alt+F.
  const LPARAM details = message == WM_SYSCHAR ? kOnce | kAltHeld : kOnce;
  PostMessageA(target, message, key, details);
}

HWND ProgramWindow::FocusedControl() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Asks the GUI thread that owns the window; hwndFocus is null when that thread has no focus.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info) == FALSE) {
    return nullptr;
  }
  return info.hwndFocus;
}

std::optional<MessageBoxSeen> ProgramWindow::FindMessageBox() const {
  for (HWND window : TopLevelWindowsOf(process_.Id())) {
    // "#32770" is the system dialog class, so the first dialog of the process in Z order counts,
    // message box or not.
    if (!SameClass(window, "#32770")) {
      continue;
    }
    MessageBoxSeen box{window, WindowText(window), {}};
    if (HWND text = GetDlgItem(window, kMessageBoxTextId); text != nullptr) {
      box.text = ControlText(text);
    }
    // Where the text control has another identifier, it is the box's longest text.
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
      std::string text = ControlText(child);
      // A longer Static text replaces the one found so far, including the text of the first-tried
      // identifier.
      if (SameClass(child, "Static") && text.size() > box.text.size()) {
        box.text = std::move(text);
      }
    }
    return box;
  }
  return std::nullopt;
}

HWND ProgramWindow::PopupMenu() const {
  for (HWND window : TopLevelWindowsOf(process_.Id())) {
    // "#32768" is the system class of popup menus.
    if (SameClass(window, "#32768")) {
      return window;
    }
  }
  return nullptr;
}

bool ProgramWindow::Synchronize() const {
  DWORD_PTR result = 0;
  // WM_NULL does nothing but must be answered; false when the program does not answer within a
  // minute.
  return SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &result) != 0;
}

void Answer(const MessageBoxSeen& box, int button) {
  // Posts the click notification with the button's own identifier; the handle is null if the box
  // has no such button.
  PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box.window, button)));
}

}  // namespace driver
