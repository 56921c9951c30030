#include "platform/linux/os/unix_sockets.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/linux/os/unique_fd.h"

namespace os_linux {
namespace {

struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

constexpr std::size_t Aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

template <typename Record>
Record ReadRecord(const unsigned char* at) {
  Record record{};
  std::memcpy(&record, at, sizeof record);
  return record;
}

bool SendDumpRequest(int netlink) {
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_VFS;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// The attributes that follow one socket's record: its name and its peer.
UnixSocket ReadAttributes(const unsigned char* at, std::size_t length) {
  UnixSocket socket;
  while (length >= sizeof(rtattr)) {
    const auto attribute = ReadRecord<rtattr>(at);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length) {
      break;
    }
    const unsigned char* payload = at + Aligned(sizeof(rtattr));
    const std::size_t payload_length = attribute.rta_len - Aligned(sizeof(rtattr));
    if (attribute.rta_type == UNIX_DIAG_NAME) {
      socket.name.assign(reinterpret_cast<const char*>(payload), payload_length);
      if (!socket.name.empty() && socket.name.front() == '\0') {
        socket.name.erase(0, 1);
        socket.abstract = true;
      }
    } else if (attribute.rta_type == UNIX_DIAG_VFS && payload_length >= sizeof(unix_diag_vfs)) {
      const auto file = ReadRecord<unix_diag_vfs>(payload);
      socket.file_device = file.udiag_vfs_dev;
      socket.file_inode = file.udiag_vfs_ino;
    } else if (attribute.rta_type == UNIX_DIAG_PEER && payload_length >= sizeof(std::uint32_t)) {
      socket.peer = ReadRecord<std::uint32_t>(payload);
    }
    const std::size_t step = Aligned(attribute.rta_len);
    if (step >= length) {
      break;
    }
    at += step;
    length -= step;
  }
  return socket;
}

enum class Batch { More, Done, Failed };

Batch ReadBatch(const unsigned char* at, std::size_t length,
                std::unordered_map<ino_t, UnixSocket>& sockets) {
  while (length >= sizeof(nlmsghdr)) {
    const auto header = ReadRecord<nlmsghdr>(at);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length) {
      return Batch::Failed;
    }
    if (header.nlmsg_type == NLMSG_DONE) {
      return Batch::Done;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      return Batch::Failed;
    }
    const std::size_t body = Aligned(sizeof(nlmsghdr));
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header.nlmsg_len >= body + sizeof(unix_diag_msg)) {
      const auto record = ReadRecord<unix_diag_msg>(at + body);
      const std::size_t attributes = body + Aligned(sizeof(unix_diag_msg));
      sockets[record.udiag_ino] =
          header.nlmsg_len > attributes
              ? ReadAttributes(at + attributes, header.nlmsg_len - attributes)
              : UnixSocket{};
    }
    const std::size_t step = Aligned(header.nlmsg_len);
    if (step >= length) {
      break;
    }
    at += step;
    length -= step;
  }
  return Batch::More;
}

}  // namespace

std::optional<std::unordered_map<ino_t, UnixSocket>> ListUnixSockets() {
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink.valid() || !SendDumpRequest(netlink.get())) {
    return std::nullopt;
  }
  std::unordered_map<ino_t, UnixSocket> sockets;
  std::array<unsigned char, 32 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      return std::nullopt;
    }
    switch (ReadBatch(buffer.data(), static_cast<std::size_t>(got), sockets)) {
      case Batch::Done:
        return sockets;
      case Batch::Failed:
        return std::nullopt;
      case Batch::More:
        break;
    }
  }
}

std::optional<std::vector<ino_t>> SocketsOfProcess(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirCloser> descriptors(::opendir(folder.c_str()));
  if (!descriptors) {
    return std::nullopt;
  }
  std::vector<ino_t> sockets;
  while (const dirent* entry = ::readdir(descriptors.get())) {
    struct stat target {};
    const std::string path = folder + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && ::stat(path.c_str(), &target) == 0 && S_ISSOCK(target.st_mode)) {
      sockets.push_back(target.st_ino);
    }
  }
  // A socket held under two descriptors is still one connection.
  std::sort(sockets.begin(), sockets.end());
  sockets.erase(std::unique(sockets.begin(), sockets.end()), sockets.end());
  return sockets;
}

ino_t SocketOfDescriptor(int fd) {
  struct stat target {};
  return ::fstat(fd, &target) == 0 && S_ISSOCK(target.st_mode) ? target.st_ino : 0;
}

