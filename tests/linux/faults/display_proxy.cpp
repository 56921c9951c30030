#include "tests/linux/faults/display_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace faults_test {
namespace {

constexpr int kFirstDisplayNumber = 700;
constexpr int kLastDisplayNumber = 999;

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// The name in the abstract namespace: a NUL, then the path.
sockaddr_un AbstractAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path + 1, path.c_str(), sizeof address.sun_path - 2);
  return address;
}

int ConnectTo(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The real server, reached as Xlib reaches it: its abstract socket first, then the file. The
// file alone is not enough on a machine where X servers start side by side: a server started
// with -displayfd takes no lock file, so another that starts later may take the same number
// and replace the file, or remove it when it ends. The abstract name stays the first server's.
int ConnectToServer(const std::string& path) {
  const sockaddr_un abstract = AbstractAddress(path);
  const int fd = ConnectTo(
      abstract, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()));
  return fd >= 0 ? fd : ConnectTo(UnixAddress(path), sizeof(sockaddr_un));
}

struct Pair {
  int client;
  int server;
  int number;            // counted from 1, in the order the connections came
  std::size_t sent = 0;  // bytes of the server's answers passed to the client
};

}  // namespace

DisplayProxy::DisplayProxy(const std::string& server, int doomed, std::size_t answered)
    : serverPath_("/tmp/.X11-unix/X" + server.substr(server.find(':') + 1)),
      doomed_(doomed),
      answered_(answered) {
  // A display number nobody uses: its lock file, as X servers take theirs, is ours.
  for (int number = kFirstDisplayNumber; number <= kLastDisplayNumber; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, pid.data(), pid.size());
    ::close(fd);
    lockPath_ = lock;
    socketPath_ = "/tmp/.X11-unix/X" + std::to_string(number);
    name_ = ":" + std::to_string(number);
    break;
  }
  if (lockPath_.empty()) {
    return;
  }
  ::unlink(socketPath_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = UnixAddress(socketPath_);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    if (listener_ >= 0) {
      ::close(listener_);
    }
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

DisplayProxy::~DisplayProxy() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  TakeAway();
}

void DisplayProxy::TakeAway() {
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
  if (!socketPath_.empty()) {
    ::unlink(socketPath_.c_str());
  }
  if (!lockPath_.empty()) {
    ::unlink(lockPath_.c_str());
  }
  gone_ = true;
}

// A server that goes away stops listening no later than it drops its connections: the display is
// taken away first, so that a client that sees its connection end finds no server there either.
void DisplayProxy::Serve() {
  std::vector<Pair> pairs;
  int accepted = 0;
  char buffer[4096];
  const auto closeAll = [&] {
    for (const Pair& pair : pairs) {
      if (pair.client >= 0) {
        ::close(pair.client);
        ::close(pair.server);
      }
    }
    pairs.clear();
  };
  while (!stop_ && !gone_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const Pair& pair : pairs) {
      watched.push_back({pair.client, POLLIN, 0});
      watched.push_back({pair.server, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), 50) <= 0) {
      continue;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? ConnectToServer(serverPath_) : -1;
      if (server >= 0) {
        pairs.push_back({client, server, ++accepted});
        if (accepted == doomed_ && answered_ == 0) {
          TakeAway();
          closeAll();
          return;
        }
      } else if (client >= 0) {
        ::close(client);
      }
      continue;
    }
    std::vector<Pair> open;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
      Pair& pair = pairs[index];
      const pollfd& fromClient = watched[1 + 2 * index];
      const pollfd& fromServer = watched[2 + 2 * index];
      bool ended = false;
      if (fromClient.revents != 0) {
        const ssize_t got = ::read(pair.client, buffer, sizeof buffer);
        ended = got <= 0 ||
                ::send(pair.server, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got;
      }
      if (!ended && fromServer.revents != 0) {
        const bool doomed = pair.number == doomed_;
        const std::size_t wanted =
            doomed ? std::min(sizeof buffer, answered_ - pair.sent) : sizeof buffer;
        const ssize_t got = ::read(pair.server, buffer, wanted);
        ended = got <= 0 ||
                ::send(pair.client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got;
        pair.sent += got > 0 ? static_cast<std::size_t>(got) : 0;
        if (doomed && pair.sent >= answered_) {
          TakeAway();
          closeAll();
          return;
        }
      }
      if (ended) {
        ::close(pair.client);
        ::close(pair.server);
        pair.client = pair.server = -1;
      } else {
        open.push_back(pair);
      }
    }
    pairs = std::move(open);
  }
  closeAll();
}

}  // namespace faults_test
