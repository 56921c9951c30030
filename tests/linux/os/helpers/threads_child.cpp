// A child for the tests: runs a number of threads, prints their thread IDs on one line
// ("TIDS main worker..."), then waits until its standard input closes.
// Usage: threads_child COUNT exit|report|hide
//   exit:   SIGTERM ends the process (the default).
//   report: SIGTERM is caught; the thread that took it prints "TERM tid" and goes on.
//   hide:   SIGUSR1 makes the process undumpable, which turns its /proc entries unreadable to
//           callers without the right to trace it; it then prints "HIDDEN".
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only async-signal-safe calls: the number is formatted by hand and written at once.
void ReportTermination(int /*signal_number*/) {
  char line[32] = "TERM ";
  char digits[16];
  int count = 0;
  for (auto tid = static_cast<unsigned long>(gettid()); tid != 0 || count == 0; tid /= 10) {
    digits[count++] = static_cast<char>('0' + tid % 10);
  }
  std::size_t length = 5;
  while (count > 0) {
    line[length++] = digits[--count];
  }
  line[length++] = '\n';
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line, length);
}

void Hide(int /*signal_number*/) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  static constexpr char kLine[] = "HIDDEN\n";
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}

void Catch(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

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
  if (argc != 3) {
    std::fprintf(stderr, "usage: threads_child COUNT exit|report|hide\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  if (std::strcmp(argv[2], "report") == 0) {
    Catch(SIGTERM, &ReportTermination);
  } else if (std::strcmp(argv[2], "hide") == 0) {
    Catch(SIGUSR1, &Hide);
  }

  std::mutex mutex;
  std::condition_variable started;
  std::vector<pid_t> tids{gettid()};
  std::vector<std::thread> workers;
  for (int index = 1; index < count; ++index) {
    workers.emplace_back([&] {
      {
        const std::scoped_lock lock(mutex);
        tids.push_back(gettid());
      }
      started.notify_one();
      for (;;) {
        pause();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    started.wait(lock, [&] { return tids.size() == static_cast<std::size_t>(count); });
  }
  std::string line = "TIDS";
  for (const pid_t tid : tids) {
    line += " " + std::to_string(tid);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  WaitForInputToClose();
  std::_Exit(0);
}
