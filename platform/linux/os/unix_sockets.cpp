#include "platform/linux/os/unix_sockets.h"

#include <dirent.h>
#include <linux/inet_diag.h>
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
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <variant>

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

// One question for one socket, by its inode (`inode` non-zero), or for the whole table (0).
// The kernel looks a socket up by its inode by walking its whole table, so one question each
// costs what the system holds, per socket; the whole table in one walk costs that once. A walk
// alone would not do: the kernel hands it over in batches and resumes it by position, so a
// socket that stays open throughout is left out when others before it are closed between two
// batches, as other programs' are all the time on a busy machine. A socket asked for by its
// inode is found while it is open.
bool SendQuery(int netlink, ino_t inode, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (inode == 0 ? NLM_F_DUMP : 0);
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = inode == 0 ? ~0u : 0u;
  message.request.udiag_ino = static_cast<std::uint32_t>(inode);
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_VFS;
  // No cookie: the inode alone names the socket.
  message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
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

enum class Answer { Found, Absent, Failed };

// The kernel's answer about `inode` in one message: the socket, or that this network namespace
// has none by that inode (closed, or of another namespace).
Answer ReadAnswer(const unsigned char* at, std::size_t length, ino_t inode, std::uint32_t sequence,
                  UnixSocket& socket) {
  if (length < sizeof(nlmsghdr)) {
    return Answer::Failed;
  }
  const auto header = ReadRecord<nlmsghdr>(at);
  if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length) {
    return Answer::Failed;
  }
  if (header.nlmsg_seq != sequence) {
    return Answer::Failed;
  }
  const std::size_t body = Aligned(sizeof(nlmsghdr));
  if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= body + sizeof(nlmsgerr)) {
    return ReadRecord<nlmsgerr>(at + body).error == -ENOENT ? Answer::Absent : Answer::Failed;
  }
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < body + sizeof(unix_diag_msg)) {
    return Answer::Failed;
  }
  const auto record = ReadRecord<unix_diag_msg>(at + body);
  if (record.udiag_ino != inode) {
    return Answer::Failed;
  }
  const std::size_t attributes = body + Aligned(sizeof(unix_diag_msg));
  socket = header.nlmsg_len > attributes
               ? ReadAttributes(at + attributes, header.nlmsg_len - attributes)
               : UnixSocket{};
  return Answer::Found;
}

enum class Batch { More, Done, Failed };

// One batch of the walk of the whole table: each socket's record goes to `found`.
template <typename Found>
Batch ReadBatch(const unsigned char* at, std::size_t length, std::uint32_t sequence,
                Found&& found) {
  while (length >= sizeof(nlmsghdr)) {
    const auto header = ReadRecord<nlmsghdr>(at);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length ||
        header.nlmsg_seq != sequence) {
      return Batch::Failed;
    }
    if (header.nlmsg_type == NLMSG_DONE) {
      return Batch::Done;
    }
    const std::size_t body = Aligned(sizeof(nlmsghdr));
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header.nlmsg_len < body + sizeof(unix_diag_msg)) {
      return Batch::Failed;
    }
    const auto record = ReadRecord<unix_diag_msg>(at + body);
    const std::size_t attributes = body + Aligned(sizeof(unix_diag_msg));
    found(static_cast<ino_t>(record.udiag_ino),
          header.nlmsg_len > attributes
              ? ReadAttributes(at + attributes, header.nlmsg_len - attributes)
              : UnixSocket{});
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

UnixSocketLookup::UnixSocketLookup()
    : netlink_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)),
      failed_(!netlink_.valid()) {}

std::optional<UnixSocket> UnixSocketLookup::Find(ino_t inode) {
  if (inode == 0 || failed_) {
    return std::nullopt;
  }
  const auto known = known_.find(inode);
  if (known != known_.end()) {
    return known->second;
  }
  const std::optional<UnixSocket> asked = Ask(inode);
  if (!failed_) {
    known_.emplace(inode, asked);
  }
  return asked;
}

