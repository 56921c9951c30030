// A child for the forms tests: it maps one top-level window with the title it is given,
// writes the window's ID as a line to standard output once the window is mapped, and waits
// to be ended. With --survive-term it goes on after SIGTERM and writes "TERM" for each one.
// With --hidden it never maps the window (a hidden window, as a program keeps one for later)
// and writes its ID once the server has made it. With --changing-title it gives the window a
// new title every millisecond, as a player or a download shows its progress.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void ReportTerm(int) {
  static const char kLine[] = "TERM\n";
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}

void SurviveTerm() {
  struct sigaction action {};
  action.sa_handler = ReportTerm;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

void SetTitle(Display* display, Window window, const std::string& title) {
  XStoreName(display, window, title.c_str());
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
}

void SetProcess(Display* display, Window window) {
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE [--survive-term] [--hidden] [--changing-title]\n",
                 argv[0]);
    return 2;
  }
  bool hidden = false;
  bool changing_title = false;
  for (int index = 2; index < argc; ++index) {
    if (std::strcmp(argv[index], "--survive-term") == 0) {
      SurviveTerm();
    } else if (std::strcmp(argv[index], "--hidden") == 0) {
      hidden = true;
    } else if (std::strcmp(argv[index], "--changing-title") == 0) {
      changing_title = true;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int screen = XDefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, XRootWindow(display, screen), 0, 0, 240, 80, 1,
                          XBlackPixel(display, screen), XWhitePixel(display, screen));
  SetTitle(display, window, argv[1]);
  SetProcess(display, window);
  XSelectInput(display, window, StructureNotifyMask);
  if (hidden) {
    XSync(display, False);
  } else {
    XMapWindow(display, window);
    for (XEvent event{}; event.type != MapNotify;) {
      XNextEvent(display, &event);
    }
  }
  std::printf("%lu\n", window);
  std::fflush(stdout);
  for (unsigned long change = 1;; ++change) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
    }
    if (changing_title) {
      SetTitle(display, window, std::string(argv[1]) + " " + std::to_string(change));
      XFlush(display);
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, changing_title ? 1 : -1);
  }
}
