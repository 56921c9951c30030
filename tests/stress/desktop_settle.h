// Waiting for the desktop to be still once a client has gone: the X server has destroyed its
// windows, and the window manager has taken down the frames it had put around them. Only then
// does a window walk meet no window that vanishes under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvel_stress {

// Waits until none of the windows exists on the X server any more and the window manager has
// dealt with everything that happened before (see WindowManagerCaughtUp). False when that did
// not come about within the patience.
bool WaitUntilWindowsAreGone(const std::vector<std::uint32_t>& windows,
                             std::chrono::milliseconds patience);

}  // namespace quorvel_stress
