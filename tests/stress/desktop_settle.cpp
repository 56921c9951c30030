#include "desktop_settle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <memory>
#include <thread>

#include "platform/linux/os/x_connection.h"

namespace quorvel_stress {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(10);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

bool AnyExists(Display* display, const std::vector<std::uint32_t>& windows) {
  for (const std::uint32_t window : windows) {
    if (os_linux::WindowExists(display, window)) {
      return true;
    }
  }
  return false;
}

bool ExistenceEnds(Display* display, const std::vector<std::uint32_t>& windows,
                   Clock::time_point deadline) {
  while (AnyExists(display, windows)) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// Waits for an event of the connection until the deadline; false when none came.
bool NextEventBefore(Display* display, Clock::time_point deadline, XEvent& event) {
  while (XPending(display) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

// A round trip through the window manager: it answers a request for the frame extents of a
// window of ours by setting them on that window, and it handles its events in order. Once the
// answer is here, it has handled every event it was sent before the request, among them the
// destruction of the windows it framed, and the server has carried out what it did about them
// (its requests too are carried out in order).
bool WindowManagerCaughtUp(Display* display, Clock::time_point deadline) {
  const ::Window root = DefaultRootWindow(display);
  const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, probe, PropertyChangeMask);
  const ::Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  bool answered = false;
  for (XEvent event{}; !answered && NextEventBefore(display, deadline, event);) {
    answered = event.type == PropertyNotify && event.xproperty.window == probe &&
               event.xproperty.atom == extents;
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return answered;
}

}  // namespace

bool WaitUntilWindowsAreGone(const std::vector<std::uint32_t>& windows,
                             std::chrono::milliseconds patience) {
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    return false;
  }
  const auto deadline = Clock::now() + patience;
  return ExistenceEnds(display.get(), windows, deadline) &&
         WindowManagerCaughtUp(display.get(), deadline);
}

}  // namespace quorvel_stress
