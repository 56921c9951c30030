// Processes a test starts: each is ended and reaped when the test lets go of it, so that no
// test leaves one behind, and a test only ever signals the processes it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/linux/forms/x_session.h"

namespace forms_test {

class ChildProcess {
 public:
  // Starts the program with the arguments and the environment ("NAME=value" entries); its
  // standard output and standard error come back through pipes.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  // The next line of its standard output, without the line end; nothing when none came
  // within the limit.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Its wait status once it has ended (the child is reaped then); nothing while it runs.
  std::optional<int> Status();
  std::optional<int> WaitForEnd(std::chrono::milliseconds limit);
  // What it wrote to standard error, read once it has ended.
  std::string ErrorOutput();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// The current environment with some entries changed ("NAME=value") or removed ("NAME").
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// A child process that maps one top-level window with a title of its own.
struct TestWindow {
  enum class OnTerm { End, Survive };
  enum class Shown { Yes, Never };
  enum class Title { Fixed, ChangingEveryMillisecond };
  // Starts the child and waits for its window to be mapped and managed, or, for a window
  // never shown, to exist.
  TestWindow(const std::string& title, OnTerm onTerm = OnTerm::End, Shown shown = Shown::Yes,
             Title kind = Title::Fixed);
  // The same child run from another copy of its executable.
  TestWindow(const std::string& program, const std::string& title);
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  // Ends the child, and waits until its window and the window's frame are gone.
  ~TestWindow();

  std::string title;
  ChildProcess process;
  XWindowId window = 0;

 private:
  TestWindow(const std::string& title, OnTerm onTerm, Shown shown, Title kind,
             const std::string& program);
};

// A title no other window has: the test's name and a serial number.
std::string UniqueTitle(const std::string& what);

}  // namespace forms_test
