// The GNOME window source's owner rule without a shell: a PID is believed only while that
// process holds a connection to the server its window came through, and an X11 window's server
// is the local one DISPLAY names. The connections are this test's own, to listening sockets of
// its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/os/unique_fd.h"
#include "platform/linux/os/unix_sockets.h"
#include "platform/linux/os/wayland/gnome_windows.h"

namespace {

using os_linux::UniqueFd;

// A path, or an abstract name where it starts with '@' (as XWayland's sockets are), with the
// address length the way servers give it: the path's terminating NUL counted, none for an
// abstract name.
sockaddr_un AddressOf(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.c_str(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name.starts_with('@')) {
    address.sun_path[0] = '\0';
  } else {
    ++length;
  }
  return address;
}

UniqueFd Listening(const std::string& name) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(name, length);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 4) != 0) {
    return UniqueFd();
  }
  return listener;
}

// A connection the server has taken, as a compositor takes its clients'.
struct Connection {
  UniqueFd client;
  UniqueFd server_end;
};

Connection ConnectedTo(const std::string& path, const UniqueFd& listener) {
  Connection connection{UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), UniqueFd()};
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(path, length);
  if (::connect(connection.client.get(), reinterpret_cast<const sockaddr*>(&address), length) !=
      0) {
    return Connection{};
  }
  connection.server_end = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return connection;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/quorvel-owner.XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    for (const char* name : {"/compositor", "/other"}) {
      ::unlink((path_ + name).c_str());
    }
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool Connected(os::DWORD pid, const std::string& server) {
  const auto sockets = os_linux::ListUnixSockets();
  return sockets && os_linux::ProcessConnectedToServer(pid, server, *sockets);
}

TEST(GnomeOwnerRule, BelievesAProcessOnlyWhileItHoldsAConnectionToTheServer) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string compositor = folder.path() + "/compositor";
  const std::string other = folder.path() + "/other";
  const UniqueFd compositor_listener = Listening(compositor);
  const UniqueFd other_listener = Listening(other);
  ASSERT_TRUE(compositor_listener.valid());
  ASSERT_TRUE(other_listener.valid());
  const auto self = static_cast<os::DWORD>(::getpid());

  // Listening is no connection, and a connection elsewhere is none to this server.
  EXPECT_FALSE(Connected(self, compositor));
  const Connection elsewhere = ConnectedTo(other, other_listener);
  ASSERT_TRUE(elsewhere.server_end.valid());
  EXPECT_FALSE(Connected(self, compositor));
  EXPECT_TRUE(Connected(self, other));

  Connection client = ConnectedTo(compositor, compositor_listener);
  ASSERT_TRUE(client.server_end.valid());
  EXPECT_TRUE(Connected(self, compositor));
  // Another process, and no server at all, are not believed.
  EXPECT_FALSE(Connected(1, compositor));
  EXPECT_FALSE(Connected(self, ""));

  // The server's end alone is no client of the server.
  client.client.Reset();
  EXPECT_FALSE(Connected(self, compositor));

  // An abstract socket, as an X server's, is known by its name without the leading NUL.
  const std::string x_server = "@" + folder.path() + "/X";
  const UniqueFd x_listener = Listening(x_server);
  ASSERT_TRUE(x_listener.valid());
  EXPECT_FALSE(Connected(self, x_server.substr(1)));
  const Connection x_client = ConnectedTo(x_server, x_listener);
  ASSERT_TRUE(x_client.server_end.valid());
  EXPECT_TRUE(Connected(self, x_server.substr(1)));
}

TEST(GnomeOwnerRule, AnX11WindowsServerIsTheLocalDisplaysSocket) {
  struct Case {
    const char* display;
    const char* socket;
  };
  for (const Case& test : {Case{":0", "/tmp/.X11-unix/X0"}, Case{":12.0", "/tmp/.X11-unix/X12"},
                           Case{"unix:3", "/tmp/.X11-unix/X3"}, Case{"remote:0", ""},
                           Case{"127.0.0.1:1", ""}, Case{":", ""}, Case{":x", ""}, Case{"", ""}}) {
    SCOPED_TRACE(test.display);
    EXPECT_EQ(os_linux::LocalXServerSocket(test.display), test.socket);
  }
}

}  // namespace
