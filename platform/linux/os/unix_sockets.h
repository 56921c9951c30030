// Which local sockets a process holds and where they lead, as the kernel reports them: its
// descriptors in /proc, and the socket diagnostics of the local (Unix) family.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/os/unique_fd.h"

namespace os_linux {

struct UnixSocket {
  // The address it is bound to, or for an accepted connection the address of the listening
  // socket it came through; an abstract address without its leading NUL. Empty when unbound.
  std::string name;
  bool abstract = false;  // the address is in the abstract namespace, not a file
  // The file of a filesystem address (the listening socket's for an accepted connection), as
  // the kernel encodes its device; both 0 for the abstract and the unbound.
  std::uint32_t file_device = 0;
  std::uint32_t file_inode = 0;
  ino_t peer = 0;  // the socket at the other end of a connection; 0 when not connected
};

// The local sockets of this network namespace, each kept as the first answer said for the
// lookup's life. A socket is asked of the kernel by its inode when first wanted, unless a walk
// of the whole table found it: the kernel looks a socket up by its inode by walking its whole
// table, so many questions cost the system's sockets many times over. A walk alone would not do:
// the kernel hands it over in batches, and a socket that stays open throughout is left out of
// it when other programs close sockets between two batches; those are asked by inode.
class UnixSocketLookup {
 public:
  UnixSocketLookup();

  // Takes in the whole table in one walk, once, before many sockets are wanted. A walk that
  // fails leaves every socket to its own question.
  void Walk();

  // The socket of that inode; nullopt where this namespace has none (closed, or of another
  // namespace), and once a question has failed.
  std::optional<UnixSocket> Find(ino_t inode);

  // Whether a question went unanswered (the kernel offers no socket diagnostics), so that an
  // absent socket may be there after all.
  bool Failed() const { return failed_; }

 private:
  std::optional<UnixSocket> Ask(ino_t inode);

  UniqueFd netlink_;
  bool failed_;
  bool walked_ = false;
  std::uint32_t sequence_ = 0;
  std::unordered_map<ino_t, std::optional<UnixSocket>> known_;
};

// The inodes of the sockets among the process's descriptors, each once; nullopt when its
// descriptors cannot be read (the process is gone or belongs to another user). Each is read
// from the descriptor's link itself ("socket:[N]"), never through it: a descriptor of a file
// on a file system whose daemon has stopped would hold up whoever follows it.
std::optional<std::vector<ino_t>> SocketsOfProcess(pid_t pid);

// The inode of the socket behind one of this process's descriptors; 0 when it is none.
ino_t SocketOfDescriptor(int fd);

// The process that made the listening socket a connected socket of this process came through,
// as the kernel recorded it at the connection (SO_PEERCRED); 0 where it does not say.
pid_t ListeningProcessOf(int fd);

// The server that this process's own connection `own_fd` leads to, as the connection itself
// says: the process that listened on the socket it came through (its peer credentials), while
// that very process still runs. Its descriptors are not read: a compositor given a file
// capability lets no one read them, and still serves its windows. 0 where it cannot be told.
pid_t ServerProcessOf(int own_fd);

// The process's connections to the server that this process's own connection `own_fd` leads
// to, each the inode of the process's socket; nullopt when that cannot be told (its
// descriptors are not ours to read, the kernel does not say where sockets lead, or own_fd is
// no local connection).
//
// The server's end of each connection is a socket the server process itself holds, accepted
// through the server's address; its peer is the client's socket, the very inode behind the
// client's descriptor. Any process may bind a name that only looks like the server's (the
// abstract one with a NUL more), so a name alone proves nothing: the socket at the other end
// must be among the server's own descriptors. Where those cannot be read (a server of
// another user, as an X server running as root), the other end must be an accepted socket of
// the server's own listening sockets: the abstract one this process is connected to, by its
// name byte for byte, which no other socket can bind, or the socket file of the same path, by
// device and inode. A client
// in another network namespace (a sandbox without network) has both ends of its connection in
// that namespace, which this one does not list: its sockets are looked at through a copy of
// the descriptor, and lead to the server where the process at the other end is the server and
// the address is the server's.
std::optional<std::vector<ino_t>> ConnectionsToServerOf(int own_fd, pid_t pid);

// How many of `connections`, as ConnectionsToServerOf found them, the process holds still;
// nullopt when its descriptors cannot be read. Only its descriptors are read: a socket it has
// held throughout is the connection it was, and a process that has since taken its ID holds
// none of them. So the check costs what the process holds, not what the system holds.
std::optional<std::size_t> ConnectionsStillHeld(pid_t pid, const std::vector<ino_t>& connections);

// The address of a listening socket with its NULs dropped: the abstract marker in front and
// the terminator a server may bind with. The abstract and the filesystem address of one
// server come out the same.
std::string ServerAddress(const std::string& name);

}  // namespace os_linux
