// The windows of a wlroots compositor (sway, Hyprland, labwc, river, Wayfire...), from its
// foreign-toplevel management protocol. The protocol has no stacking order: the list shows
// the most recently activated window first, as the compositor reports activation, then the
// windows never activated, newest first. It names no process either: owners come from the
// compositor's IPC where it has one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os/wayland/compositor_ipc.h"
#include "platform/linux/os/wayland/wayland_connection.h"
#include "platform/linux/os/wayland/window_source.h"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct wl_seat;

namespace os_linux {

class WlrToplevels : public WindowSource {
 public:
  static bool Offered(const WaylandConnection& connection);

  explicit WlrToplevels(std::unique_ptr<WaylandConnection> connection);
  ~WlrToplevels() override;

 protected:
  std::vector<os::HWND> CurrentOrder() override;
  std::optional<std::string> Title(os::HWND window) override;
  os::DWORD Owner(os::HWND window) override;
  bool RequestActivation(os::HWND window) override;
  int CompositorConnection() const override { return wl_display_get_fd(connection_->display()); }

 private:
  struct Toplevel {
    WlrToplevels* source = nullptr;
    os::HWND key = 0;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string title;
    std::string app_id;
    bool announced = false;  // its first done event came: its details are all there
    bool activated = false;
    std::uint64_t activated_at = 0;  // 0: never activated while we watched
  };

  static void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                         zwlr_foreign_toplevel_handle_v1* handle);
  static void OnFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
  static void OnTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title);
  static void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id);
  static void OnState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states);
  static void OnDone(void* data, zwlr_foreign_toplevel_handle_v1* handle);
  static void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle);

  Toplevel* Find(os::HWND window);

  std::unique_ptr<WaylandConnection> connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::unique_ptr<CompositorIpc> ipc_;
  std::map<os::HWND, std::unique_ptr<Toplevel>> toplevels_;
  os::HWND last_key_ = 0;
  std::uint64_t activations_ = 0;
};

}  // namespace os_linux
