// The process list's workload: COUNT sleeping children in a new session and process group of
// their own, so that the run script ends them all, and nothing else, with one signal to the
// group. Prints "ready" once they all exist, then sleeps with them.
//
//   process_crowd COUNT
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A child sleeps until it is signalled, and goes with its parent should the parent go first.
[[noreturn]] void Sleep(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) {
    _exit(EXIT_SUCCESS);
  }
  for (;;) {
    pause();
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const long count = argc == 2 ? std::atol(argv[1]) : -1;
  if (count < 0) {
    std::fprintf(stderr, "usage: process_crowd COUNT\n");
    return 2;
  }
  if (setsid() < 0) {
    std::perror("process_crowd: setsid");
    return EXIT_FAILURE;
  }
  const pid_t parent = getpid();
  for (long child = 0; child < count; ++child) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("process_crowd: fork");
      return EXIT_FAILURE;
    }
    if (pid == 0) {
      Sleep(parent);
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  return EXIT_SUCCESS;
}
