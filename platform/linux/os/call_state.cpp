// The state the calls keep for their callers: the millisecond count that waits are measured
// on, and the last error of each thread.
#include <chrono>

#include "platform/linux/os/handle_table.h"
#include "platform/os.h"

namespace {
thread_local os::DWORD last_error = 0;
}  // namespace

void os_linux::SetLastError(os::DWORD error) { last_error = error; }

os::DWORD os::GetLastError() { return last_error; }

// The kernel's monotonic clock, which setting the time of day never moves. Cut to 32 bits it
// wraps as Windows' count does, and the program's unsigned differences stay right across it.
os::DWORD os::GetTickCount() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}
