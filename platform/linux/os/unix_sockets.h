// Which local sockets a process holds and where they lead, as the kernel reports them: its
// descriptors in /proc, and the socket diagnostics of the local (Unix) family.
#pragma once

#include <sys/types.h>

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

}  // namespace os_linux
