// Process and thread IDs handed on to another process, made to happen at an exact moment: the
// test runs as the first process of a PID namespace of its own (unshare --pid --mount-proc), so
// that it alone takes IDs there and can name the ID the next process gets. Every process acted
// on is a child of this test.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/os/unique_fd.h"
#include "platform/os.h"
#include "task_actions/task_actions.h"

namespace {

using quorvel_test::ChildProcess;

std::uint64_t Value(const os::FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::uint64_t Now() {
  os::FILETIME now{};
  os::GetSystemTimeAsFileTime(&now);
  return Value(now);
}

std::optional<std::uint64_t> StartOf(const os::ScopedHandle& process) {
  os::FILETIME created{}, exited{}, kernel{}, user{};
  if (os::GetProcessTimes(process.get(), &created, &exited, &kernel, &user) == 0) {
    return std::nullopt;
  }
  return Value(created);
}

// Starts the program as the process with exactly that ID. An ended process's ID is freed a
// moment after the process has been reaped (a thread's, after its process was): until it is,
// the next process gets a later ID, and is ended again, its own child.
std::unique_ptr<ChildProcess> StartWithId(pid_t id, const std::string& program,
                                          const std::vector<std::string>& arguments) {
  constexpr int kAttempts = 10000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      last << id - 1;
    }
    auto child = std::make_unique<ChildProcess>(program, arguments);
    if (child->pid() == id) {
      return child;
    }
    child->Kill();
  }
  ADD_FAILURE() << "the ID " << id << " was never free again";
  return nullptr;
}

class PidReuseTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getpid(), 1) << "run as the first process of a PID namespace of its own";
  }
};

// The listed process ends and the same executable starts again under its ID: only the start
// time tells the new run from the listed one.
TEST_F(PidReuseTest, ANewRunUnderTheListedIdStartedAfterTheLoad) {
  auto listed = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"1000"});
  const pid_t id = listed->pid();
  std::uint64_t listed_start = 0;
  {
    const os::ScopedHandle pinned(
        os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(id)));
    ASSERT_TRUE(pinned.valid());
    const auto start = StartOf(pinned);
    ASSERT_TRUE(start);
    listed_start = *start;
  }
  // The list is loaded once the clock has moved on past the process's start (times count in
  // clock ticks).
  std::uint64_t loaded = Now();
  while (loaded <= listed_start) {
    ::usleep(1000);
    loaded = Now();
  }
  listed->Kill();
  listed.reset();

  const auto newcomer = StartWithId(id, "/bin/sleep", {"1000"});
  ASSERT_TRUE(newcomer);
  const os::ScopedHandle pinned(
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(id)));
  ASSERT_TRUE(pinned.valid());
  const auto start = StartOf(pinned);
  ASSERT_TRUE(start);
  EXPECT_GE(*start, loaded) << "the new run shows a start before the load";
  EXPECT_LT(listed_start, loaded);
}

// The owner is pinned, then ends, and its ID goes to another program before the checks: the
// pinned handle answers nothing and ends nothing.
TEST_F(PidReuseTest, APinnedProcessWhoseIdWasHandedOnIsNeitherAskedNorEnded) {
  auto pinned_child =
      std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"1000"});
  const pid_t id = pinned_child->pid();
  const os::ScopedHandle pinned(os::OpenProcess(
      os::PROCESS_TERMINATE | os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(id)));
  ASSERT_TRUE(pinned.valid());
  pinned_child->Kill();
  pinned_child.reset();

  const auto newcomer = StartWithId(id, "/bin/sleep", {"1000"});
  ASSERT_TRUE(newcomer);
  EXPECT_FALSE(StartOf(pinned)) << "the start time of the newcomer was given";
  EXPECT_EQ(os::TerminateProcess(pinned.get(), 0), 0);
  EXPECT_TRUE(newcomer->StillRunning());
}

