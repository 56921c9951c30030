// Opens a connection to the Wayland compositor, hands it to a program it starts (through
// WAYLAND_SOCKET, as a launcher or a sandbox does) and keeps no copy of it. The compositor keeps
// naming this process, which connected, as the owner of the program's windows.
//   hand-on-connection PROGRAM [ARGUMENT...]
// It writes "child PID" once the program runs; the program's own output follows on the same
// standard output. It then waits for its standard input to close and exits, leaving the program
// running: a test chooses whether the named process lives on or is gone.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string CompositorSocketPath() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const std::string name = display != nullptr ? display : "wayland-0";
  if (name.starts_with('/')) {
    return name;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr ? std::string(runtime) + "/" + name : std::string();
}

// A connection of this process's own, made the way the client library makes it; -1 on failure.
int ConnectToCompositor() {
  const std::string path = CompositorSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("hand-on-connection: connect");
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const int connection = ConnectToCompositor();
  if (connection < 0) {
    return 1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("hand-on-connection: fork");
    return 1;
  }
  if (child == 0) {
    ::close(STDIN_FILENO);
    ::setenv("WAYLAND_SOCKET", std::to_string(connection).c_str(), 1);
    ::execvp(argv[1], argv + 1);
    std::perror("hand-on-connection: exec");
    _exit(127);
  }
  ::close(connection);
  std::printf("child %d\n", static_cast<int>(child));
  std::fflush(stdout);
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}
