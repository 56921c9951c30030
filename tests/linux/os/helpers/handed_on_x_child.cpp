// A child for the tests: a launcher that makes a window, hands its X connection on to a program
// it forks and runs on without one. The X server goes on naming the launcher's PID for the
// window. The launcher then listens on an abstract socket of its own and keeps every connection
// it accepts, as any server on the desktop does: what the test connects from there is the
// test's own choice.
// Writes "WINDOW-ID ABSTRACT-NAME" (the name without its leading NUL), then "accepted" for each
// connection. Ends, with the program it forked, when its standard input closes.
// Usage: handed_on_x_child [--wayland TITLE]
//   --wayland TITLE: the window is shown, with that title and the launcher's PID in
//       _NET_WM_PID as toolkits set it, and the launcher keeps a connection to the Wayland
//       compositor of its own (XDG_RUNTIME_DIR/WAYLAND_DISPLAY), as a program that speaks both
//       does: the X server is XWayland.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void WaitForInputToClose() {
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
}

int ListenOnAbstractName(const std::string& name) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listening, 8) != 0) {
    std::perror("handed_on_x_child: listen");
    return -1;
  }
  return listening;
}

// A plain connection to the Wayland compositor, kept open; -1 where there is none.
int ConnectToCompositor() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr) {
    return -1;
  }
  const std::string path =
      display[0] == '/' ? display : std::string(runtime != nullptr ? runtime : "") + "/" + display;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0 ||
      ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("handed_on_x_child: connect to the compositor");
    return -1;
  }
  return connection;
}

// Shows the window under its title, naming this process as toolkits do.
void ShowAsToolkitsDo(Display* display, Window window, const std::string& title) {
  const auto* text = reinterpret_cast<const unsigned char*>(title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, text,
                  static_cast<int>(title.size()));
  const long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
}

}  // namespace

int main(int argc, char** argv) {
  const bool wayland = argc == 3 && std::strcmp(argv[1], "--wayland") == 0;
  if (argc != 1 && !wayland) {
    std::fprintf(stderr, "usage: handed_on_x_child [--wayland TITLE]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "handed_on_x_child: no X display\n");
    return 1;
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
  XStoreName(display, window, wayland ? argv[2] : "Handed-on window");
  if (wayland) {
    ShowAsToolkitsDo(display, window, argv[2]);
  }
  XSync(display, False);

  const pid_t program = ::fork();
  if (program < 0) {
    return 1;
  }
  if (program == 0) {
    // The program keeps the connection, and goes with the launcher.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    WaitForInputToClose();
    return 0;
  }
  // The launcher keeps no copy of the connection, and says nothing on it any more.
  ::close(ConnectionNumber(display));
  if (wayland && ConnectToCompositor() < 0) {
    return 1;
  }

  const std::string name = "quorvel-test-launcher-" + std::to_string(::getpid());
  const int listening = ListenOnAbstractName(name);
  if (listening < 0) {
    return 1;
  }
  std::printf("%lu %s\n", window, name.c_str());
  std::fflush(stdout);

  std::vector<int> accepted;
  for (;;) {
    pollfd events[2] = {{STDIN_FILENO, POLLIN, 0}, {listening, POLLIN, 0}};
    if (::poll(events, 2, -1) < 0) {
      continue;
    }
    if (events[0].revents != 0) {
      char ignored[64];
      if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
        return 0;
      }
    }
    if ((events[1].revents & POLLIN) != 0) {
      const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        accepted.push_back(connection);
        std::printf("accepted\n");
        std::fflush(stdout);
      }
    }
  }
}
