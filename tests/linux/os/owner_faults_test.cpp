// The owner of a window is found whatever other programs hold: a file on a file system whose
// daemon has stopped, as a dropped network mount leaves, and a crowd of sockets. Runs as root
// inside a private X server (with-x-session), as the X server of a Wayland session's XWayland
// and of many X11 sessions runs as root; the questions are asked as the user "nobody", whose
// processes hold the window and the file, so that the X server's descriptors cannot be read.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/os/x_connection.h"
#include "platform/os.h"
#include "without_root.h"

namespace {

using quorvel_test::ChildProcess;
using quorvel_test::TempFolder;

// Far longer than any answer takes on a busy machine; a question still unanswered then has hung.
constexpr auto kHung = std::chrono::seconds(60);

std::vector<std::string> AsNobody(std::vector<std::string> command) {
  std::vector<std::string> arguments = without_root::AsNobody();
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

os::DWORD OwnerOf(os::HWND window) {
  os::DWORD owner = 0;
  os::GetWindowThreadProcessId(window, &owner);
  return owner;
}

// The owner as the user "nobody" asks for it, or nullopt where the question has not come back
// by kHung; `unblock` then runs, so that the question can end and the test with it.
template <typename Unblock>
std::optional<os::DWORD> OwnerAsNobodyWithin(os::HWND window, Unblock unblock) {
  std::promise<os::DWORD> answer;
  std::future<os::DWORD> answered = answer.get_future();
  std::thread asking([&] { without_root::Run([&] { answer.set_value(OwnerOf(window)); }); });
  const bool in_time = answered.wait_for(kHung) == std::future_status::ready;
  if (!in_time) {
    unblock();
  }
  asking.join();
  return in_time ? std::optional<os::DWORD>(answered.get()) : std::nullopt;
}

// A window of a program of the user "nobody", holding `sockets` local sockets besides.
class NobodysWindow {
 public:
  explicit NobodysWindow(const std::string& title, long sockets = 0)
      : child_("/usr/bin/setpriv", AsNobody({QUORVEL_TITLED_WINDOW_CHILD, "--sockets",
                                             std::to_string(sockets), title})) {
    const std::optional<std::string> line = child_.ReadLine();
    // setpriv runs the child in its own place: the process is the window's program.
    window_ = line ? static_cast<os::HWND>(std::stoul(*line)) : 0;
  }
  os::HWND window() const { return window_; }
  os::DWORD pid() const { return static_cast<os::DWORD>(child_.pid()); }

 private:
  ChildProcess child_;
  os::HWND window_ = 0;
};

bool Mounted(const std::string& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + folder + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A FUSE mount of a folder of the test's own (bindfs, in the foreground, so that its process is
// the daemon), which the test can stop and start again. Always running again and unmounted
// when it goes.
class FuseMount {
 public:
  FuseMount(const std::string& source, const std::string& mount_point)
      : mount_point_(mount_point),
        daemon_("/usr/bin/bindfs",
                {"-f", "-o", "allow_other,attr_timeout=0,entry_timeout=0", source, mount_point}) {
    for (int tries = 0; tries < 6000 && !Mounted(mount_point_) && daemon_.StillRunning(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount() {
    Continue();
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    daemon_.Kill();
  }

  bool mounted() const { return Mounted(mount_point_); }
  void Stop() { ::kill(daemon_.pid(), SIGSTOP); }
  void Continue() { ::kill(daemon_.pid(), SIGCONT); }

 private:
  std::string mount_point_;
  ChildProcess daemon_;
};

// A program of the user "nobody" holds a file open on a FUSE mount
// whose daemon then stops, as a dropped sshfs does. Asking the owner of an unrelated window
// must not follow that program's descriptors into the file system: it hung there, in the
// kernel, until the daemon came back.
TEST(OwnerFaultsTest, AStoppedFileSystemDaemonHoldsUpNoOwnerQuestion) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting the file system takes root";
  ASSERT_NE(os_linux::XConnection::Instance(), nullptr) << "run inside with-x-session";
  // A root without the FUSE device (a container, the lanes' private roots) mounts none.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no FUSE device here (/dev/fuse)";
  }
  const TempFolder folder;
  const std::string source = folder.path() + "/source";
  const std::string mount_point = folder.path() + "/mount";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
  std::ofstream(source + "/held") << "held open\n";
  // The folders of the test's own are the test user's; nobody passes through them.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);

  FuseMount mount(source, mount_point);
  ASSERT_TRUE(mount.mounted()) << "bindfs did not mount " << mount_point;
  ChildProcess holder("/usr/bin/setpriv",
                      AsNobody({"/bin/sh", "-c", "exec 3<\"$0\" && echo held && exec sleep 600",
                                mount_point + "/held"}));
  ASSERT_EQ(holder.ReadLine(), std::optional<std::string>("held"));
  const NobodysWindow unrelated("quorvel unrelated to the stopped mount");
  ASSERT_NE(unrelated.window(), 0u);

  mount.Stop();
  const std::optional<os::DWORD> owner =
      OwnerAsNobodyWithin(unrelated.window(), [&mount] { mount.Continue(); });
  ASSERT_TRUE(owner) << "the owner question had not come back after " << kHung.count()
                     << " s while a file system's daemon was stopped";
  EXPECT_EQ(*owner, unrelated.pid());
}

// The questions the provider asks of the kernel's socket diagnostics, counted here before each
// goes out.
std::size_t socket_questions = 0;
// Of those, the walks of the whole table, each of which costs what the whole system holds.
std::size_t table_walks = 0;

// A program holding many sockets among many more of other programs: its owner is found, with
// the kernel asked a few times for the table, not once for each of the program's sockets (each
// such question walks the kernel's whole table).
TEST(OwnerFaultsTest, TheOwnerOfAProgramWithManySocketsIsFoundInFewQuestions) {
  ASSERT_NE(os_linux::XConnection::Instance(), nullptr) << "run inside with-x-session";
  constexpr long kProgramSockets = 600;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  rlimit raised = limit;
  raised.rlim_cur = raised.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
  // Ten thousand sockets of other programs, where the test may hold that many descriptors.
  const std::size_t other_pairs =
      std::min<std::size_t>(5000, (static_cast<std::size_t>(raised.rlim_cur) - 256) / 2);
  std::vector<os_linux::UniqueFd> others;
  for (std::size_t pair = 0; pair < other_pairs; ++pair) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0)
        << "cannot open the other programs' sockets";
    others.emplace_back(ends[0]);
    others.emplace_back(ends[1]);
  }
  const NobodysWindow crowded("quorvel with many sockets", kProgramSockets);
  ASSERT_NE(crowded.window(), 0u);

  socket_questions = 0;
  table_walks = 0;
  const std::optional<os::DWORD> owner = OwnerAsNobodyWithin(crowded.window(), [] {});
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, crowded.pid());
  EXPECT_GT(socket_questions, 0u) << "the provider asked the kernel nothing about sockets";
  EXPECT_LT(socket_questions, static_cast<std::size_t>(kProgramSockets / 4))
      << "the kernel was asked about the program's sockets one by one";
  EXPECT_EQ(table_walks, 1u) << "one owner question walked the kernel's whole table " << table_walks
                             << " times";
  others.clear();
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// The provider's questions to the kernel pass here first, so that the test can count them.
extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags,
                          const struct sockaddr* address, socklen_t address_length) {
  int domain = 0;
  socklen_t domain_length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) == 0 &&
      domain == AF_NETLINK) {
    ++socket_questions;
    nlmsghdr header{};
    if (length >= sizeof header) {
      std::memcpy(&header, buffer, sizeof header);
      table_walks += (header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP ? 1 : 0;
    }
  }
  return ::syscall(SYS_sendto, fd, buffer, length, flags, address, address_length);
}
