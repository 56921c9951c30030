// X servers and window managers a test starts for itself, so that it may take them away, and
// the little it needs to see of the program's windows on them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/linux/forms/child_process.h"

struct _XDisplay;

namespace faults_test {

using forms_test::ChildProcess;
using XWindowId = unsigned long;

// Only a failing test waits this long.
inline constexpr std::chrono::milliseconds kPatience{20000};

bool EventuallyTrue(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = kPatience);

// A virtual X server of the test's own, on a display number the server picks itself.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool started() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }
  _XDisplay* display() const { return display_; }
  // Takes the server down at once; the test's own connection goes with it.
  void Kill();

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  _XDisplay* display_ = nullptr;
};

// The top-level windows that name the process in _NET_WM_PID and are mapped.
std::vector<XWindowId> ShownWindowsOf(_XDisplay* display, pid_t pid);

// Gives the window the keyboard focus and types the keys: pressed in order, released in
// reverse ({"Alt_L", "o"} is Alt+O).
void TypeInto(_XDisplay* display, XWindowId window, const std::vector<std::string>& keys);

// What a window manager sends when the user clicks the close box.
void AskToClose(_XDisplay* display, XWindowId window);

// A folder of the test's own, removed with its contents; mode as for chmod.
class OwnFolder {
 public:
  explicit OwnFolder(unsigned mode = 0700);
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace faults_test
