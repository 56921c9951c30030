// Who owns a compositor's window, from the compositor's own IPC socket: the window-management
// protocol of wlroots compositors names no process, while sway's tree and Hyprland's client
// list do.
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace os_linux {

// A window as the compositor's IPC describes it.
struct IpcWindow {
  std::string app_id;  // the Wayland app_id, or the X class of an XWayland window
  std::string title;
  os::DWORD pid = 0;

  bool operator==(const IpcWindow&) const = default;
};

class CompositorIpc {
 public:
  virtual ~CompositorIpc() = default;
  // The compositor's windows as they are now; empty where the socket does not answer.
  virtual std::vector<IpcWindow> Windows() = 0;
};

// The IPC of the compositor this session runs, found from the environment it gives its
// clients (SWAYSOCK, HYPRLAND_INSTANCE_SIGNATURE); null where there is none. Its socket is
// believed only where the process listening on it is `compositor`, the process that holds the
// compositor's end of this program's Wayland connection; elsewhere it has no windows.
std::unique_ptr<CompositorIpc> CompositorIpcOfSession(pid_t compositor);

// The owner of the window with this app_id and title, or 0 where no window has them or
// where windows that have them belong to different processes: a guess could end the wrong
// program.
os::DWORD OwnerByIdentity(const std::vector<IpcWindow>& windows, const std::string& app_id,
                          const std::string& title);

// A reply read as JSON (Debian's nlohmann-json), nesting at most 256 deep; nullopt where it is
// no JSON or nests deeper. Exposed, like the two below, for tests of the reading.
std::optional<nlohmann::json> ParseIpcReply(std::string_view reply);

// The windows of a sway get_tree reply.
std::vector<IpcWindow> WindowsOfSwayTree(const std::string& reply);
// The windows of a Hyprland clients reply (j/clients).
std::vector<IpcWindow> WindowsOfHyprlandClients(const std::string& reply);

}  // namespace os_linux
