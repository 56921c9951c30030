// A native Wayland test window on a connection that another process opened and handed on: the
// compositor names that other process, the launcher, as the window's owner. The launcher stays
// until LauncherExits; the window stays until the test ends, which kills it.
#pragma once

#include <string>

#include "tests/linux/os/child_process.h"

namespace quorvel_test {

class HandedOnWindow {
 public:
  explicit HandedOnWindow(const std::string& title);
  HandedOnWindow(const HandedOnWindow&) = delete;
  HandedOnWindow& operator=(const HandedOnWindow&) = delete;
  ~HandedOnWindow();

  const std::string& title() const { return title_; }
  // The process that connected, which the compositor names as the owner.
  pid_t launcher_pid() const { return launcher_.pid(); }
  // False when the window's program never ran or never showed its window.
  bool Shown();
  bool LauncherStillRunning() { return launcher_.StillRunning(); }
  bool WindowStillRunning() const;
  // The launcher goes, and its ID names no process; the window's program runs on.
  void LauncherExits();

 private:
  std::string title_;
  ChildProcess launcher_;
  // The window's program, pinned while the launcher was still its parent and had not reaped it.
  os_linux::UniqueFd window_program_;
};

}  // namespace quorvel_test
