// Keeping a window above the others: the EWMH state _NET_WM_STATE_ABOVE. Before the window
// manager manages a window (the program sets it up before showing it), the window's own
// _NET_WM_STATE property tells the manager what to do when the window is mapped; after that
// only a request to the manager changes it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <optional>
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

void AskWindowManager(XConnection& x, ::Window window, bool above) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? kStateAdd : kStateRemove;
  event.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_ABOVE"));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kSourceApplication;
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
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
  const std::scoped_lock lock(x->mutex());
  return SetAbove(*x, hWnd, hWndInsertAfter == HWND_TOPMOST) ? 1 : 0;
}