std::string ServerAddress(const std::string& name) {
  const std::size_t first = name.find_first_not_of('\0');
  if (first == std::string::npos) {
    return std::string();
  }
  return name.substr(first, name.find_last_not_of('\0') - first + 1);
}

pid_t ListeningProcessOf(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

namespace {

// The process at the other end of a connected local socket, as the kernel recorded it.
pid_t PeerProcess(int fd) { return ListeningProcessOf(fd); }

std::string PeerAddress(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path)) {
    return std::string();
  }
  return ServerAddress(std::string(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

// Connections of the process's sockets that this network namespace does not list: a client in
// another namespace (a sandbox without network) has both ends of its connection there, since
// the server's end is made in the client's namespace. Each such socket is looked at through a
// copy of the descriptor: it leads to the server where the process at its other end is the
// server and the address is the server's.
std::size_t ConnectionsFromOtherNamespaces(pid_t pid, const std::vector<ino_t>& unlisted,
                                           pid_t server, const std::string& address) {
  if (unlisted.empty() || server <= 0) {
    return 0;
  }
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
  if (!pidfd.valid()) {
    return 0;
  }
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirCloser> descriptors(::opendir(folder.c_str()));
  if (!descriptors) {
    return 0;
  }
  std::unordered_set<ino_t> counted;
  while (const dirent* entry = ::readdir(descriptors.get())) {
    struct stat target {};
    const std::string path = folder + "/" + entry->d_name;
    if (entry->d_name[0] == '.' || ::stat(path.c_str(), &target) != 0 ||
        !S_ISSOCK(target.st_mode) ||
        std::find(unlisted.begin(), unlisted.end(), target.st_ino) == unlisted.end()) {
      continue;
    }
    const int number = std::atoi(entry->d_name);
    const UniqueFd copy(static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), number, 0u)));
    if (copy.valid() && SocketOfDescriptor(copy.get()) == target.st_ino &&
        PeerProcess(copy.get()) == server && PeerAddress(copy.get()) == address) {
      counted.insert(target.st_ino);
    }
  }
  return counted.size();
}

}  // namespace

