// Activation of a top-level window by its title. The windows are walked with the
// operating-system operations; the request goes to the window manager.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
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

void RequestActivation(os::HWND window) {
  if (os_linux::ActivateThroughCompositor(window)) return;
  const DisplayConnection display(XOpenDisplay(nullptr));
  if (!display) {
    return;
  }
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = kSourceIsPager;
  request.xclient.data.l[1] = CurrentTime;
  request.xclient.data.l[2] = static_cast<long>(forms::form::hWnd());
  XSendEvent(display.get(), XDefaultRootWindow(display.get()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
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
