// Who owns a window, where a window's own word cannot be trusted: a client that connected over
// the network and names a process of this machine in its properties, and a window the server
// kept after its client disconnected. Runs inside a private X server that also listens on TCP
// (with-x-session --listen-tcp), so that the test can be such a network client itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Xlib after GoogleTest: Xlib's macros (None, Bool, Status) would clash with its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "child_process.h"
#include "platform/linux/os/unique_fd.h"
#include "platform/linux/os/window_owner.h"
#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace {

using quorvel_test::ChildProcess;

std::string ThisHost() {
  char host[HOST_NAME_MAX + 1] = {};
  return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

// The same display, reached over TCP on this machine: ":N" becomes "localhost:N".
std::string DisplayOverTcp() {
  const char* display = std::getenv("DISPLAY");
  const std::string local = display != nullptr ? display : "";
  return local.rfind(':', 0) == 0 ? "localhost" + local : std::string();
}

os::DWORD OwnerOf(::Window window) {
  os::DWORD owner = 0;
  os::GetWindowThreadProcessId(static_cast<os::HWND>(window), &owner);
  return owner;
}

// The client is the window's owner, and is ended as Terminate ends one: pinned first, its
// ownership checked on the pin, then killed through it.
void ExpectFoundAndEndedThroughThePin(::Window window, ChildProcess& client) {
  const auto pid = static_cast<os::DWORD>(client.pid());
  EXPECT_EQ(OwnerOf(window), pid);
  const os::ScopedHandle pinned(
      os::OpenProcess(os::PROCESS_TERMINATE | os::PROCESS_QUERY_INFORMATION, 0, pid));
  ASSERT_TRUE(pinned.valid());
  ASSERT_EQ(OwnerOf(window), pid) << "still owned by the pinned process";
  EXPECT_NE(os::TerminateProcess(pinned.get(), 0), 0);
  const int status = client.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

class OwnerTest : public testing::Test {
 protected:
  void SetUp() override {
    local_ = XOpenDisplay(nullptr);
    ASSERT_NE(local_, nullptr) << "run inside with-x-session --listen-tcp";
    ASSERT_NE(os_linux::XConnection::Instance(), nullptr);
  }
  void TearDown() override {
    if (local_ != nullptr) {
      XCloseDisplay(local_);
    }
  }

  Display* local_ = nullptr;
};

// A client on TCP sets the properties a local program sets, naming a decoy process.
TEST_F(OwnerTest, AForgedPidOfANetworkClientNamesNoOwner) {
  ChildProcess decoy(QUORVEL_THREADS_CHILD, {"1", "exit"});
  ASSERT_TRUE(decoy.ReadLine()) << "the decoy did not start";
  const std::string address = DisplayOverTcp();
  ASSERT_FALSE(address.empty());
  Display* network = XOpenDisplay(address.c_str());
  ASSERT_NE(network, nullptr) << "the server does not listen on TCP: " << address;
  const ::Window forged =
      XCreateSimpleWindow(network, DefaultRootWindow(network), 0, 0, 80, 60, 0, 0, 0);
  const std::string host = ThisHost();
  XChangeProperty(network, forged, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(host.data()),
                  static_cast<int>(host.size()));
  const long decoy_pid = decoy.pid();
  XChangeProperty(network, forged, XInternAtom(network, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&decoy_pid), 1);
  XStoreName(network, forged, "Forged");
  XSync(network, False);
  // The same properties on a window of a local client, as a control: they are not what
  // decides the owner there either.
  const ::Window genuine =
      XCreateSimpleWindow(local_, DefaultRootWindow(local_), 0, 0, 80, 60, 0, 0, 0);
  XChangeProperty(local_, genuine, XInternAtom(local_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&decoy_pid), 1);
  XSync(local_, False);

  os_linux::XConnection& provider = *os_linux::XConnection::Instance();
  EXPECT_EQ(os_linux::ClientPidOfWindow(provider, forged), 0u)
      << "the server knows no PID for a network client";
  EXPECT_EQ(os_linux::OwnerFromWindowProperties(provider, forged),
            static_cast<os::DWORD>(decoy.pid()))
      << "the forgery is in place";
  EXPECT_EQ(OwnerOf(forged), 0u);
  EXPECT_EQ(OwnerOf(genuine), static_cast<os::DWORD>(getpid()));
  EXPECT_TRUE(decoy.StillRunning());
  XCloseDisplay(network);
}

struct RetainedCase {
  const char* mode;
  const char* description;
};

class RetainedWindows : public OwnerTest, public testing::WithParamInterface<RetainedCase> {};

// The server keeps the window and still reports the PID of the client that made it, whether
// that PID now names nothing, the same process no longer connected, or the same process
// connected again as another client.
TEST_P(RetainedWindows, AWindowWhoseClientHasGoneHasNoOwner) {
  ChildProcess child(QUORVEL_RETAINED_WINDOW_CHILD, {GetParam().mode});
  const std::string line = child.ReadLine().value_or("0");
  const ::Window retained = std::stoul(line);
  ASSERT_NE(retained, 0u);
  const auto child_pid = static_cast<os::DWORD>(child.pid());
  ASSERT_EQ(OwnerOf(retained), child_pid) << "while connected, the child owns its window";

  child.CloseInput();
  if (std::string(GetParam().mode) == "exit") {
    child.Wait();
  } else {
    ASSERT_EQ(child.ReadLine().value_or(""), "disconnected");
  }

  os_linux::XConnection& provider = *os_linux::XConnection::Instance();
  EXPECT_EQ(os_linux::ClientPidOfWindow(provider, retained), child_pid)
      << "the server still names the gone client's PID";
  EXPECT_EQ(OwnerOf(retained), 0u) << GetParam().description;

  // The kept window and the rest of that gone client's resources, and nothing else.
  XKillClient(local_, retained);
  XSync(local_, False);
}

INSTANTIATE_TEST_SUITE_P(
    ClientGone, RetainedWindows,
    testing::Values(RetainedCase{"exit", "the PID names no process"},
                    RetainedCase{"stay", "the process runs on without a connection"},
                    RetainedCase{"reconnect", "the process is connected again as another client"},
                    RetainedCase{"reconnect-dup",
                                 "the process holds its one new connection under two descriptors"}),
    [](const testing::TestParamInfo<RetainedCase>& tested) {
      std::string name = tested.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A client that connects the way python-xlib and Go's xgb do: through the socket in
// /tmp/.X11-unix, where Xlib and xcb take the abstract one. The server's end then has the
// filesystem address, which is the same server.
TEST_F(OwnerTest, AClientOnTheFilesystemSocketIsFoundAndEnded) {
  ChildProcess client("/usr/bin/python3", {QUORVEL_PYTHON_XLIB_WINDOW, "Through the filesystem"});
  const std::optional<std::string> line = client.ReadLine();
  ASSERT_TRUE(line) << "the python-xlib client made no window";
  const std::size_t space = line->find(' ');
  ASSERT_NE(space, std::string::npos) << *line;
  ASSERT_TRUE(line->substr(space + 1).starts_with("/tmp/.X11-unix/X"))
      << "the client is not on the filesystem socket: " << *line;
  const auto window = static_cast<::Window>(std::stoul(line->substr(0, space)));
  ExpectFoundAndEndedThroughThePin(window, client);
}

// A sandboxed client without network access: it reaches the server through the filesystem
// socket, since the abstract one belongs to the network namespace it left, and its own end of
// the connection is not among the sockets this namespace lists. The server's end is, and its
// peer is the client's socket.
TEST_F(OwnerTest, AClientInAnotherNetworkNamespaceIsFoundAndEndedThroughThePin) {
  ChildProcess client("/usr/bin/unshare", {"--user", "--map-root-user", "--net",
                                           QUORVEL_TITLED_WINDOW_CHILD, "Sandboxed"});
  const std::optional<std::string> line = client.ReadLine();
  ASSERT_TRUE(line) << "the client in its own network namespace made no window";
  const auto window = static_cast<::Window>(std::stoul(*line));
  ExpectFoundAndEndedThroughThePin(window, client);
}

// The X server's abstract address, "/tmp/.X11-unix/X<n>" (without its leading NUL), for DISPLAY.
std::string ServerAbstractName() {
  const char* display = std::getenv("DISPLAY");
  const std::string local = display != nullptr ? display : "";
  const std::size_t dot = local.find('.');
  return local.starts_with(':') ? "/tmp/.X11-unix/X" + local.substr(1, dot - 1) : std::string();
}

// A socket of the test's own, bound to `address` (the abstract namespace, NULs and all) and
// connected to the abstract name `peer`; invalid where either fails.
os_linux::UniqueFd ConnectFromName(const std::string& address, const std::string& peer) {
  os_linux::UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un bound{};
  bound.sun_family = AF_UNIX;
  std::memcpy(bound.sun_path, address.data(), address.size());
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::memcpy(target.sun_path + 1, peer.data(), peer.size());
  if (!socket_fd.valid() ||
      ::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&bound),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())) != 0 ||
      ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&target),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + peer.size())) != 0) {
    return os_linux::UniqueFd();
  }
  return socket_fd;
}

