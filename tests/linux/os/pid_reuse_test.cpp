// Process and thread IDs handed on to another process, made to happen at an exact moment: the
// test runs as the first process of a PID namespace of its own (unshare --pid --mount-proc), so
// that it alone takes IDs there and can name the ID the next process gets. Every process acted
// on is a child of this test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os.h"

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

// A thread of the listed process ends, and its ID goes to a new process before the quit is
// posted: the quit is for the thread within the listed process, and reaches nobody.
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
  const pid_t worker = threads.at(1);

  const os::ScopedHandle pinned(
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(listed->pid())));
  ASSERT_TRUE(pinned.valid());
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
  ASSERT_NE(snapshot.get(), os::INVALID_HANDLE_VALUE);
  listed->Kill();
  listed.reset();

  const auto newcomer = StartWithId(worker, "/bin/sleep", {"1000"});
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(os::PostThreadMessageA(static_cast<os::DWORD>(worker), os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(newcomer->StillRunning()) << "the quit reached the process that took the ID";
}

}  // namespace