// A thread of the listed process was opened, then the process ends and the thread's ID goes to
// a new process before the quit is posted: the opened thread is no longer the listed
// process's, and the quit reaches nobody.
TEST_F(PidReuseTest, AQuitForAThreadWhoseIdWentToAnotherProcessReachesNobody) {
  auto listed =
      std::make_unique<ChildProcess>(QUORVEL_THREADS_CHILD, std::vector<std::string>{"3", "exit"});
  std::istringstream line(listed->ReadLine().value_or(""));
  std::string word;
  std::vector<pid_t> threads;
  line >> word;
  for (pid_t tid = 0; word == "TIDS" && line >> tid;) {
    threads.push_back(tid);
  }
  ASSERT_EQ(threads.size(), 3u);
  const auto worker = static_cast<os::DWORD>(threads.at(1));

  const os::ScopedHandle pinned(
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(listed->pid())));
  ASSERT_TRUE(pinned.valid());
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
  ASSERT_NE(snapshot.get(), os::INVALID_HANDLE_VALUE);
  const os::ScopedHandle thread(os::OpenThread(os::THREAD_QUERY_INFORMATION, 0, worker));
  ASSERT_TRUE(thread.valid());
  listed->Kill();
  listed.reset();

  const auto newcomer = StartWithId(static_cast<pid_t>(worker), "/bin/sleep", {"1000"});
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(os::GetProcessIdOfThread(thread.get()), 0u);
  EXPECT_EQ(os::OpenThread(os::THREAD_QUERY_INFORMATION, 0, worker), 0);
  EXPECT_EQ(os::PostThreadMessageA(worker, os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(newcomer->StillRunning()) << "the quit reached the process that took the ID";
}

// A filter for the calling thread alone: every system call that sends SIGTERM (to a process, a
// thread or through a pidfd) stops before it is made, until the holder of the listener lets it
// go on. Other signals, and the signal 0 that only asks whether a process is there, pass.
os_linux::UniqueFd HoldEverySigtermOfThisThread() {
  constexpr std::uint32_t kSignalInArgument1[] = {SYS_kill, SYS_tkill, SYS_pidfd_send_signal,
                                                  SYS_rt_sigqueueinfo};
  constexpr std::uint32_t kSignalInArgument2[] = {SYS_tgkill, SYS_rt_tgsigqueueinfo};
  // The low half of an argument: the signal numbers are small, and the machines run little
  // endian.
  const auto argument = [](std::size_t index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
  };
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, nr)))};
  // Layout: the comparisons, "allow", then the test of argument 1 and that of argument 2, then
  // "hold" and "allow".
  constexpr std::size_t kComparisons = 6;
  constexpr std::size_t kTestOfArgument1 = 1 + kComparisons + 1;
  constexpr std::size_t kTestOfArgument2 = kTestOfArgument1 + 2;
  constexpr std::size_t kHold = kTestOfArgument2 + 2;
  const auto jump_to = [&program](std::size_t target) {
    return static_cast<std::uint8_t>(target - program.size() - 1);
  };
  for (const std::uint32_t call : kSignalInArgument1) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, jump_to(kTestOfArgument1), 0));
  }
  for (const std::uint32_t call : kSignalInArgument2) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, jump_to(kTestOfArgument2), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const std::size_t index : {1U, 2U}) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(index)));
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGTERM, jump_to(kHold), jump_to(kHold + 1)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return os_linux::UniqueFd();
  }
  return os_linux::UniqueFd(static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter)));
}

// Whether SIGTERM waits, blocked, for the process or one of its threads.
bool SigtermPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool pending = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      pending = pending || (mask & (1ULL << (SIGTERM - 1))) != 0;
    }
  }
  return pending;
}

// A program started with SIGTERM blocked (the mask is inherited through fork and exec), so that
// a SIGTERM sent to it stays there to be seen instead of ending it.
std::unique_ptr<ChildProcess> StartWithIdAndSigtermBlocked(pid_t id) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &term, &before);
  auto child = StartWithId(id, "/bin/sleep", {"1000"});
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return child;
}

// The clean kill is held at the very system call that sends its SIGTERM, after every check has
// passed. Meanwhile the listed process ends and its ID goes to a new process; then the call
// goes on. It reaches the listed process through its pin, or nobody: never the new process.
TEST_F(PidReuseTest, ACleanKillHeldAtItsSignalWhileTheIdIsHandedOnReachesNobody) {
  auto listed = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"1000"});
  const pid_t id = listed->pid();
  const os_linux::UniqueFd done(::eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(done.valid());
  std::promise<int> listener_made;
  std::future<int> listener_fd = listener_made.get_future();
  bool posted = false;
  std::thread clean_kill([&] {
    os_linux::UniqueFd listener = HoldEverySigtermOfThisThread();
    listener_made.set_value(listener.valid() ? ::dup(listener.get()) : -errno);
    if (listener.valid()) {
      // As the program does: the process pinned, then its threads posted.
      const os::ScopedHandle pinned(
          os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(id)));
      posted = pinned.valid() && qRVL_EXE::PostQuitToProcess(static_cast<os::DWORD>(id));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(done.get(), &one, sizeof one);
  });
  const int listener_or_error = listener_fd.get();
  const os_linux::UniqueFd listener(listener_or_error >= 0 ? listener_or_error : -1);
  std::unique_ptr<ChildProcess> newcomer;
  int held = 0;
  bool finished = false;
  // Long enough for any loaded machine; only a hung test waits this long.
  constexpr int kPatienceMs = 60'000;
  while (listener.valid() && !finished) {
    pollfd waits[] = {{listener.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    if (::poll(waits, 2, kPatienceMs) <= 0) {
      ADD_FAILURE() << "the clean kill neither signalled nor finished";
      break;
    }
    finished = (waits[1].revents & POLLIN) != 0;
    if ((waits[0].revents & POLLIN) == 0) {
      continue;
    }
    seccomp_notif request{};
    if (::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      continue;
    }
    if (++held == 1) {
      listed->Kill();
      listed.reset();
      newcomer = StartWithIdAndSigtermBlocked(id);
    }
    seccomp_notif_resp response{};
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  clean_kill.join();

  ASSERT_TRUE(listener.valid()) << "no seccomp listener: " << std::strerror(-listener_or_error);
  EXPECT_TRUE(posted) << "the listed process was not pinned, or had no thread in the snapshot";
  ASSERT_GE(held, 1) << "the clean kill sent no SIGTERM at all";
  ASSERT_TRUE(newcomer) << "no new process took the ID " << id;
  EXPECT_FALSE(SigtermPending(newcomer->pid()))
      << "the new process with the listed ID " << id << " received the SIGTERM";
  EXPECT_TRUE(newcomer->StillRunning());
}

}  // namespace
