// The windows of KDE Plasma's KWin, from its window-management protocol: titles, the owning
// process, activation and the stacking order, which the list follows top first. KWin offers
// the protocol only to programs whose installed desktop entry asks for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os/wayland/wayland_connection.h"
#include "platform/linux/os/wayland/window_source.h"

struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

namespace os_linux {

class KdeWindows : public WindowSource {
 public:
  static bool Offered(const WaylandConnection& connection);

  explicit KdeWindows(std::unique_ptr<WaylandConnection> connection);
  ~KdeWindows() override;

 protected:
  std::vector<os::HWND> CurrentOrder() override;
  std::optional<std::string> Title(os::HWND window) override;
  os::DWORD Owner(os::HWND window) override;
  bool RequestActivation(os::HWND window) override;
  int CompositorConnection() const override { return wl_display_get_fd(connection_->display()); }

 private:
  struct Window {
    KdeWindows* source = nullptr;
    os::HWND key = 0;
    org_kde_plasma_window* proxy = nullptr;
    std::optional<std::uint32_t> internal_id;
    std::string uuid;
    std::string title;
    os::DWORD pid = 0;
    bool announced = false;  // its initial state is all there
  };

  static void OnWindow(void* data, org_kde_plasma_window_management* management, std::uint32_t id);
  static void OnWindowWithUuid(void* data, org_kde_plasma_window_management* management,
                               std::uint32_t id, const char* uuid);
  static void OnStackingOrder(void* data, org_kde_plasma_window_management* management,
                              wl_array* ids);
  static void OnStackingOrderUuids(void* data, org_kde_plasma_window_management* management,
                                   const char* uuids);
  static void OnTitle(void* data, org_kde_plasma_window* proxy, const char* title);
  static void OnPid(void* data, org_kde_plasma_window* proxy, std::uint32_t pid);
  static void OnInitialState(void* data, org_kde_plasma_window* proxy);
  static void OnUnmapped(void* data, org_kde_plasma_window* proxy);

  void Track(org_kde_plasma_window* proxy, std::optional<std::uint32_t> internal_id,
             std::string uuid);
  bool Known(std::optional<std::uint32_t> internal_id, const std::string& uuid) const;
  Window* Find(os::HWND window);

  std::unique_ptr<WaylandConnection> connection_;
  org_kde_plasma_window_management* management_ = nullptr;
  std::map<os::HWND, std::unique_ptr<Window>> windows_;
  os::HWND last_key_ = 0;
  // The stacking order as KWin last sent it, bottom first, by internal ID or by UUID.
  std::vector<std::uint32_t> stacking_ids_;
  std::vector<std::string> stacking_uuids_;
};

}  // namespace os_linux
