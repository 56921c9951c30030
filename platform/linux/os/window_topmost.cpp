// Keeping a window above the others: the EWMH state _NET_WM_STATE_ABOVE. Before the window
// manager manages a window (the program sets it up before showing it), the window's own
// _NET_WM_STATE property tells the manager what to do when the window is mapped; after that
// only a request to the manager changes it.
//
// A window manager that restarts, or another that replaces it, may not keep the state: a
// watcher on a connection of its own asks the new manager again for every window whose last
// request was to be above, as soon as the new manager has taken the window in.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace os_linux {
namespace {

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
// The request comes from a normal application, not a pager.
constexpr long kSourceApplication = 1;

// nullopt when the window is gone.
std::optional<bool> IsManaged(XConnection& x, XErrorTrap& trap, ::Window window) {
  XProperty state;
  if (!ReadProperty(x.display(), trap, window, x.atom("WM_STATE"), state)) {
    return std::nullopt;
  }
  return state.format == 32 && !state.longs.empty() && state.longs.front() != WithdrawnState;
}

void SendAboveRequest(Display* display, ::Window root, ::Atom net_wm_state, ::Atom above_atom,
                      ::Window window, bool above) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = net_wm_state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? kStateAdd : kStateRemove;
  event.xclient.data.l[1] = static_cast<long>(above_atom);
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kSourceApplication;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void AskWindowManager(XConnection& x, ::Window window, bool above) {
  SendAboveRequest(x.display(), x.root(), x.atom("_NET_WM_STATE"), x.atom("_NET_WM_STATE_ABOVE"),
                   window, above);
}

// The windows whose last request was to be above. Never destroyed: the watcher may still
// read it while the process ends.
struct AboveWindows {
  std::mutex mutex;
  std::set<::Window> windows;
};

AboveWindows& Remembered() {
  static auto* remembered = new AboveWindows;
  return *remembered;
}

void Remember(::Window window, bool above) {
  AboveWindows& remembered = Remembered();
  const std::scoped_lock lock(remembered.mutex);
  if (above) {
    remembered.windows.insert(window);
  } else {
    remembered.windows.erase(window);
  }
}

std::vector<::Window> WindowsToKeepAbove(std::optional<::Window> only = std::nullopt) {
  AboveWindows& remembered = Remembered();
  const std::scoped_lock lock(remembered.mutex);
  if (only) {
    return remembered.windows.contains(*only) ? std::vector<::Window>{*only}
                                              : std::vector<::Window>{};
  }
  return {remembered.windows.begin(), remembered.windows.end()};
}

// Runs for the life of the process on its own connection, which it alone uses. It sends only
// requests that cannot fail (events to the root window), so no error of its ever reaches an
// error handler.
class ManagerWatch {
 public:
  explicit ManagerWatch(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // In one round trip: the start waits for this watcher to be watching.
    std::array<const char*, 4> names{"_NET_SUPPORTING_WM_CHECK", "MANAGER", "_NET_WM_STATE",
                                     "_NET_WM_STATE_ABOVE"};
    std::array<::Atom, 4> atoms{};
    XInternAtoms(display_, const_cast<char**>(names.data()), static_cast<int>(names.size()), False,
                 atoms.data());
    supporting_check_ = atoms[0];
    manager_ = atoms[1];
    net_wm_state_ = atoms[2];
    above_ = atoms[3];
    // Substructure: a reparenting manager takes a window in by moving it from the root into a
    // frame. Property: a new manager announces itself on the root's supporting check; ICCCM
    // managers also broadcast MANAGER when they take the manager selection.
    XSelectInput(display_, root_,
                 SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask);
    XSync(display_, False);
  }

  [[noreturn]] void Run() {
    for (;;) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == ReparentNotify && event.xreparent.parent != root_) {
        AskAgain(WindowsToKeepAbove(event.xreparent.window));
      } else if ((event.type == PropertyNotify && event.xproperty.atom == supporting_check_ &&
                  event.xproperty.state == PropertyNewValue) ||
                 (event.type == ClientMessage && event.xclient.message_type == manager_)) {
        AskAgain(WindowsToKeepAbove());
      }
    }
  }

 private:
  void AskAgain(const std::vector<::Window>& windows) {
    for (const ::Window window : windows) {
      SendAboveRequest(display_, root_, net_wm_state_, above_, window, true);
    }
    XFlush(display_);
  }

  Display* display_;
  ::Window root_;
  ::Atom supporting_check_ = None;
  ::Atom manager_ = None;
  ::Atom net_wm_state_ = None;
  ::Atom above_ = None;
};

void WatchForNewWindowManagers() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Never closed: the watcher waits on it until the process ends.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return;
    }
    // Watching from the first request on; after that the connection is the watcher's alone.
    auto* watch = new ManagerWatch(display);
    std::thread([watch] { watch->Run(); }).detach();
  });
}

bool WriteInitialState(XConnection& x, XErrorTrap& trap, ::Window window, bool above) {
  const ::Atom state_atom = x.atom("_NET_WM_STATE");
  const auto above_atom = static_cast<unsigned long>(x.atom("_NET_WM_STATE_ABOVE"));
  XProperty state;
  if (!ReadProperty(x.display(), trap, window, state_atom, state)) {
    return false;
  }
  std::vector<unsigned long> atoms;
  if (state.type == XA_ATOM && state.format == 32) {
    atoms = state.longs;
  }
  std::erase(atoms, above_atom);
  if (above) {
    atoms.push_back(above_atom);
  }
  // Xlib takes the items of format 32 as longs.
  std::vector<long> items(atoms.begin(), atoms.end());
  XChangeProperty(x.display(), window, state_atom, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
  return true;
}

bool SetAbove(XConnection& x, ::Window window, bool above) {
  XErrorTrap trap(x.display());
  const std::optional<bool> managed = IsManaged(x, trap, window);
  if (!managed) {
    return false;
  }
  if (*managed) {
    AskWindowManager(x, window, above);
  } else if (!WriteInitialState(x, trap, window, above)) {
    return false;
  }
  trap.Clear();
  trap.Sync();
  return !trap.refused();
}

}  // namespace
}  // namespace os_linux

// Only the topmost layer is offered: the window's place among the others is the window
// manager's, as are position and size, which the program never changes.
os::BOOL os::SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int /*X*/, int /*Y*/, int /*cx*/,
                          int /*cy*/, UINT /*uFlags*/) {
  using namespace os_linux;
  if (hWndInsertAfter != HWND_TOPMOST && hWndInsertAfter != HWND_NOTOPMOST) {
    return 0;
  }
  XConnection* x = XConnection::Instance();
  if (x == nullptr || hWnd == 0) {
    return 0;
  }
  const bool above = hWndInsertAfter == HWND_TOPMOST;
  WatchForNewWindowManagers();
  const std::scoped_lock lock(x->mutex());
  if (!SetAbove(*x, hWnd, above)) {
    return 0;
  }
  Remember(hWnd, above);
  return 1;
}