void UnixSocketLookup::Walk() {
  if (failed_ || walked_) {
    return;
  }
  walked_ = true;
  const std::uint32_t sequence = ++sequence_;
  if (!SendQuery(netlink_.get(), 0, sequence)) {
    return;
  }
  // What the walk finds is kept only once it has ended: a walk cut short leaves every question
  // to be asked by inode, as before it.
  std::unordered_map<ino_t, std::optional<UnixSocket>> found;
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = 0;
    do {
      got = ::recv(netlink_.get(), buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    const Batch batch = got > 0 ? ReadBatch(buffer.data(), static_cast<std::size_t>(got), sequence,
                                            [&found](ino_t inode, UnixSocket socket) {
                                              found.emplace(inode, std::move(socket));
                                            })
                                : Batch::Failed;
    if (batch == Batch::Failed) {
      // The rest of this walk's answers would be read as answers to the next question.
      netlink_ = UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
      failed_ = !netlink_.valid();
      return;
    }
    if (batch == Batch::Done) {
      break;
    }
  }
  // An answer given before the walk stands.
  known_.merge(found);
}

std::optional<UnixSocket> UnixSocketLookup::Ask(ino_t inode) {
  const std::uint32_t sequence = ++sequence_;
  if (!SendQuery(netlink_.get(), inode, sequence)) {
    failed_ = true;
    return std::nullopt;
  }
  std::array<unsigned char, 8 * 1024> buffer{};
  ssize_t got = 0;
  do {
    got = ::recv(netlink_.get(), buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  UnixSocket socket;
  const Answer answer =
      got > 0 ? ReadAnswer(buffer.data(), static_cast<std::size_t>(got), inode, sequence, socket)
              : Answer::Failed;
  failed_ = answer == Answer::Failed;
  return answer == Answer::Found ? std::optional<UnixSocket>(socket) : std::nullopt;
}

namespace {

// The inode a descriptor's link names where the descriptor is a socket ("socket:[N]"); 0 for
// anything else. The link is read as text and never followed.
ino_t SocketOfLink(int folder, const char* name) {
  char target[64];
  const ssize_t length = ::readlinkat(folder, name, target, sizeof target - 1);
  constexpr std::string_view kPrefix = "socket:[";
  if (length <= 0) {
    return 0;
  }
  const std::string_view text(target, static_cast<std::size_t>(length));
  if (!text.starts_with(kPrefix) || !text.ends_with(']')) {
    return 0;
  }
  ino_t inode = 0;
  const char* first = text.data() + kPrefix.size();
  const char* last = text.data() + text.size() - 1;
  const auto [end, error] = std::from_chars(first, last, inode);
  return error == std::errc() && end == last ? inode : 0;
}

struct HeldSocket {
  int descriptor;
  ino_t inode;
};

// The process's descriptors that are sockets; nullopt when they cannot be read.
std::optional<std::vector<HeldSocket>> SocketDescriptorsOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirCloser> descriptors(::opendir(folder.c_str()));
  if (!descriptors) {
    return std::nullopt;
  }
  std::vector<HeldSocket> sockets;
  while (const dirent* entry = ::readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    if (const ino_t inode = SocketOfLink(::dirfd(descriptors.get()), entry->d_name); inode != 0) {
      sockets.push_back({std::atoi(entry->d_name), inode});
    }
  }
  return sockets;
}

}  // namespace

std::optional<std::vector<ino_t>> SocketsOfProcess(pid_t pid) {
  const auto descriptors = SocketDescriptorsOf(pid);
  if (!descriptors) {
    return std::nullopt;
  }
  std::vector<ino_t> sockets;
  sockets.reserve(descriptors->size());
  for (const HeldSocket& held : *descriptors) {
    sockets.push_back(held.inode);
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
std::unordered_set<ino_t> ConnectionsFromOtherNamespaces(pid_t pid,
                                                         const std::vector<ino_t>& unlisted,
                                                         pid_t server, const std::string& address) {
  std::unordered_set<ino_t> counted;
  if (unlisted.empty() || server <= 0) {
    return counted;
  }
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
  if (!pidfd.valid()) {
    return counted;
  }
  const auto descriptors = SocketDescriptorsOf(pid);
  if (!descriptors) {
    return counted;
  }
  for (const HeldSocket& held : *descriptors) {
    if (std::find(unlisted.begin(), unlisted.end(), held.inode) == unlisted.end()) {
      continue;
    }
    const UniqueFd copy(
        static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), held.descriptor, 0u)));
    if (copy.valid() && SocketOfDescriptor(copy.get()) == held.inode &&
        PeerProcess(copy.get()) == server && PeerAddress(copy.get()) == address) {
      counted.insert(held.inode);
    }
  }
  return counted;
}

}  // namespace

