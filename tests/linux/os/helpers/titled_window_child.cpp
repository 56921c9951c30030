// A child for the tests: an X client that creates one top-level window with the given title,
// prints the window's ID, and keeps the window until its standard input closes.
// Usage: titled_window_child [--undumpable] [--connections N] [--sockets N] TITLE
//   --undumpable: the program protects itself (PR_SET_DUMPABLE 0) before it prints the ID, as
//                 password managers do: other processes of its user may no longer read its
//                 descriptors or its executable.
//   --connections N: the program holds N connections to the X server, the window's among them,
//                 as a program with a connection per thread or per toolkit does.
//   --sockets N: the program also holds N connected local sockets of its own (N/2 pairs), as a
//                 busy program does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool undumpable = false;
  long connections = 1;
  long sockets = 0;
  int next = 1;
  for (; next < argc - 1; ++next) {
    if (std::strcmp(argv[next], "--undumpable") == 0) {
      undumpable = true;
    } else if (std::strcmp(argv[next], "--connections") == 0 && next + 1 < argc - 1) {
      connections = std::strtol(argv[++next], nullptr, 10);
    } else if (std::strcmp(argv[next], "--sockets") == 0 && next + 1 < argc - 1) {
      sockets = std::strtol(argv[++next], nullptr, 10);
    } else {
      break;
    }
  }
  if (next != argc - 1 || connections < 1 || sockets < 0) {
    std::fprintf(stderr,
                 "usage: titled_window_child [--undumpable] [--connections N] [--sockets N] "
                 "TITLE\n");
    return 2;
  }
  const char* title_text = argv[argc - 1];
  if (undumpable && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "titled_window_child: cannot protect itself\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "titled_window_child: no X display\n");
    return 1;
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
  const auto* title = reinterpret_cast<const unsigned char*>(title_text);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, title,
                  static_cast<int>(std::strlen(title_text)));
  XSync(display, False);
  std::vector<Display*> more;
  for (long opened = 1; opened < connections; ++opened) {
    Display* another = XOpenDisplay(nullptr);
    if (another == nullptr) {
      std::fprintf(stderr, "titled_window_child: no connection %ld of %ld\n", opened + 1,
                   connections);
      return 1;
    }
    XSync(another, False);
    more.push_back(another);
  }
  rlimit limit{};
  if (sockets > 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (long held = 0; held + 1 < sockets; held += 2) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
      std::fprintf(stderr, "titled_window_child: no socket pair %ld of %ld\n", held / 2 + 1,
                   sockets / 2);
      return 1;
    }
  }
  std::printf("%lu\n", window);
  std::fflush(stdout);

  char ignored[64];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, ignored, sizeof ignored);
    if (got == 0 || (got < 0 && errno != EINTR)) {
      break;
    }
  }
  for (Display* another : more) {
    XCloseDisplay(another);
  }
  XCloseDisplay(display);
  return 0;
}
