// Ending processes: the outright kill through an opened process, and the quit request posted
// to a thread. Every process acted on is a child of this test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os.h"

namespace {

using quorvel_test::ChildProcess;

// A threads child with its thread IDs, main thread first.
struct ThreadsChild {
  explicit ThreadsChild(const char* on_term) : process(QUORVEL_THREADS_CHILD, {"3", on_term}) {
    std::istringstream line(process.ReadLine().value_or(""));
    std::string word;
    line >> word;
    for (os::DWORD tid = 0; word == "TIDS" && line >> tid;) {
      threads.push_back(tid);
    }
  }

  os::DWORD pid() const { return static_cast<os::DWORD>(process.pid()); }
  os::DWORD worker() const { return threads.at(1); }

  ChildProcess process;
  std::vector<os::DWORD> threads;
};

// The quit goes to a thread the latest thread snapshot listed, opened through the opened
// process it was listed under, as the clean kill opens and posts while walking its snapshot.
os::ScopedHandle ThreadSnapshot() {
  return os::ScopedHandle(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
}

os::HANDLE OpenProcessOf(const ThreadsChild& child) {
  return os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, child.pid());
}

os::HANDLE OpenThread(os::DWORD thread) {
  return os::OpenThread(os::THREAD_QUERY_INFORMATION, 0, thread);
}

bool KilledBy(int status, int signal_number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

TEST(TerminateProcess, KillsTheOpenedChild) {
  ChildProcess child("/bin/sleep", {"1000"});
  const os::ScopedHandle process(
      os::OpenProcess(os::PROCESS_TERMINATE, 0, static_cast<os::DWORD>(child.pid())));
  ASSERT_TRUE(process.valid());

  EXPECT_NE(os::TerminateProcess(process.get(), 0), 0);
  EXPECT_TRUE(KilledBy(child.Wait(), SIGKILL));
}

// The handle still names the ended process, never whichever process gets its ID next.
TEST(TerminateProcess, FailsOnceTheChildHasEndedAndBeenReaped) {
  ChildProcess child("/bin/true", {});
  const os::ScopedHandle process(
      os::OpenProcess(os::PROCESS_TERMINATE, 0, static_cast<os::DWORD>(child.pid())));
  ASSERT_TRUE(process.valid());
  EXPECT_EQ(child.Wait(), 0);

  EXPECT_EQ(os::TerminateProcess(process.get(), 0), 0);
}

TEST(TerminateProcess, NeedsTheTerminateRight) {
  ChildProcess child("/bin/sleep", {"1000"});
  const os::ScopedHandle process(os::OpenProcess(0, 0, static_cast<os::DWORD>(child.pid())));
  ASSERT_TRUE(process.valid());

  EXPECT_EQ(os::TerminateProcess(process.get(), 0), 0);
  EXPECT_TRUE(child.StillRunning());
}

TEST(OpenProcess, GivesNoHandleWhereThereIsNoProcess) {
  EXPECT_EQ(os::OpenProcess(os::PROCESS_TERMINATE, 0, 0), 0);
  // Beyond the largest process ID Linux hands out (2^22).
  EXPECT_EQ(os::OpenProcess(os::PROCESS_TERMINATE, 0, 0x7FFFFFF0), 0);
  EXPECT_EQ(os::OpenProcess(os::PROCESS_TERMINATE, 0, 0xFFFFFFFF), 0);
}

TEST(PostThreadMessage, QuitToAnOpenedThreadEndsAChildThatTakesTheDefaultAction) {
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  const os::ScopedHandle process(OpenProcessOf(child));
  const os::ScopedHandle snapshot = ThreadSnapshot();
  const os::ScopedHandle thread(OpenThread(child.worker()));
  ASSERT_TRUE(thread.valid());
  EXPECT_EQ(os::GetProcessIdOfThread(thread.get()), child.pid());

  EXPECT_NE(os::PostThreadMessageA(child.worker(), os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(KilledBy(child.process.Wait(), SIGTERM));
}

// The quit asks the process, not a thread: posted to each of its threads, it reaches the
// process once. The child reports each SIGTERM it takes and goes on, until its input closes.
TEST(PostThreadMessage, QuitToEveryThreadReachesTheProcessOnce) {
  ThreadsChild child("report");
  ASSERT_EQ(child.threads.size(), 3u);
  const os::ScopedHandle process(OpenProcessOf(child));
  const os::ScopedHandle snapshot = ThreadSnapshot();
  for (const os::DWORD tid : child.threads) {
    const os::ScopedHandle thread(OpenThread(tid));
    ASSERT_TRUE(thread.valid()) << tid;
    EXPECT_NE(os::PostThreadMessageA(tid, os::WM_QUIT, 0, 0), 0) << tid;
  }
  EXPECT_TRUE(child.process.StillRunning());
  child.process.CloseInput();
  std::vector<std::string> lines;
  while (const auto line = child.process.ReadLine()) {
    lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 1u) << "SIGTERMs taken: " << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines.front().starts_with("TERM ")) << lines.front();
}

TEST(PostThreadMessage, OnlyQuitIsPostedAndOnlyToAThreadHeldOpen) {
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  ChildProcess ended("/bin/true", {});
  ended.Wait();
  const os::ScopedHandle process(OpenProcessOf(child));
  const os::ScopedHandle snapshot = ThreadSnapshot();
  constexpr os::UINT kWmClose = 0x0010;
  {
    const os::ScopedHandle thread(OpenThread(child.worker()));
    ASSERT_TRUE(thread.valid());
    EXPECT_EQ(os::PostThreadMessageA(child.worker(), kWmClose, 0, 0), 0);
  }
  EXPECT_EQ(os::PostThreadMessageA(child.worker(), os::WM_QUIT, 0, 0), 0) << "closed again";
  EXPECT_EQ(os::PostThreadMessageA(child.threads.at(2), os::WM_QUIT, 0, 0), 0) << "never opened";
  EXPECT_EQ(OpenThread(static_cast<os::DWORD>(ended.pid())), 0);
  EXPECT_EQ(os::PostThreadMessageA(0, os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(child.process.StillRunning());
}

// A thread is opened only through an opened process, and only under the process a snapshot
// listed it for: no thread is reached by its number alone.
TEST(OpenThread, NeedsItsProcessOpenedAndTheThreadInTheLatestSnapshot) {
  const os::ScopedHandle early_snapshot = ThreadSnapshot();
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  {
    const os::ScopedHandle process(OpenProcessOf(child));
    EXPECT_EQ(OpenThread(child.worker()), 0) << "no snapshot listed it";
  }
  const os::ScopedHandle snapshot = ThreadSnapshot();
  EXPECT_EQ(OpenThread(child.worker()), 0) << "its process is not opened";
  const os::ScopedHandle process(OpenProcessOf(child));
  const os::ScopedHandle thread(OpenThread(child.worker()));
  EXPECT_TRUE(thread.valid());
  EXPECT_TRUE(child.process.StillRunning());
}

// The thread's process is told while both run, and no longer once the process has ended.
TEST(GetProcessIdOfThread, IsTheOpenedThreadsProcessUntilItEnds) {
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  const os::ScopedHandle process(OpenProcessOf(child));
  const os::ScopedHandle snapshot = ThreadSnapshot();
  const os::ScopedHandle thread(OpenThread(child.worker()));
  ASSERT_TRUE(thread.valid());
  EXPECT_EQ(os::GetProcessIdOfThread(thread.get()), child.pid());
  child.process.Kill();
  EXPECT_EQ(os::GetProcessIdOfThread(thread.get()), 0u);
  EXPECT_EQ(os::PostThreadMessageA(child.worker(), os::WM_QUIT, 0, 0), 0);
}

// The start time of an opened process, on the time line of the system's "now".
TEST(GetProcessTimes, AChildStartsBetweenTwoReadingsOfNow) {
  os::FILETIME before{};
  os::GetSystemTimeAsFileTime(&before);
  ChildProcess child("/bin/sleep", {"1000"});
  os::FILETIME after{};
  os::GetSystemTimeAsFileTime(&after);
  const os::ScopedHandle process(
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(child.pid())));
  ASSERT_TRUE(process.valid());
  os::FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_NE(os::GetProcessTimes(process.get(), &created, &exited, &kernel, &user), 0);
  const auto value = [](const os::FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  EXPECT_GE(value(created), value(before));
  EXPECT_LE(value(created), value(after));
}

TEST(GetProcessTimes, FailsOnceTheOpenedChildHasEndedAndSaysWhy) {
  ChildProcess child("/bin/true", {});
  const os::ScopedHandle process(
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, static_cast<os::DWORD>(child.pid())));
  ASSERT_TRUE(process.valid());
  EXPECT_EQ(child.Wait(), 0);
  os::FILETIME created{}, exited{}, kernel{}, user{};
  EXPECT_EQ(os::GetProcessTimes(process.get(), &created, &exited, &kernel, &user), 0);
  EXPECT_EQ(os::LastErrorText(), "The process has ended.");
}

}  // namespace
