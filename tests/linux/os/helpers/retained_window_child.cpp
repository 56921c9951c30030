// A child for the tests: an X client that asks the server to keep its resources after it
// disconnects, creates one top-level window and prints its ID. When its standard input
// closes it disconnects and prints "disconnected"; then, as the mode says, it ends, or stays
// running (a live process whose client has gone), or connects once more and stays (a process
// that is a client again, but not the one that made the window), the new connection held
// under one descriptor or, with reconnect-dup, under two.
// Usage: retained_window_child exit|stay|reconnect|reconnect-dup
#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void WaitForInputToClose() {
  char ignored[64];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, ignored, sizeof ignored);
    if (got == 0 || (got < 0 && errno != EINTR)) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "exit" && mode != "stay" && mode != "reconnect" && mode != "reconnect-dup") {
    std::fprintf(stderr, "usage: retained_window_child exit|stay|reconnect|reconnect-dup\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "retained_window_child: no X display\n");
    return 1;
  }
  XSetCloseDownMode(display, RetainPermanent);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
  XStoreName(display, window, "Retained window");
  XSync(display, False);
  std::printf("%lu\n", window);
  std::fflush(stdout);

  WaitForInputToClose();
  XCloseDisplay(display);
  if (mode == "exit") {
    return 0;
  }
  if (mode.rfind("reconnect", 0) == 0) {
    Display* again = XOpenDisplay(nullptr);
    if (again == nullptr) {
      return 1;
    }
    XSync(again, False);
    if (mode == "reconnect-dup" && dup(ConnectionNumber(again)) < 0) {
      return 1;
    }
  }
  std::printf("disconnected\n");
  std::fflush(stdout);
  for (;;) {
    pause();
  }
}
