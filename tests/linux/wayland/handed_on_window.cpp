/*
 * Starts the launcher helper with the test window as its program, then pins the PID it reports in
 * a pidfd so that the window's program can be watched and killed after the launcher has gone.
 * Shown reads the launcher's output, which carries the window program's lines too.
 */
#include "tests/linux/wayland/handed_on_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

namespace quorvel_test {

HandedOnWindow::HandedOnWindow(const std::string& title)
    : title_(title),
      launcher_(QUORVEL_HAND_ON_CONNECTION,
                {"/usr/bin/env", "QT_QPA_PLATFORM=wayland", QUORVEL_WAYLAND_TEST_WINDOW, title}) {
  const std::optional<std::string> line = launcher_.ReadLine();
  if (line && line->starts_with("child ")) {
    // For the line "child 1234" the six-character prefix is skipped, giving 1234.
    const auto pid = static_cast<pid_t>(std::stol(line->substr(6)));
    window_program_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
}

HandedOnWindow::~HandedOnWindow() {
  if (window_program_.valid()) {
    ::syscall(SYS_pidfd_send_signal, window_program_.get(), SIGKILL, nullptr, 0);
  }
}

bool HandedOnWindow::Shown() {
  if (!window_program_.valid()) {
    return false;
  }
  while (const std::optional<std::string> line = launcher_.ReadLine()) {
    if (*line == "shown") {
      return true;
    }
  }
  return false;
}

// A pidfd reads as readable once its process has ended.
bool HandedOnWindow::WindowStillRunning() const {
  pollfd ended{window_program_.get(), POLLIN, 0};
  // A zero timeout makes poll only look: 0 means not yet readable, so still running.
  return window_program_.valid() && ::poll(&ended, 1, 0) == 0;
}

void HandedOnWindow::LauncherExits() {
  // Closing its input ends the launcher's read loop, so Wait returns once it exits.
  launcher_.CloseInput();
  launcher_.Wait();
}

}  // namespace quorvel_test