namespace {

bool Holds(const std::vector<ino_t>& held, ino_t socket) {
  return std::find(held.begin(), held.end(), socket) != held.end();
}

// The process, among those whose descriptors this one may read, that holds the socket; 0
// where none does.
pid_t SearchHolder(ino_t socket) {
  const std::unique_ptr<DIR, DirCloser> processes(::opendir("/proc"));
  if (!processes) {
    return 0;
  }
  while (const dirent* entry = ::readdir(processes.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
      continue;
    }
    const auto held = SocketsOfProcess(static_cast<pid_t>(pid));
    if (held && Holds(*held, socket)) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// The server process found for each server end (the X server's, the compositor's), so that
// the search of every process runs once and not at every question; the holder is checked
// again each time it is used. A search that found none (a server of another user) is not made
// again for the same end.
struct FoundServers {
  std::mutex mutex;
  std::unordered_map<ino_t, pid_t> by_server_end;
};

FoundServers& Found() {
  static FoundServers found;
  return found;
}

// The process that holds `server_end`, with the sockets it holds; 0 and nullopt where it
// cannot be told (the server's descriptors are not ours to read).
std::pair<pid_t, std::optional<std::vector<ino_t>>> HolderOf(ino_t server_end, pid_t listener) {
  FoundServers& found = Found();
  const std::scoped_lock lock(found.mutex);
  const auto known = found.by_server_end.find(server_end);
  const bool searched = known != found.by_server_end.end();
  for (const pid_t candidate : {listener, searched ? known->second : 0}) {
    if (candidate <= 0) {
      continue;
    }
    auto held = SocketsOfProcess(candidate);
    if (held && Holds(*held, server_end)) {
      return {candidate, std::move(held)};
    }
  }
  if (searched && known->second == 0) {
    return {0, std::nullopt};
  }
  const pid_t holder = SearchHolder(server_end);
  auto held = holder > 0 ? SocketsOfProcess(holder) : std::nullopt;
  const bool holds = held && Holds(*held, server_end);
  // A program has a connection or two to servers; ends of connections long closed go.
  constexpr std::size_t kKnownEnds = 8;
  if (found.by_server_end.size() >= kKnownEnds) {
    found.by_server_end.clear();
  }
  found.by_server_end[server_end] = holds ? holder : 0;
  return holds ? std::pair{holder, std::move(held)}
               : std::pair<pid_t, std::optional<std::vector<ino_t>>>{0, std::nullopt};
}

// Whether two sockets came through the same listening socket: the same abstract name, byte
// for byte, or the same socket file.
bool SameListener(const UnixSocket& one, const UnixSocket& other) {
  return one.abstract == other.abstract && one.name == other.name &&
         one.file_device == other.file_device && one.file_inode == other.file_inode;
}

// The socket file a server on an abstract address also listens on, of the same path (an X
// server on "\0/tmp/.X11-unix/X0" on the file /tmp/.X11-unix/X0). Only the process that made
// it can listen on that file.
struct ListeningFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<ListeningFile> FileBesideAbstract(const UnixSocket& server_end) {
  const std::string path = ServerAddress(server_end.name);
  struct stat file {};
  if (!server_end.abstract || path.empty() || path.front() != '/' ||
      ::stat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) {
    return std::nullopt;
  }
  return ListeningFile{path, file.st_dev, file.st_ino};
}

// Whether the socket was accepted through the listening socket file.
bool CameThrough(const UnixSocket& socket, const ListeningFile& file) {
  // The kernel reports the file's device in its own encoding (the major number above 20 bits);
  // some kernels report it as stat() does.
  const auto kernel_encoding =
      static_cast<std::uint32_t>((major(file.device) << 20) | minor(file.device));
  // A path's terminating NUL, which a server may bind with, is no part of it.
  return !socket.abstract && ServerAddress(socket.name) == file.path &&
         socket.file_inode == file.inode &&
         (socket.file_device == kernel_encoding ||
          socket.file_device == static_cast<std::uint32_t>(file.device));
}

// The client sockets of the server: the peers of the server's ends of its connections.
std::unordered_set<ino_t> ClientsOfServer(const std::unordered_map<ino_t, UnixSocket>& sockets,
                                          const UnixSocket& server_end,
                                          const std::optional<std::vector<ino_t>>& server_held) {
  const std::string address = ServerAddress(server_end.name);
  std::unordered_set<ino_t> clients;
  if (server_held) {
    // The server's own sockets; of them, those accepted through its address, and not the
    // connections it made itself (XWayland's to the compositor).
    for (const ino_t held : *server_held) {
      const auto socket = sockets.find(held);
      if (socket != sockets.end() && socket->second.peer != 0 &&
          ServerAddress(socket->second.name) == address) {
        clients.insert(socket->second.peer);
      }
    }
    return clients;
  }
  const std::optional<ListeningFile> file = FileBesideAbstract(server_end);
  for (const auto& [inode, socket] : sockets) {
    if (socket.peer != 0 &&
        (SameListener(socket, server_end) || (file && CameThrough(socket, *file)))) {
      clients.insert(socket.peer);
    }
  }
  return clients;
}

}  // namespace

pid_t ServerProcessOf(int own_fd) {
  const auto sockets = ListUnixSockets();
  if (!sockets) {
    return 0;
  }
  const auto own = sockets->find(SocketOfDescriptor(own_fd));
  if (own == sockets->end() || own->second.peer == 0) {
    return 0;
  }
  return HolderOf(own->second.peer, PeerProcess(own_fd)).first;
}

std::optional<std::size_t> ConnectionsToServerOf(int own_fd, pid_t pid) {
  const auto sockets = ListUnixSockets();
  if (!sockets) {
    return std::nullopt;
  }
  const auto own = sockets->find(SocketOfDescriptor(own_fd));
  if (own == sockets->end() || own->second.peer == 0) {
    return std::nullopt;
  }
  const auto server_end = sockets->find(own->second.peer);
  const std::string server =
      server_end == sockets->end() ? std::string() : ServerAddress(server_end->second.name);
  const auto held = SocketsOfProcess(pid);
  if (server.empty() || !held) {
    return std::nullopt;
  }
  const pid_t listener = PeerProcess(own_fd);
  const std::unordered_set<ino_t> clients_of_server =
      ClientsOfServer(*sockets, server_end->second, HolderOf(server_end->first, listener).second);
  std::vector<ino_t> unlisted;
  std::copy_if(held->begin(), held->end(), std::back_inserter(unlisted),
               [&](ino_t socket) { return sockets->find(socket) == sockets->end(); });
  const auto here =
      static_cast<std::size_t>(std::count_if(held->begin(), held->end(), [&](ino_t socket) {
        return clients_of_server.count(socket) != 0;
      }));
  return here + ConnectionsFromOtherNamespaces(pid, unlisted, listener, server);
}

}  // namespace os_linux
