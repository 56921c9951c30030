// Child processes the tests start, and only those: each is killed and reaped when its owner
// goes away, and dies with the test process should that end first.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os/unique_fd.h"
#include "platform/os.h"

namespace quorvel_test {

class ChildProcess {
 public:
  // Runs the program with the arguments; returns once the program has replaced the forked
  // test, so that /proc already shows it. Its standard output comes back through ReadLine,
  // its standard input stays open until CloseInput.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The next line the child wrote, without its line feed; nullopt at the end of its output
  // or when it wrote nothing for a long while (a hung child must not hang the test).
  std::optional<std::string> ReadLine();

  void CloseInput() { input_.Reset(); }

  bool StillRunning();
  // Waits for the child to end and reaps it; the wait status.
  int Wait();
  // The test's own child, killed outright.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  os_linux::UniqueFd input_;
  os_linux::UniqueFd output_;
  std::string buffered_;
};

// The number of descriptors the test process has open.
int OpenDescriptorCount();

// A folder of its own under the system's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies an executable to a new path, ready to run.
void CopyExecutable(const std::string& from, const std::string& to);

// A copy of the threads child (its program given) at a path of the test's choosing, running
// until the test ends. It has loaded its libraries once it has written its first line.
class RunningCopy {
 public:
  RunningCopy(const std::string& threadsChild, const std::string& folder, const std::string& name);

  bool started() const { return started_; }
  const std::string& path() const { return path_; }
  os::DWORD pid() const { return static_cast<os::DWORD>(child_.pid()); }

 private:
  static std::string MakeCopy(const std::string& threadsChild, const std::string& folder,
                              const std::string& name);

  std::string path_;
  ChildProcess child_;
  bool started_ = false;
};

}  // namespace quorvel_test
