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

// The quit goes to a thread within the process the latest thread snapshot listed it under, as
// the clean kill posts it while walking its snapshot.
os::ScopedHandle ThreadSnapshot() {
  return os::ScopedHandle(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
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

TEST(PostThreadMessage, QuitEndsAChildThatTakesTheDefaultAction) {
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  const os::ScopedHandle snapshot = ThreadSnapshot();

  EXPECT_NE(os::PostThreadMessageA(child.worker(), os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(KilledBy(child.process.Wait(), SIGTERM));
}

TEST(PostThreadMessage, QuitReachesTheAddressedThreadOfAChildThatGoesOn) {
  ThreadsChild child("report");
  ASSERT_EQ(child.threads.size(), 3u);
  const os::ScopedHandle snapshot = ThreadSnapshot();

  for (const os::DWORD thread : {child.worker(), child.threads.at(0)}) {
    EXPECT_NE(os::PostThreadMessageA(thread, os::WM_QUIT, 0, 0), 0);
    EXPECT_EQ(child.process.ReadLine(), "TERM " + std::to_string(thread));
  }
  EXPECT_TRUE(child.process.StillRunning());
}

TEST(PostThreadMessage, OnlyQuitIsPostedAndOnlyToAThreadThatExists) {
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);
  ChildProcess ended("/bin/true", {});
  ended.Wait();
  const os::ScopedHandle snapshot = ThreadSnapshot();
  constexpr os::UINT kWmClose = 0x0010;

  EXPECT_EQ(os::PostThreadMessageA(child.worker(), kWmClose, 0, 0), 0);
  EXPECT_EQ(os::PostThreadMessageA(static_cast<os::DWORD>(ended.pid()), os::WM_QUIT, 0, 0), 0);
  EXPECT_EQ(os::PostThreadMessageA(0, os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(child.process.StillRunning());
}

// A thread that started after the latest snapshot was taken is no thread the program listed.
TEST(PostThreadMessage, AThreadNoSnapshotListedIsPostedNothing) {
  const os::ScopedHandle snapshot = ThreadSnapshot();
  ThreadsChild child("exit");
  ASSERT_EQ(child.threads.size(), 3u);

  EXPECT_EQ(os::PostThreadMessageA(child.worker(), os::WM_QUIT, 0, 0), 0);
  EXPECT_TRUE(child.process.StillRunning());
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
