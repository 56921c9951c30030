// The window list's workload: COUNT titled, mapped top-level windows ("Crowd window 0001", ...),
// kept until the program is ended. Prints "ready" once the window manager manages them all.
//
//   window_crowd COUNT
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <poll.h>

namespace {

// Small windows spread over a grid, placed by the program so the window manager needs no
// placement search for each of them.
constexpr int kSide = 40;
constexpr int kColumns = 30;
constexpr std::size_t kBatch = 100;
constexpr int kPollMilliseconds = 100;
constexpr auto kStallLimit = std::chrono::seconds(10);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeer {
  void operator()(void* data) const { XFree(data); }
};

std::string TitleOf(int index) {
  char title[32];
  std::snprintf(title, sizeof title, "Crowd window %04d", index + 1);
  return title;
}

void SetTitle(Display* display, ::Window window, const std::string& title) {
  XStoreName(display, window, title.c_str());
  const ::Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

void PlaceAt(Display* display, ::Window window, int x, int y) {
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = kSide;
  hints.height = kSide;
  XSetWMNormalHints(display, window, &hints);
}

std::vector<::Window> CreateWindows(Display* display, int count) {
  std::vector<::Window> windows;
  windows.reserve(static_cast<std::size_t>(count));
  const ::Window root = DefaultRootWindow(display);
  const unsigned long white = WhitePixel(display, DefaultScreen(display));
  for (int index = 0; index < count; ++index) {
    const int x = (index % kColumns) * kSide;
    const int y = (index / kColumns % kColumns) * kSide;
    const ::Window window = XCreateSimpleWindow(display, root, x, y, kSide, kSide, 0, 0, white);
    SetTitle(display, window, TitleOf(index));
    PlaceAt(display, window, x, y);
    windows.push_back(window);
  }
  return windows;
}

// How many of the windows the window manager lists as managed.
std::size_t ManagedCount(Display* display, const std::unordered_set<::Window>& windows) {
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const ::Window root = DefaultRootWindow(display);
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                         1L << 24, False, XA_WINDOW, &type, &format, &items, &after,
                         &raw) != Success) {
    return 0;
  }
  const std::unique_ptr<unsigned char, XFreeer> data(raw);
  if (raw == nullptr || format != 32) {
    return 0;
  }
  const auto* clients = reinterpret_cast<const unsigned long*>(raw);
  std::size_t managed = 0;
  for (unsigned long item = 0; item < items; ++item) {
    if (windows.contains(clients[item])) {
      ++managed;
    }
  }
  return managed;
}

// Waits for the window manager's list to hold the windows; false when it made no progress for
// a while (a window manager that stopped handling requests).
bool WaitUntilManaged(Display* display, const std::unordered_set<::Window>& windows) {
  std::size_t managed = ManagedCount(display, windows);
  auto last_progress = std::chrono::steady_clock::now();
  while (managed < windows.size()) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) {
      poll(&connection, 1, kPollMilliseconds);
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    const std::size_t now_managed = ManagedCount(display, windows);
    if (now_managed > managed) {
      managed = now_managed;
      last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress > kStallLimit) {
      return false;
    }
  }
  return true;
}

// Maps the windows a batch at a time, each batch once the one before is managed: a window
// manager flooded with thousands of map requests at once can stall.
bool MapInBatches(Display* display, const std::vector<::Window>& windows) {
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  std::unordered_set<::Window> mapped;
  for (std::size_t first = 0; first < windows.size(); first += kBatch) {
    const std::size_t end = std::min(windows.size(), first + kBatch);
    for (std::size_t index = first; index < end; ++index) {
      XMapWindow(display, windows[index]);
      mapped.insert(windows[index]);
    }
    XFlush(display);
    if (!WaitUntilManaged(display, mapped)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int count = argc == 2 ? std::atoi(argv[1]) : 0;
  if (count <= 0) {
    std::fprintf(stderr, "usage: window_crowd COUNT\n");
    return 2;
  }
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "window_crowd: cannot open the X display\n");
    return EXIT_FAILURE;
  }
  const std::vector<::Window> windows = CreateWindows(display.get(), count);
  if (!MapInBatches(display.get(), windows)) {
    std::fprintf(stderr, "window_crowd: the window manager stopped managing the windows\n");
    return EXIT_FAILURE;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // The windows live as long as the program: until the run script ends it, or the X server
  // goes away (Xlib then ends the program).
  for (;;) {
    XEvent event;
    XNextEvent(display.get(), &event);
  }
}