// An abstract address of the server's name between NULs: the first NUL marks the abstract
// namespace, the server's own address has that one alone.
struct LookAlikeCase {
  const char* name;
  std::size_t nuls_in_front;
  std::size_t nuls_behind;
};

void PrintTo(const LookAlikeCase& tested, std::ostream* out) { *out << tested.name; }

class LookAlikeNames : public OwnerTest, public testing::WithParamInterface<LookAlikeCase> {};

// A launcher made the window, handed its X connection to a program it started and runs on: the
// server names the launcher, which holds no connection to it. A socket of the test's own, bound
// to a name that reads like the server's, is connected to the launcher; the launcher's end of it
// has that name for its peer, and no process at its other end is the X server.
TEST_P(LookAlikeNames, ASocketThatOnlyBearsTheServersNameIsNoConnection) {
  const std::string server = ServerAbstractName();
  ASSERT_FALSE(server.empty()) << "no local display in DISPLAY";
  ChildProcess launcher(QUORVEL_HANDED_ON_X_CHILD, {});
  const std::string line = launcher.ReadLine().value_or("");
  const std::size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << "the launcher made no window: " << line;
  const auto window = static_cast<::Window>(std::stoul(line.substr(0, space)));
  const std::string launcher_address = line.substr(space + 1);
  const auto launcher_pid = static_cast<os::DWORD>(launcher.pid());
  os_linux::XConnection& provider = *os_linux::XConnection::Instance();
  ASSERT_EQ(os_linux::ClientPidOfWindow(provider, window), launcher_pid)
      << "the server names the launcher";
  ASSERT_EQ(OwnerOf(window), 0u) << "the launcher handed its connection on";

  const std::string look_alike = std::string(GetParam().nuls_in_front, '\0') + server +
                                 std::string(GetParam().nuls_behind, '\0');
  const os_linux::UniqueFd connection = ConnectFromName(look_alike, launcher_address);
  ASSERT_TRUE(connection.valid()) << "cannot bind or connect the look-alike " << GetParam().name;
  ASSERT_EQ(launcher.ReadLine().value_or(""), "accepted");

  EXPECT_EQ(OwnerOf(window), 0u) << "the launcher, PID " << launcher_pid
                                 << ", was taken for the owner through a socket "
                                 << "bound to " << GetParam().name;
  EXPECT_TRUE(launcher.StillRunning());
}

