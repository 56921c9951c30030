// Terminate's checks in Window Mode as the socket table grows: the checks before the prompt and
// the checks after OK, through the real providers, on a window whose program holds a number of
// local sockets, among a number of sockets on the system. Beside them, in the same run: the
// limit, one walk of the kernel's table of local sockets, and the way of asking each socket by
// its inode, each question a walk of the kernel's table, that the checks used before.
//
// Usage: terminate_checks [--runs N] SYSTEM_SOCKETS,... PROGRAM_SOCKETS,...
// Prints a Markdown table; needs an X display. The sockets are the bench's own: a process that
// holds the system's share, and the window's program.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/os/unix_sockets.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool OpenSocketPairs(long pairs) {
  for (long pair = 0; pair < pairs; ++pair) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
      return false;
    }
  }
  return true;
}

// A child that holds what `hold` opens, writes one line (its result) and waits for its end.
class Holder {
 public:
  explicit Holder(const std::function<std::string()>& hold) {
    int to_parent[2] = {-1, -1};
    if (::pipe(to_parent) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      const std::string line = hold() + "\n";
      if (::write(to_parent[1], line.data(), line.size()) < 0) {
        ::_exit(1);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(to_parent[1]);
    char buffer[64] = {};
    const ssize_t got = ::read(to_parent[0], buffer, sizeof buffer - 1);
    ::close(to_parent[0]);
    line_ = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// The local sockets of this network namespace now.
long SystemSockets() {
  std::ifstream table("/proc/net/unix");
  long lines = 0;
  for (std::string line; std::getline(table, line);) {
    ++lines;
  }
  return std::max(0L, lines - 1);
}

// The window's program: an X client with one window and `sockets` local sockets besides.
std::string HoldWindowAndSockets(long sockets) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return "0";
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XSync(display, False);
  RaiseDescriptorLimit();
  return OpenSocketPairs(sockets / 2) ? std::to_string(window) : "0";
}

double Milliseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Work>
double MedianMs(int runs, Work work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - start));
  }
  return Median(times);
}

constexpr os::DWORD kPinToEnd = os::PROCESS_TERMINATE | os::PROCESS_QUERY_INFORMATION;

// What Terminate asks before its prompt: the owner, the pin, the program's file, its start.
bool ChecksBeforePrompt(os::HWND window, os::DWORD expected) {
  const os::DWORD owner = os::WindowOwnerOf(window).processId;
  const os::ScopedHandle process(os::OpenProcess(kPinToEnd, 0, owner));
  const os::ScopedHandle modules(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, owner));
  os::MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  os::Module32First(modules.get(), &module);
  os::FILETIME times[4] = {};
  os::GetProcessTimes(process.get(), &times[0], &times[1], &times[2], &times[3]);
  return owner == expected;
}

// What Terminate asks after OK: the owner again, and the pinned process's start.
bool ChecksAfterOk(os::HWND window, os::DWORD expected, const os::ScopedHandle& process) {
  const os::DWORD owner = os::WindowOwnerOf(window).processId;
  os::FILETIME times[4] = {};
  os::GetProcessTimes(process.get(), &times[0], &times[1], &times[2], &times[3]);
  return owner == expected;
}

// The way before: every socket of the program and its other end asked by inode, twice for one
// owner question (the program's connections are counted before and after the server's list).
void QuestionsOneByOne(pid_t program) {
  const auto held = os_linux::SocketsOfProcess(program);
  for (int count = 0; count < 2 && held; ++count) {
    os_linux::UnixSocketLookup sockets;
    for (const ino_t socket : *held) {
      const auto mine = sockets.Find(socket);
      if (mine && mine->peer != 0) {
        sockets.Find(mine->peer);
      }
    }
  }
}

std::vector<long> Numbers(const std::string& list) {
  std::vector<long> numbers;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
  }
  return numbers;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    next = 3;
  }
  if (argc - next != 2) {
    std::fprintf(stderr,
                 "usage: terminate_checks [--runs N] SYSTEM_SOCKETS,... PROGRAM_SOCKETS,...\n");
    return 2;
  }
  std::printf(
      "| the window's program holds | sockets on the system | prompt's checks | checks after "
      "OK | limit: one walk of the table | each socket asked by inode (the way before) |\n"
      "|---|---|---|---|---|---|\n");
  for (const long system : Numbers(argv[next])) {
    for (const long program_sockets : Numbers(argv[next + 1])) {
      const Holder program([program_sockets] { return HoldWindowAndSockets(program_sockets); });
      const long others = std::max(0L, system - SystemSockets());
      const Holder crowd([others] {
        RaiseDescriptorLimit();
        return OpenSocketPairs(others / 2) ? std::string("ready") : std::string("short");
      });
      const auto window = static_cast<os::HWND>(std::strtoul(program.line().c_str(), nullptr, 10));
      const auto pid = static_cast<os::DWORD>(program.pid());
      if (window == 0 || crowd.line() != "ready\n" || !ChecksBeforePrompt(window, pid)) {
        std::printf("| %ld | %ld | failed | failed | | |\n", program_sockets, system);
        continue;
      }
      const os::ScopedHandle pinned(os::OpenProcess(kPinToEnd, 0, pid));
      const double prompt = MedianMs(runs, [&] { ChecksBeforePrompt(window, pid); });
      const double after = MedianMs(runs, [&] { ChecksAfterOk(window, pid, pinned); });
      const double walk = MedianMs(runs, [] {
        os_linux::UnixSocketLookup sockets;
        sockets.Walk();
      });
      const double one_by_one =
          MedianMs(std::min(runs, 3), [&] { QuestionsOneByOne(program.pid()); });
      std::printf("| %ld | %ld | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", program_sockets,
                  SystemSockets(), prompt, after, walk, one_by_one);
      std::fflush(stdout);
    }
  }
  return 0;
}
