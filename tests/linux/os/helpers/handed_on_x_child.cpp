// A child for the tests: a launcher that makes a window, hands its X connection on to a program
// it forks and runs on without one. The X server goes on naming the launcher's PID for the
// window. The launcher then listens on an abstract socket of its own and keeps every connection
// it accepts, as any server on the desktop does: what the test connects from there is the
// test's own choice.
// Writes "WINDOW-ID ABSTRACT-NAME" (the name without its leading NUL), then "accepted" for each
// connection. Ends, with the program it forked, when its standard input closes.
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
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

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "handed_on_x_child: no X display\n");
    return 1;
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
  XStoreName(display, window, "Handed-on window");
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