INSTANTIATE_TEST_SUITE_P(ServerName, LookAlikeNames,
                         testing::Values(LookAlikeCase{"the server's name and a NUL behind", 1, 1},
                                         LookAlikeCase{"the server's name behind a second NUL", 2,
                                                       0}),
                         [](const testing::TestParamInfo<LookAlikeCase>& tested) {
                           return tested.param.nuls_behind != 0
                                      ? std::string("nul_behind")
                                      : std::string("second_nul_in_front");
                         });

// Local sockets of the test's own, standing for other programs' connections, of which a share is
// closed each time the provider takes an answer from the kernel's socket diagnostics: on a busy
// machine the provider's thread waits for its turn between two answers while other programs
// close connections. Armed while it exists; one at a time.
class SocketsClosedBetweenAnswers {
 public:
  SocketsClosedBetweenAnswers(std::size_t pairs, std::size_t closed_per_answer)
      : pairs_(pairs), closed_per_answer_(closed_per_answer) {
    // Two descriptors a pair: more than the usual soft limit allows.
    ::getrlimit(RLIMIT_NOFILE, &limit_);
    rlimit raised = limit_;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
    armed_ = this;
  }
  SocketsClosedBetweenAnswers(const SocketsClosedBetweenAnswers&) = delete;
  SocketsClosedBetweenAnswers& operator=(const SocketsClosedBetweenAnswers&) = delete;
  ~SocketsClosedBetweenAnswers() {
    armed_ = nullptr;
    open_.clear();
    ::setrlimit(RLIMIT_NOFILE, &limit_);
  }

