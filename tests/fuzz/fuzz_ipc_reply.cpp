// The compositors' IPC replies: whatever a compositor (or a program in its place) writes on
// the socket is read as a sway tree and as a Hyprland client list, without a crash, a hang or
// unbounded recursion, and every window read has an owner in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/os/wayland/compositor_ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  for (const auto& windows :
       {os_linux::WindowsOfSwayTree(reply), os_linux::WindowsOfHyprlandClients(reply)}) {
    for (const os_linux::IpcWindow& window : windows) {
      if (window.pid == 0 || window.pid > 0x7fffffffu) {
        std::abort();
      }
    }
  }
  return 0;
}
