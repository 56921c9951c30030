// Which local sockets a process holds and where they lead, as the kernel reports them: its
// descriptors in /proc, and the socket diagnostics of the local (Unix) family.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace os_linux {

struct UnixSocket {
  // The address it is bound to, or for an accepted connection the address of the listening
  // socket it came through; an abstract address without its leading NUL. Empty when unbound.
  std::string name;
  ino_t peer = 0;  // the socket at the other end of a connection; 0 when not connected
};

// Every local socket of this network namespace, by inode. nullopt where the kernel offers no
// socket diagnostics.
std::optional<std::unordered_map<ino_t, UnixSocket>> ListUnixSockets();

// The inodes of the sockets among the process's descriptors, each once; nullopt when its
// descriptors cannot be read (the process is gone or belongs to another user).
std::optional<std::vector<ino_t>> SocketsOfProcess(pid_t pid);

// The inode of the socket behind one of this process's descriptors; 0 when it is none.
ino_t SocketOfDescriptor(int fd);

// How many connections the process holds to the server that this process's own connection
// `own_fd` leads to; nullopt when that cannot be told (its descriptors are not ours to read,
// the kernel does not say where sockets lead, or own_fd is no local connection).
//
// The server's end of each connection is an accepted socket that bears the server's address;
// its peer is the client's socket, the very inode behind the client's descriptor. Matching by
// that inode holds for the abstract and the filesystem address alike (which differ in their
// NULs, and in the abstract marker). A client in another network namespace (a sandbox without
// network) has both ends of its connection in that namespace, which this one does not list:
// its sockets are looked at through a copy of the descriptor, and lead to the server where the
// process at the other end is the server and the address is the server's.
std::optional<std::size_t> ConnectionsToServerOf(int own_fd, pid_t pid);

// The address of a listening socket with its NULs dropped: the abstract marker in front and
// the terminator a server may bind with. The abstract and the filesystem address of one
// server come out the same.
std::string ServerAddress(const std::string& name);

}  // namespace os_linux