  // Opens sockets until the whole number is open again; false where the system refuses one.
  bool Refill() {
    while (open_.size() < pairs_) {
      int ends[2] = {-1, -1};
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
      }
      open_.emplace_back(os_linux::UniqueFd(ends[0]), os_linux::UniqueFd(ends[1]));
    }
    return true;
  }

  // How many answers the provider took while sockets were closed before them.
  std::size_t answers() const { return answers_; }

  static void BeforeAnswer(int fd) {
    int domain = 0;
    socklen_t length = sizeof domain;
    if (armed_ != nullptr && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
        domain == AF_NETLINK) {
      armed_->CloseSome();
    }
  }

 private:
  // Sockets anywhere in the kernel's table, not only the newest or the oldest.
  void CloseSome() {
    ++answers_;
    for (std::size_t closed = 0; closed < closed_per_answer_ && !open_.empty(); ++closed) {
      std::uniform_int_distribution<std::size_t> pick(0, open_.size() - 1);
      std::swap(open_[pick(random_)], open_.back());
      open_.pop_back();
    }
  }

  static inline SocketsClosedBetweenAnswers* armed_ = nullptr;
  std::size_t pairs_;
  std::size_t closed_per_answer_;
  rlimit limit_{};
  std::vector<std::pair<os_linux::UniqueFd, os_linux::UniqueFd>> open_;
  std::size_t answers_ = 0;
  std::mt19937 random_{std::random_device{}()};
};

// A program's connections are found while other programs close theirs between two answers of
// the kernel. Asked of the kernel as a walk of every local socket, which the kernel hands over
// in batches and resumes by position, the program's connection or the server's end of it was
// left out of the walk now and then, and a window of a connected program had no owner. Where
// the kernel places a socket in its table depends on its address, so the check runs a number of
// times, on a program with many connections.
TEST_F(OwnerTest, TheOwnerIsFoundWhileOtherProgramsCloseSocketsBetweenTwoAnswers) {
  constexpr int kConnections = 48;
  ChildProcess client(QUORVEL_TITLED_WINDOW_CHILD,
                      {"--connections", std::to_string(kConnections), "Many connections"});
  const std::optional<std::string> line = client.ReadLine();
  ASSERT_TRUE(line) << "the client with " << kConnections << " connections made no window";
  const auto window = static_cast<::Window>(std::stoul(*line));
  const auto pid = static_cast<os::DWORD>(client.pid());

  // Enough sockets that a walk of them takes several batches, and enough closed at each answer
  // that the batch after it starts at a position the closed ones have shifted.
  SocketsClosedBetweenAnswers others(2000, 400);
  constexpr int kRounds = 40;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(others.Refill()) << "cannot open the other programs' sockets";
    ASSERT_EQ(OwnerOf(window), pid)
        << "round " << round << " of " << kRounds << ": the owner, connected " << kConnections
        << " times, was not found while other sockets closed";
  }
  EXPECT_GT(others.answers(), 0u) << "the provider took no answer about sockets from the kernel";
  EXPECT_TRUE(client.StillRunning());
}

}  // namespace

// The provider's answers from the kernel pass here first, so that the test can close sockets
// just before each, while the provider waits for it.
extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  SocketsClosedBetweenAnswers::BeforeAnswer(fd);
  return ::syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr, nullptr);
}
