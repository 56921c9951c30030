// The churn beside a stressed program: keeps starting and ending short-lived children and
// creating, retitling, showing and destroying X windows, until its standard input closes.
// It reports on standard output, one line each, before the thing can go away again:
//   W <window id>   a window it created (printed before the window is ever destroyed)
//   P <pid>         a child it started (printed before the child may end)
// Usage: quorvel_stress_churn SEED
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kFewestWindows = 3;
constexpr std::size_t kMostWindows = 10;
constexpr std::size_t kMostChildren = 5;
constexpr int kPauseMs = 2;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

void Report(char kind, unsigned long value) {
  std::printf("%c %lu\n", kind, value);
  std::fflush(stdout);
}

// Whether standard input is still open; waits at most the pause for it to close.
bool InputStillOpen() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, kPauseMs) <= 0) {
    return true;
  }
  char ignored[64];
  const ssize_t got = ::read(STDIN_FILENO, ignored, sizeof ignored);
  return got > 0 || (got < 0 && errno == EINTR);
}

class Windows {
 public:
  explicit Windows(Display* display) : display_(display) {}

  std::size_t count() const { return windows_.size(); }

  void Create(std::mt19937& random) {
    const ::Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 60, 40, 0, 0, 0);
    SetTitle(window);
    if (random() % 2 == 0) {
      XMapWindow(display_, window);
    }
    XSync(display_, False);
    windows_.push_back(window);
    Report('W', window);
  }

  void Retitle(std::mt19937& random) { SetTitle(Pick(random)); }

  void Destroy(std::mt19937& random) {
    const ::Window window = Pick(random);
    std::erase(windows_, window);
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

  void ToggleShown(std::mt19937& random) {
    const ::Window window = Pick(random);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    if (attributes.map_state == IsUnmapped) {
      XMapWindow(display_, window);
    } else {
      XUnmapWindow(display_, window);
    }
    XSync(display_, False);
  }

 private:
  ::Window Pick(std::mt19937& random) const { return windows_[random() % windows_.size()]; }

  // Every title is new, and now and then a window has none (it is then not listed).
  void SetTitle(::Window window) {
    ++titles_;
    const std::string title =
        titles_ % 7 == 0 ? std::string() : "churn title " + std::to_string(titles_);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(display_, False);
  }

  Display* display_;
  std::vector<::Window> windows_;
  unsigned long titles_ = 0;
};

class Children {
 public:
  std::size_t count() const { return running_; }

  // The child waits at a gate until its ID has been reported, so it cannot be seen ending
  // before anyone could know it was ours; then it lives a few milliseconds.
  void Start(std::mt19937& random) {
    int gate[2] = {-1, -1};
    if (::pipe2(gate, O_CLOEXEC) != 0) {
      return;
    }
    const auto lifetime = std::chrono::milliseconds(1 + random() % 30);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char go = 0;
      [[maybe_unused]] const ssize_t got = ::read(gate[0], &go, 1);
      std::this_thread::sleep_for(lifetime);
      ::_exit(0);
    }
    ::close(gate[0]);
    if (child > 0) {
      ++running_;
      Report('P', static_cast<unsigned long>(child));
    }
    ::close(gate[1]);
  }

  void ReapEnded() {
    while (running_ > 0 && ::waitpid(-1, nullptr, WNOHANG) > 0) {
      --running_;
    }
  }

  void ReapAll() {
    while (running_ > 0 && ::waitpid(-1, nullptr, 0) > 0) {
      --running_;
    }
  }

 private:
  std::size_t running_ = 0;
};

void OneStep(Windows& windows, Children& children, std::mt19937& random) {
  children.ReapEnded();
  if (children.count() < kMostChildren) {
    children.Start(random);
  }
  if (windows.count() < kFewestWindows) {
    windows.Create(random);
    return;
  }
  switch (random() % 4) {
    case 0:
      if (windows.count() < kMostWindows) {
        windows.Create(random);
      }
      break;
    case 1:
      windows.Destroy(random);
      break;
    case 2:
      windows.ToggleShown(random);
      break;
    default:
      windows.Retitle(random);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel_stress_churn SEED\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "quorvel_stress_churn: no X display\n");
    return 1;
  }
  std::mt19937 random(static_cast<std::mt19937::result_type>(std::strtoul(argv[1], nullptr, 10)));
  Windows windows(display.get());
  Children children;
  while (InputStillOpen()) {
    OneStep(windows, children, random);
  }
  children.ReapAll();
  return 0;
}
