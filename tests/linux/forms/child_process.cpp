/*
 * Starts helper processes with posix_spawn, with their standard output and standard error led back
 * through pipes, and polls them for lines of output and for their end; a ChildProcess still
 * running when it is destroyed is killed and reaped. EnvironmentWith builds the environment a
 * child gets from the test's own. TestWindow builds on ChildProcess: the child prints its window
 * id as its first line, then the constructor waits for the child's start clock tick to pass and
 * for the window manager to manage the window. Its destructor kills the child and waits until the
 * X server and the window manager have dropped that window.
 */
#include "tests/linux/forms/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "gtest/gtest.h"

// The process's own environment, which EnvironmentWith copies; it is declared here because the
// POSIX headers need not declare it.
extern char** environ;

namespace forms_test {
namespace {

using Clock = std::chrono::steady_clock;
// How long a test window may take to print its id, to be managed or to vanish; it also bounds the
// wait for the start tick to pass.
constexpr std::chrono::milliseconds kWindowPatience{15000};
// Pause between checks in Eventually and WaitForEnd, so a wait ends at most about one step after
// its condition comes true.
constexpr std::chrono::milliseconds kPollStep{10};

struct Pipe {
  int read = -1;
  int write = -1;
};

// Both ends are close-on-exec, so a child keeps only the copies the dup2 actions put on 1 and 2,
// which lose the flag. Without it the child would hold its own write end open and the reader would
// never see end of file.
Pipe NewPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  return {ends[0], ends[1]};
}

// Checks the condition before the deadline, so a condition already true returns at once even with
// a zero limit; otherwise it checks again after each kPollStep until the deadline has passed.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

bool Contains(const std::vector<XWindowId>& windows, XWindowId window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// The pointers point into the strings of texts, so that vector must outlive every use of the
// result and stay unchanged meanwhile; the trailing null ends the list, as posix_spawn requires.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  const Pipe output = NewPipe();
  const Pipe errors = NewPipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and standard error become the write ends of the two pipes;
  // standard input is inherited unchanged.
  posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // A copy, because PointersTo needs strings it can point into and the parameter is const.
  std::vector<std::string> envp = environment;
  std::vector<char*> argPointers = PointersTo(argv);
  std::vector<char*> envPointers = PointersTo(envp);
  // posix_spawn returns an error number rather than setting errno, which is why failure goes to
  // strerror; the program is taken as a path and not looked up in PATH.
  const int failure = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends in every case, so the child is the only writer left and the
  // read ends see end of file once it closes them or ends.
  close(output.write);
  close(errors.write);
  output_ = output.read;
  errors_ = errors.read;
  // The read ends are closed here because a constructor that throws runs no destructor.
  if (failure != 0) {
    close(output_);
    close(errors_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failure));
  }
}

ChildProcess::~ChildProcess() {
  // Status reaps a child that has already ended, so only a child still running is killed, and a
  // pid already reaped is never signalled; the blocking waitpid then reaps the killed child.
  if (!Status()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  close(output_);
  close(errors_);
}

// Lines are cut from pending_, which keeps whatever followed the last returned line, so bytes read
// past one line serve the next call. Example: a read that brings "42\n43" returns "42" and keeps
// "43" until its line end arrives.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // The time left is recomputed on every round, so a poll that wakes early, by a signal or for a
    // partial line, never stretches the overall limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd ready{output_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again; that round either finds the deadline
    // passed or polls for the remainder.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[256];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    // End of file or a read error: no further line can come, and any partial text stays in
    // pending_ unreturned.
    if (got <= 0) {
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

// The status is cached once waitpid has reaped the child, since a second waitpid on that pid
// cannot return it again; WNOHANG keeps the call from blocking while the child runs.
std::optional<int> ChildProcess::Status() {
  if (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    }
  }
  return status_;
}

// Polls Status every kPollStep instead of blocking in waitpid, so the limit holds; the final
// Status call catches an end that came during the last sleep.
std::optional<int> ChildProcess::WaitForEnd(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!Status() && Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
  }
  return Status();
}

// Reads until end of file, so it blocks until every writer has closed standard error, as happens
// when the child ends; with a child still running, this call waits.
std::string ChildProcess::ErrorOutput() {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(errors_, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// An entry matches a change by the name before its first '=', so a change without '=' only
// removes. Kept entries keep their order and the changes follow them: with HOME=/h and PATH=/p
// present, {"HOME=/x", "PATH"} drops both and appends HOME=/x.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
      return nameOf(c) == nameOf(text);
    });
    if (!changed) {
      environment.push_back(text);
    }
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) {
      environment.push_back(change);
    }
  }
  return environment;
}

