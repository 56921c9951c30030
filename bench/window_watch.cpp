// Watches the X server's managed windows from outside the programs that own them: the way to
// time programs that carry no probe of ours, such as Windows programs under Wine.
//
//   window_watch managed PREFIX COUNT
//       Waits until COUNT managed windows have titles that start with PREFIX; prints "ready".
//   window_watch launch TITLE COMMAND [ARGS...]
//       Starts the command, and prints "shown_ms MS" once a window titled TITLE is managed and
//       viewable: the time from the start to the window on the screen. Then ends the command.
//
// Both give up after a minute without the windows, and then exit with a failure status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr auto kGiveUpAfter = std::chrono::seconds(60);
constexpr auto kGraceBeforeKill = std::chrono::seconds(3);
constexpr int kPollMilliseconds = 20;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeer {
  void operator()(void* data) const { XFree(data); }
};

// Windows vanish at any moment; a request about one that is gone only fails.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

std::optional<std::vector<unsigned char>> PropertyBytes(Display* display, ::Window window,
                                                        ::Atom property) {
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1L << 20, False, AnyPropertyType, &type,
                         &format, &items, &after, &raw) != Success) {
    return std::nullopt;
  }
  const std::unique_ptr<unsigned char, XFreeer> data(raw);
  if (raw == nullptr || type == None) {
    return std::nullopt;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  return std::vector<unsigned char>(raw, raw + items * unit);
}

std::string TitleOf(Display* display, ::Window window) {
  auto title = PropertyBytes(display, window, XInternAtom(display, "_NET_WM_NAME", False));
  if (!title) {
    title = PropertyBytes(display, window, XA_WM_NAME);
  }
  return title ? std::string(title->begin(), title->end()) : std::string();
}

std::vector<::Window> ManagedWindows(Display* display) {
  const auto list = PropertyBytes(display, DefaultRootWindow(display),
                                  XInternAtom(display, "_NET_CLIENT_LIST", False));
  std::vector<::Window> windows;
  if (list) {
    windows.resize(list->size() / sizeof(long));
    std::memcpy(windows.data(), list->data(), windows.size() * sizeof(long));
  }
  return windows;
}

bool Viewable(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Reads the title of each managed window until it has one: a window with a title is not asked
// again. Programs may name a window only after the window manager took it.
class ManagedWindowScan {
 public:
  explicit ManagedWindowScan(Display* display) : display_(display) {}

  // Calls found with each managed window not named before and its title.
  void ForNewWindows(const std::function<void(::Window, const std::string&)>& found) {
    for (const ::Window window : ManagedWindows(display_)) {
      if (!named_.contains(window)) {
        const std::string title = TitleOf(display_, window);
        if (!title.empty()) {
          named_.insert(window);
        }
        found(window, title);
      }
    }
  }

  // Takes every window managed now as known, named or not.
  void IgnoreWindowsManagedNow() {
    for (const ::Window window : ManagedWindows(display_)) {
      named_.insert(window);
    }
  }

 private:
  Display* display_;
  std::unordered_set<::Window> named_;
};

// Waits for the server's next events, or a short while; true while there is time left.
bool WaitForChange(Display* display, std::chrono::steady_clock::time_point deadline) {
  if (XPending(display) == 0) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, kPollMilliseconds);
  }
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
  return std::chrono::steady_clock::now() < deadline;
}

int AwaitManaged(Display* display, const std::string& prefix, std::size_t count) {
  ManagedWindowScan scan(display);
  std::size_t matching = 0;
  const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
  do {
    scan.ForNewWindows([&](::Window, const std::string& title) {
      if (!title.empty() && title.compare(0, prefix.size(), prefix) == 0) {
        ++matching;
      }
    });
    if (matching >= count) {
      std::printf("ready\n");
      return EXIT_SUCCESS;
    }
  } while (WaitForChange(display, deadline));
  std::fprintf(stderr, "window_watch: %zu of %zu windows after a minute\n", matching, count);
  return EXIT_FAILURE;
}

pid_t Start(char* argv[]) {
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv);
    _exit(127);
  }
  return child;
}

// Ends the command started here: politely, then for good when it does not listen.
void End(pid_t child) {
  kill(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kGraceBeforeKill;
  while (waitpid(child, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return;
    }
    usleep(10000);
  }
}

int LaunchAndTime(Display* display, const std::string& title, char* command[]) {
  ManagedWindowScan scan(display);
  scan.IgnoreWindowsManagedNow();
  std::vector<::Window> candidates;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = Start(command);
  if (child < 0) {
    return EXIT_FAILURE;
  }
  const auto deadline = start + kGiveUpAfter;
  bool shown = false;
  do {
    scan.ForNewWindows([&](::Window window, const std::string& found) {
      if (found == title) {
        candidates.push_back(window);
      }
    });
    for (const ::Window window : candidates) {
      shown = shown || Viewable(display, window);
    }
  } while (!shown && WaitForChange(display, deadline));
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  End(child);
  if (!shown) {
    std::fprintf(stderr, "window_watch: no window \"%s\" after a minute\n", title.c_str());
    return EXIT_FAILURE;
  }
  std::printf("shown_ms %.3f\n", elapsed.count());
  return EXIT_SUCCESS;
}

void Usage() {
  std::fprintf(stderr,
               "usage: window_watch managed PREFIX COUNT\n"
               "       window_watch launch TITLE COMMAND [ARGS...]\n");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    Usage();
    return 2;
  }
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "window_watch: cannot open the X display\n");
    return EXIT_FAILURE;
  }
  XSetErrorHandler(IgnoreXErrors);
  XSelectInput(display.get(), DefaultRootWindow(display.get()),
               PropertyChangeMask | SubstructureNotifyMask);
  const std::string mode = argv[1];
  if (mode == "managed" && argc == 4) {
    const long count = std::atol(argv[3]);
    return AwaitManaged(display.get(), argv[2], static_cast<std::size_t>(count > 0 ? count : 1));
  }
  if (mode == "launch") {
    return LaunchAndTime(display.get(), argv[2], argv + 3);
  }
  Usage();
  return 2;
}
