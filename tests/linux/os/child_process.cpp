/*
 * Starts the tests' child processes with fork and execv, tying each child's standard input and
 * output to pipes held by ChildProcess. A third pipe reports a failed exec, so the constructor
 * returns only once the child runs its program or the failure is known. reaped_ records when
 * waitpid has collected the child, and Kill and the destructor act only on an unreaped one.
 * TempFolder and RunningCopy build on this: a copy of an executable placed in a folder and started
 * with the arguments "1" and "exit".
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quorvel_test {
namespace {

// Long enough for any child on a loaded machine; only a hung one takes this long.
constexpr int kQuietChildMs = 20'000;

// Owns both ends; each closes when the Pipe is destroyed unless moved out.
struct Pipe {
  os_linux::UniqueFd read_end;
  os_linux::UniqueFd write_end;
};

// Every end is close-on-exec, so after exec the child keeps only the two duplicated onto its stdin
// and stdout. The report pipe's write end then closes on its own.
Pipe NewPipe(int flags) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, flags) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  return Pipe{os_linux::UniqueFd(ends[0]), os_linux::UniqueFd(ends[1])};
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecInChild(const Pipe& input, const Pipe& output, const Pipe& exec_report,
                              const std::vector<char*>& argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::dup2(input.read_end.get(), STDIN_FILENO);
  ::dup2(output.write_end.get(), STDOUT_FILENO);
  ::execv(argv[0], argv.data());
  // Copied before write can change errno; the parent reads these bytes as the exec error.
  const int error = errno;
  [[maybe_unused]] const ssize_t written =
      ::write(exec_report.write_end.get(), &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// argv points into words, so words must outlive the fork. Both are built before forking, because
// the child may not allocate.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  Pipe input = NewPipe(O_CLOEXEC);
  Pipe output = NewPipe(O_CLOEXEC);
  Pipe exec_report = NewPipe(O_CLOEXEC);
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ExecInChild(input, output, exec_report, argv);
  }
  // The parent's copy of the write end must close, or the read below would never see end-of-file
  // after a successful exec.
  exec_report.write_end.Reset();
  int exec_error = 0;
  // The report pipe closes on a successful exec; an error number comes through otherwise.
  const ssize_t got = ::read(exec_report.read_end.get(), &exec_error, sizeof exec_error);
  // The parent keeps input's write end and output's read end; the child's ends close with the
  // local Pipes at return.
  input_ = std::move(input.write_end);
  output_ = std::move(output.read_end);
  // A positive count means exec failed and the child is ending with 127; Wait reaps it before the
  // throw.
  if (got > 0) {
    Wait();
    throw std::runtime_error("cannot run " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    Kill();
  }
}

// Serves whole lines from buffered_ before reading more. With "a\nb" buffered, "a" comes back and
// "b" waits for its line feed. A child quiet for 20 seconds, or one whose output has ended, gives
// nullopt, and a last line without a line feed is never returned.
std::optional<std::string> ChildProcess::ReadLine() {
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    pollfd ready{output_.get(), POLLIN, 0};
    if (::poll(&ready, 1, kQuietChildMs) <= 0) {
      return std::nullopt;
    }
    char chunk[512];
    const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
    if (got <= 0) {
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::StillRunning() {
  if (reaped_) {
    return false;
  }
  int status = 0;
  // WNOHANG: 0 means still running, pid_ means it ended and is now reaped, and -1 reads as not
  // running.
  const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
  if (ended == pid_) {
    reaped_ = true;
  }
  return ended == 0;
}

int ChildProcess::Wait() {
  int status = 0;
  // Retried only when a signal interrupts the wait; the child counts as reaped either way.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

void ChildProcess::Kill() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// mkdtemp replaces the XXXXXX in place with a unique name and creates the folder for the owner
// alone.
TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-os-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void CopyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

RunningCopy::RunningCopy(const std::string& threadsChild, const std::string& folder,
                         const std::string& name)
    : path_(MakeCopy(threadsChild, folder, name)), child_(path_, {"1", "exit"}) {
  // False when the copy wrote no line within ChildProcess's wait.
  started_ = child_.ReadLine().has_value();
}

std::string RunningCopy::MakeCopy(const std::string& threadsChild, const std::string& folder,
                                  const std::string& name) {
  std::filesystem::create_directories(folder);
  // The folder is created before canonical, which needs the folder to exist; the resulting path
  // has no symbolic links in it.
  const std::string path = std::filesystem::canonical(folder).string() + "/" + name;
  CopyExecutable(threadsChild, path);
  return path;
}

}  // namespace quorvel_test