namespace {

// The helper's command line: the title first, then one flag for each choice that is not the
// default.
std::vector<std::string> TestWindowArguments(const std::string& title, TestWindow::OnTerm onTerm,
                                             TestWindow::Shown shown, TestWindow::Title kind) {
  std::vector<std::string> arguments{title};
  if (onTerm == TestWindow::OnTerm::Survive) {
    arguments.emplace_back("--survive-term");
  }
  if (shown == TestWindow::Shown::Never) {
    arguments.emplace_back("--hidden");
  }
  if (kind == TestWindow::Title::ChangingEveryMillisecond) {
    arguments.emplace_back("--changing-title");
  }
  return arguments;
}

// The clock tick the process started in, as /proc/PID/stat gives it (field 22, after the
// program name in parentheses, which may itself hold blanks).
std::optional<unsigned long long> StartTick(pid_t pid) {
  // A process that is gone gives an empty text, which has no ')' and so yields nothing.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last ')' ends the name, since the name itself may hold ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // The text after ')' begins with field 3, so this skips fields 3 to 21 and the next number read
  // is field 22.
  for (int number = 3; number < 22 && fields >> field; ++number) {
  }
  unsigned long long tick = 0;
  return fields >> tick ? std::optional(tick) : std::nullopt;
}

unsigned long long TicksSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Clock ticks per second from sysconf, raised to 1 when sysconf fails with -1, so the division
  // below is never by zero.
  const auto perSecond = static_cast<unsigned long long>(std::max(sysconf(_SC_CLK_TCK), 1L));
  // Example at 100 ticks a second: 12 s and 345000000 ns since boot give 1200 + 345000000 /
  // 10000000 = 1234 ticks, on the same scale as the start tick.
  return static_cast<unsigned long long>(now.tv_sec) * perSecond +
         static_cast<unsigned long long>(now.tv_nsec) / (1'000'000'000ULL / perSecond);
}

// Quorvel takes a program that started in the same clock tick as a list load for a new one and
// ends nothing. Where the window manager shows the window at once (i3) and Quorvel runs in this
// process, the list can be loaded within that tick; so the window is ready for the tests once
// the clock has moved past the tick its program started in.
void WaitForTheStartTickToPass(pid_t pid) {
  const std::optional<unsigned long long> started = StartTick(pid);
  // Throws when the start tick cannot be read or the boot clock has not passed it within
  // kWindowPatience.
  if (!started || !Eventually([&] { return TicksSinceBoot() > *started; }, kWindowPatience)) {
    throw std::runtime_error("the test window's start time could not be read, or the clock stood");
  }
}

}  // namespace

TestWindow::TestWindow(const std::string& program, const std::string& windowTitle)
    : TestWindow(windowTitle, OnTerm::End, Shown::Yes, Title::Fixed, program) {}

TestWindow::TestWindow(const std::string& windowTitle, OnTerm onTerm, Shown shown, Title kind)
    : TestWindow(windowTitle, onTerm, shown, kind, QUORVEL_FORMS_TEST_WINDOW) {}

TestWindow::TestWindow(const std::string& windowTitle, OnTerm onTerm, Shown shown, Title kind,
                       const std::string& program)
    : title(windowTitle),
      process(program, TestWindowArguments(windowTitle, onTerm, shown, kind), EnvironmentWith({})) {
  // The helper's first line of output is its window id in decimal; std::stoul throws when the line
  // is not a number.
  const std::optional<std::string> id = process.ReadLine(kWindowPatience);
  if (!id) {
    throw std::runtime_error("the test window " + title + " did not appear");
  }
  window = std::stoul(*id);
  // Waited for before the return below, so a window that is never shown is also handed to the test
  // only after its start tick has passed.
  WaitForTheStartTickToPass(process.Pid());
  // A window never mapped is never managed, so waiting for the window manager would only time out.
  if (shown == Shown::Never) {
    return;
  }
  // Managed: the window manager lists it among its clients, has framed it and shows it. From
  // then on a window walk finds it. A tiling window manager (i3) gives no frame extents.
  const XSession x;
  // A frame is demanded only from a window manager that lists frame extents among what it
  // supports.
  const bool framesHaveExtents = x.Supports("_NET_FRAME_EXTENTS");
  if (!Eventually(
          [&] {
            return Contains(x.ManagedClients(), window) &&
                   (x.Frame(window) || !framesHaveExtents) && x.IsShown(window);
          },
          kWindowPatience)) {
    throw std::runtime_error("the window manager did not manage the test window " + title);
  }
}

// A walk ends where the window it stands on vanishes: a later walk of the test must not meet
// this window, or its frame, on their way out.
TestWindow::~TestWindow() {
  // Killing the process closes its X connection, which is what removes its window; WaitForEnd also
  // reaps the child, so ChildProcess's destructor finds nothing left to kill.
  if (!process.Status()) {
    kill(process.Pid(), SIGKILL);
    process.WaitForEnd(kWindowPatience);
  }
  const XSession x;
  // The server destroys the windows of a client once it sees the connection close.
  EXPECT_TRUE(Eventually([&] { return !x.Exists(window); }, kWindowPatience))
      << "the X server kept the window of " << title;
  // EXPECT rather than a throw, as a destructor must not throw: a failure marks the test and the
  // teardown goes on.
  EXPECT_TRUE(x.WindowManagerCaughtUp(kWindowPatience)) << "the window manager did not answer";
}

// The pid keeps titles apart between test processes, the serial between calls in one process: in
// process 1234, UniqueTitle("x") ends in "x 1234-1", the next call in "x 1234-2".
std::string UniqueTitle(const std::string& what) {
  static int serial = 0;
  return "quorvel test " + what + " " + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

}  // namespace forms_test
