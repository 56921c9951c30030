// Running part of a test as an ordinary user where the test itself runs as root: root may read
// every process's /proc entries, which a user's program may not.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace without_root {

inline constexpr uid_t kNobody = 65534;

// The arguments of setpriv that start a program as the user "nobody", before its own command.
inline std::vector<std::string> AsNobody() {
  const std::string id = std::to_string(kNobody);
  return {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// Runs the work in a thread that, where the test runs as root, has the credentials of "nobody".
// A Linux thread's credentials are its own: the raw calls change only that thread (the C
// library's wrappers would change every thread of the process), and only it loses the right to
// read every process's /proc entries.
template <typename Work>
void Run(Work work) {
  std::thread thread([&] {
    if (::geteuid() == 0) {
      ASSERT_EQ(::syscall(SYS_setresgid, kNobody, kNobody, kNobody), 0);
      ASSERT_EQ(::syscall(SYS_setresuid, kNobody, kNobody, kNobody), 0);
    }
    work();
  });
  thread.join();
}

}  // namespace without_root
