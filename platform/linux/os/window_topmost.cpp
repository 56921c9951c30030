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
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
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
// error handler. The connection is XCB's alone: the watcher needs none of what Xlib sets up
// for a connection, which a start would pay for in memory and in a round trip to the server.
class ManagerWatch {
 public:
  // Watching once it returns; null where the X server cannot be reached.
  static ManagerWatch* Start() {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      return nullptr;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screen_number && screen.rem > 0; ++skipped) {
      xcb_screen_next(&screen);
    }
    if (screen.rem == 0) {
      xcb_disconnect(connection);
      return nullptr;
    }
    return new ManagerWatch(connection, screen.data->root);
  }

  // Until the connection breaks.
  void Run() {
    for (;;) {
      // Null once the connection has broken: the server has gone, which the program's other
      // connections notice and say; the watcher only stops.
      const std::unique_ptr<xcb_generic_event_t, EventFreeer> event(
          xcb_wait_for_event(connection_));
      if (!event) {
        return;
      }
      Handle(*event);
    }
  }

 private:
  struct EventFreeer {
    void operator()(void* event) const { std::free(event); }
  };

  ManagerWatch(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), root_(root) {
    // Substructure: a reparenting manager takes a window in by moving it from the root into a
    // frame. Property: a new manager announces itself on the root's supporting check; ICCCM
    // managers also broadcast MANAGER when they take the manager selection.
    const std::uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                    XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, events);
    // The atoms' replies come after the server has taken the selection above, which was sent
    // first: one round trip, and the watcher is watching.
    const std::array<std::string_view, 4> names{"_NET_SUPPORTING_WM_CHECK", "MANAGER",
                                                "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"};
    std::array<xcb_intern_atom_cookie_t, 4> cookies{};
    for (std::size_t index = 0; index < names.size(); ++index) {
      cookies[index] = xcb_intern_atom(
          connection_, 0, static_cast<std::uint16_t>(names[index].size()), names[index].data());
    }
    std::array<xcb_atom_t, 4> atoms{};
    for (std::size_t index = 0; index < names.size(); ++index) {
      const std::unique_ptr<xcb_intern_atom_reply_t, EventFreeer> reply(
          xcb_intern_atom_reply(connection_, cookies[index], nullptr));
      atoms[index] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    supporting_check_ = atoms[0];
    manager_ = atoms[1];
    net_wm_state_ = atoms[2];
    above_ = atoms[3];
  }

  void Handle(const xcb_generic_event_t& event) {
    switch (event.response_type & ~0x80) {
      case XCB_REPARENT_NOTIFY: {
        const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (reparent.parent != root_) {
          AskAgain(WindowsToKeepAbove(reparent.window));
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.atom == supporting_check_ && property.state == XCB_PROPERTY_NEW_VALUE) {
          AskAgain(WindowsToKeepAbove());
        }
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
        if (message.type == manager_) {
          AskAgain(WindowsToKeepAbove());
        }
        break;
      }
      default:
        break;
    }
  }

  void AskAgain(const std::vector<::Window>& windows) {
    for (const ::Window window : windows) {
      xcb_client_message_event_t request{};
      request.response_type = XCB_CLIENT_MESSAGE;
      request.format = 32;
      request.window = static_cast<xcb_window_t>(window);
      request.type = net_wm_state_;
      request.data.data32[0] = static_cast<std::uint32_t>(kStateAdd);
      request.data.data32[1] = above_;
      request.data.data32[2] = 0;
      request.data.data32[3] = static_cast<std::uint32_t>(kSourceApplication);
      xcb_send_event(connection_, 0, root_,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&request));
    }
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t supporting_check_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t above_ = XCB_ATOM_NONE;
};

void WatchForNewWindowManagers() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Never closed: the watcher waits on it until the process ends. Watching from its first
    // request on; after that the connection is the watcher's alone.
    if (ManagerWatch* watch = ManagerWatch::Start()) {
      std::thread([watch] { watch->Run(); }).detach();
    }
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
