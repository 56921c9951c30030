/*
 * Runs the churn helper as a child with pipes on its standard input and output, and collects its
 * "W id" and "P pid" report lines into two sets. Drain reads without blocking. Stop lets go of the
 * helper's input, reads the rest with blocking reads until end of file, and then reaps the helper.
 * The destructor kills and reaps only while Stop has not run. pending_ carries a partial last line
 * from one read to the next.
 */
#include "churn_feed.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quorvel_stress {
namespace {

struct Pipe {
  os_linux::UniqueFd read_end;
  os_linux::UniqueFd write_end;
};

Pipe NewPipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  return Pipe{os_linux::UniqueFd(ends[0]), os_linux::UniqueFd(ends[1])};
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChurnFeed::ChurnFeed(const std::string& program, unsigned seed) {
  std::string path = program;
  std::string seed_text = std::to_string(seed);
  std::vector<char*> argv{path.data(), seed_text.data(), nullptr};
  Pipe input = NewPipe();
  Pipe output = NewPipe();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  // In the child the pipes' own descriptors carry O_CLOEXEC and close at exec, so only the dup2
  // copies on 0 and 1 survive into the helper; exit status 127 marks a failed exec.
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(input.read_end.get(), STDIN_FILENO);
    ::dup2(output.write_end.get(), STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  input_ = std::move(input.write_end);
  output_ = std::move(output.read_end);
  ::fcntl(output_.get(), F_SETFL, O_NONBLOCK);
}

ChurnFeed::~ChurnFeed() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitForExit(pid_);
  }
}

void ChurnFeed::Drain() { ReadAvailable(); }

// Reads until the pipe has nothing more right now, or has reached its end.
void ChurnFeed::ReadAvailable() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // 0 is end of file once the helper has exited, and -1 with EAGAIN means nothing more for now
    // while the descriptor is non-blocking.
    if (got <= 0) {
      break;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
  TakeWholeLines();
}

void ChurnFeed::TakeWholeLines() {
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    TakeLine(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
  }
  // For pending_ "W 5\nP 7\nW 1", two lines are taken and the first 8 characters erased, which
  // leaves "W 1" for the next read to complete.
  pending_.erase(0, start);
}

void ChurnFeed::TakeLine(std::string_view line) {
  std::uint32_t value = 0;
  // The number starts after the kind letter and its space; one too large for 32 bits makes
  // from_chars fail, and the line is dropped.
  if (line.size() < 3 ||
      std::from_chars(line.data() + 2, line.data() + line.size(), value).ec != std::errc()) {
    return;
  }
  if (line[0] == 'W') {
    windows_.insert(value);
  } else if (line[0] == 'P') {
    processes_.insert(value);
  }
}

bool ChurnFeed::Stop() {
  if (pid_ <= 0) {
    return false;
  }
  input_.Reset();
  // Blocking from here on: the helper writes its last reports, ends its children and exits,
  // which closes the pipe.
  ::fcntl(output_.get(), F_SETFL, 0);
  ReadAvailable();
  const int status = WaitForExit(pid_);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorvel_stress
