// A test's own connection to the X server: it reads what the window manager and the clients
// published, asks the window manager for what a user would do with the mouse on a title bar,
// and types and clicks through XTEST as the user's keyboard and mouse. No Xlib header leaks
// from here: its macros would clash with Qt's names in the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace forms_test {

using XWindowId = unsigned long;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

struct SizeHints {
  bool hasMinimum = false, hasMaximum = false;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

class XSession {
 public:
  // Connects to $DISPLAY; throws std::runtime_error where there is none.
  XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  ScreenRect Screen() const;
  // The window's own area (without the frame) in root coordinates.
  ScreenRect ClientRect(XWindowId window) const;
  std::optional<FrameExtents> Frame(XWindowId window) const;
  // Whether the window manager names this hint among those it supports (_NET_SUPPORTED).
  bool Supports(const char* hint) const;
  SizeHints NormalHints(XWindowId window) const;
  std::string Utf8Property(XWindowId window, const char* property) const;
  // An ATOM[] property, as atom names.
  std::vector<std::string> AtomNames(XWindowId window, const char* property) const;
  std::vector<long> Cardinals(XWindowId window, const char* property) const;
  XWindowId TransientFor(XWindowId window) const;
  XWindowId ActiveWindow() const;
  // The window that has the keyboard focus.
  XWindowId FocusWindow() const;
  // The managed windows, bottom of the stacking order first.
  std::vector<XWindowId> StackedClients() const;
  // The managed window that names this process in _NET_WM_PID.
  std::optional<XWindowId> ClientOfProcess(pid_t pid) const;
  bool IsShown(XWindowId window) const;
  // Whether the X server still has the window.
  bool Exists(XWindowId window) const;
  // The windows the window manager manages (_NET_CLIENT_LIST): a window walk finds a framed
  // window through this list.
  std::vector<XWindowId> ManagedClients() const;
  // A round trip through the window manager: true once it has handled every event it was
  // sent before the call, such as the destruction of a window it had framed (it then takes
  // the frame down). False when it did not answer within the limit.
  bool WindowManagerCaughtUp(std::chrono::milliseconds limit) const;

  // What the close box of the title bar does: asks the window manager to close the window.
  void RequestClose(XWindowId window) const;

  // Presses the keys in order and releases them in reverse: {"Alt_L", "c"} is Alt+C. Keys
  // are named as X keysyms.
  void PressKeys(const std::vector<std::string>& keys) const;
  // A left click; with a key name, the key is held down during the click.
  void Click(int x, int y, const std::string& heldKey = {}) const;
  void DoubleClick(int x, int y) const;
  // Puts the pointer there and returns once the server has moved it.
  void MovePointer(int x, int y) const;
  // Presses the left button at one place and lets it go at another.
  void Drag(int fromX, int fromY, int toX, int toY) const;
  // What a pager does: asks the window manager to activate the window.
  void RequestActivation(XWindowId window) const;

  // Desktops, as a pager sees them and asks for them. A window's desktop is kEveryDesktop
  // where it is shown on all of them; nullopt where the window manager names none.
  static constexpr unsigned long kEveryDesktop = 0xFFFFFFFF;
  std::optional<unsigned long> Desktop(XWindowId window) const;
  std::optional<unsigned long> CurrentDesktop() const;
  unsigned long DesktopCount() const;
  void RequestDesktopCount(unsigned long count) const;
  void RequestCurrentDesktop(unsigned long desktop) const;
  void RequestMoveToDesktop(XWindowId window, unsigned long desktop) const;
  // What a window menu's Maximize does, as another client may ask it of any window.
  void RequestMaximize(XWindowId window) const;

 private:
  unsigned long Atom(const char* name) const;
  unsigned int KeyCodeOf(const std::string& key) const;
  void PressButton(bool down) const;

  _XDisplay* display_;
};

}  // namespace forms_test
