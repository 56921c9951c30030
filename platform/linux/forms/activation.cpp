// Activation of a top-level window by its title. The windows are walked with the
// operating-system operations; the request goes to the window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/forms.h"
#include "platform/linux/os/wayland/window_source.h"
#include "platform/linux/os/window_stacking.h"
#include "platform/os.h"

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

// The EWMH source indication of a pager: window managers honour such a request without
// second-guessing it as focus stealing, as the user asked for it through this program.
constexpr long kSourceIsPager = 2;

// The program's list reads at most this much of a title, cut where a character ends; a title is
// read here the same way, so that an entry of a long title still finds its window, and a title
// of many megabytes does not stall the search.
constexpr std::size_t kTitleByteLimit = 4096;

std::string WindowTitle(os::HWND window) {
  const int reported = os::GetWindowTextLengthA(window);
  if (reported <= 0) {
    return {};
  }
  const std::size_t length = std::min(static_cast<std::size_t>(reported), kTitleByteLimit);
  std::string title(length + 1, '\0');
  const int copied = os::GetWindowTextA(window, title.data(), static_cast<int>(length + 1));
  title.resize(std::min(static_cast<std::size_t>(std::max(copied, 0)), length));
  if (static_cast<std::size_t>(reported) > length) {
    forms::DropUtf8CharacterCutShort(title);
  }
  return title;
}

// The first visible top-level window, top of the stacking order first, with exactly this
// title, as on Windows: a hidden window cannot be brought to the front.
os::HWND FindWindowByTitle(const std::string& title) {
  if (title.empty()) {
    return 0;
  }
  for (os::HWND window = os::GetWindow(forms::form::hWnd(), os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    if (WindowTitle(window) == title && os_linux::IsWindowShown(window)) {
      return window;
    }
  }
  return 0;
}

// A 32-bit cardinal property of a window; nullopt where it has none.
std::optional<std::uint32_t> Cardinal(Display* display, ::Window window, const char* name) {
  ::Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1,
                                        False, XA_CARDINAL, &type, &format, &items, &after, &data);
  std::optional<std::uint32_t> value;
  if (status == Success && type == XA_CARDINAL && format == 32 && items == 1) {
    // Xlib hands 32-bit items over as longs.
    value = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) {
    XFree(data);
  }
  return value;
}

// The server's time now: the time of a property change on a window of this connection's own.
// The activation follows the user's request, and a time taken after it is never older than
// the user's last input, so no window manager takes the request for a stale one (with a time
// of 0, several only mark the window as wanting attention).
::Time ServerTime(Display* display) {
  const ::Window root = XDefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const ::Window clock = XCreateWindow(display, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                       CopyFromParent, CWEventMask, &attributes);
  const ::Atom atom = XInternAtom(display, "_QUORVEL_SERVER_TIME", False);
  XChangeProperty(display, clock, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  XWindowEvent(display, clock, PropertyChangeMask, &event);
  XDestroyWindow(display, clock);
  return event.xproperty.time;
}

void SendToWindowManager(Display* display, ::Window window, const char* message,
                         std::initializer_list<long> data) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, message, False);
  request.xclient.format = 32;
  std::size_t at = 0;
  for (const long item : data) {
    request.xclient.data.l[at++] = item;
  }
  XSendEvent(display, XDefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
}

// Several window managers only mark a window of another desktop as wanting attention when
// asked to activate it: the desktop is switched first, as a pager does. A window on every
// desktop is shown where the user is.
void SwitchToDesktopOf(Display* display, ::Window window, ::Time time) {
  constexpr std::uint32_t kEveryDesktop = 0xFFFFFFFF;
  const std::optional<std::uint32_t> desktop = Cardinal(display, window, "_NET_WM_DESKTOP");
  const std::optional<std::uint32_t> current =
      Cardinal(display, XDefaultRootWindow(display), "_NET_CURRENT_DESKTOP");
  if (!desktop || *desktop == kEveryDesktop || !current || *desktop == *current) {
    return;
  }
  SendToWindowManager(display, XDefaultRootWindow(display), "_NET_CURRENT_DESKTOP",
                      {static_cast<long>(*desktop), static_cast<long>(time)});
}

void RequestActivation(os::HWND window) {
  if (os_linux::ActivateThroughCompositor(window)) return;
  const DisplayConnection display(XOpenDisplay(nullptr));
  if (!display) {
    return;
  }
  const ::Time time = ServerTime(display.get());
  SwitchToDesktopOf(display.get(), window, time);
  SendToWindowManager(
      display.get(), window, "_NET_ACTIVE_WINDOW",
      {kSourceIsPager, static_cast<long>(time), static_cast<long>(forms::form::hWnd())});
  XFlush(display.get());
}

}  // namespace

void forms::AppActivate(const std::string& title) {
  const os::HWND window = FindWindowByTitle(title);
  if (window == 0) {
    throw RuntimeError(kInvalidProcedureCall, "Invalid procedure call or argument");
  }
  RequestActivation(window);
}