namespace {

// `held` as SocketsOfProcess gives it: sorted, each socket once.
bool Holds(const std::vector<ino_t>& held, ino_t socket) {
  return std::binary_search(held.begin(), held.end(), socket);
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

// The server's ends of its connections where the server's descriptors may be read: sockets
// the server itself holds that came through the server's address. The address matters: a
// connection the server made itself (XWayland's to the compositor) is no connection to it.
struct HeldByServer {
  std::string address;
  std::vector<ino_t> held;  // the server's own sockets

  bool Holds(ino_t inode, const UnixSocket& socket) const {
    return std::find(held.begin(), held.end(), inode) != held.end() &&
           ServerAddress(socket.name) == address;
  }
};

// The server's ends of its connections where the server's descriptors cannot be read (a
// server of another user, as an X server running as root): accepted sockets of the server's
// own listening sockets, the abstract one this process came through, by its name byte for
// byte, which no other socket can bind, or the socket file of the same path, by device and
// inode.
struct CameThroughListener {
  UnixSocket server_end;              // the end of this process's own connection
  std::optional<ListeningFile> file;  // the socket file beside an abstract address

  bool Holds(const UnixSocket& socket) const {
    return SameListener(socket, server_end) || (file && CameThrough(socket, *file));
  }
};

using ServerEnds = std::variant<HeldByServer, CameThroughListener>;

// How the server's ends are told: by the server's own descriptors where they may be read,
// else by the listening socket they came through.
ServerEnds ServerEndsOf(const std::string& address, std::optional<std::vector<ino_t>> held,
                        const UnixSocket& server_end) {
  if (held) {
    return HeldByServer{address, std::move(*held)};
  }
  return CameThroughListener{server_end, FileBesideAbstract(server_end)};
}

bool IsServerEnd(const ServerEnds& server, ino_t inode, const UnixSocket& socket) {
  if (const auto* by_descriptors = std::get_if<HeldByServer>(&server)) {
    return by_descriptors->Holds(inode, socket);
  }
  return std::get<CameThroughListener>(server).Holds(socket);
}

#if defined(SO_PEERPIDFD)
constexpr int kPeerPidfd = SO_PEERPIDFD;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
// Its number in the kernel's generic socket options, where the C library's headers are older
// than the option (Linux 6.5).
constexpr int kPeerPidfd = 77;
#else
constexpr int kPeerPidfd = 0;  // not known here: the recorded number alone
#endif

// The process a pidfd of this process pins, from its fdinfo ("Pid:"); -1 once it has ended.
pid_t ProcessOfPidfd(int pidfd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
  constexpr std::string_view kKey = "Pid:";
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with(kKey)) {
      return static_cast<pid_t>(std::strtol(line.c_str() + kKey.size(), nullptr, 10));
    }
  }
  return -1;
}

// The process whose identity the connected socket's peer credentials give, while that very
// process still runs: the kernel's pidfd of it (SO_PEERPIDFD, Linux 6.5) is refused once it
// has ended, so its number cannot have passed to another. Where the kernel has no such
// option, the number it recorded.
pid_t LivePeerProcess(int fd) {
  const pid_t recorded = PeerProcess(fd);
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (kPeerPidfd == 0 || ::getsockopt(fd, SOL_SOCKET, kPeerPidfd, &pidfd, &length) != 0) {
    return kPeerPidfd == 0 || errno == ENOPROTOOPT ? recorded : 0;
  }
  const UniqueFd pinned(pidfd);
  return ProcessOfPidfd(pinned.get()) == recorded ? recorded : 0;
}

}  // namespace

pid_t ServerProcessOf(int own_fd) {
  return SocketOfDescriptor(own_fd) != 0 ? LivePeerProcess(own_fd) : 0;
}

std::optional<std::vector<ino_t>> ConnectionsToServerOf(int own_fd, pid_t pid) {
  UnixSocketLookup sockets;
  const std::optional<UnixSocket> own = sockets.Find(SocketOfDescriptor(own_fd));
  const std::optional<UnixSocket> server_end =
      own && own->peer != 0 ? sockets.Find(own->peer) : std::nullopt;
  const std::string address = server_end ? ServerAddress(server_end->name) : std::string();
  const auto held = SocketsOfProcess(pid);
  if (address.empty() || !held) {
    return std::nullopt;
  }
  const pid_t listener = PeerProcess(own_fd);
  const ServerEnds server =
      ServerEndsOf(address, HolderOf(own->peer, listener).second, *server_end);
  // One walk of the table for the process's sockets and their other ends, those it left out
  // asked one by one; a process with a few sockets has them asked one by one, two questions a
  // socket, which then cost less than a walk.
  constexpr std::size_t kQuestionsWorthAWalk = 32;
  if (2 * held->size() > kQuestionsWorthAWalk) {
    sockets.Walk();
  }
  // Each of the process's sockets leads to the server where the socket at its other end is the
  // server's end of a connection, and that end's peer is this socket.
  std::vector<ino_t> connections;
  std::vector<ino_t> unlisted;
  for (const ino_t socket : *held) {
    const std::optional<UnixSocket> mine = sockets.Find(socket);
    if (!mine) {
      unlisted.push_back(socket);
      continue;
    }
    const std::optional<UnixSocket> other_end =
        mine->peer != 0 ? sockets.Find(mine->peer) : std::nullopt;
    if (other_end && other_end->peer == socket && IsServerEnd(server, mine->peer, *other_end)) {
      connections.push_back(socket);
    }
  }
  if (sockets.Failed()) {
    return std::nullopt;
  }
  for (const ino_t socket : ConnectionsFromOtherNamespaces(pid, unlisted, listener, address)) {
    connections.push_back(socket);
  }
  return connections;
}

std::optional<std::size_t> ConnectionsStillHeld(pid_t pid, const std::vector<ino_t>& connections) {
  const auto held = SocketsOfProcess(pid);
  if (!held) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(),
                    [&held](ino_t socket) { return Holds(*held, socket); }));
}

}  // namespace os_linux
