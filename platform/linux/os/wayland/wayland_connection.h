// The provider's own connection to the Wayland compositor, and the globals it announces.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os_linux {

class WaylandConnection {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // The connection to the compositor WAYLAND_DISPLAY names, with its globals known; null
  // where it cannot be made, and then *unanswered (where given) says whether that was because
  // the compositor did not answer in time.
  static std::unique_ptr<WaylandConnection> Open(bool* unanswered = nullptr);

  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;
  ~WaylandConnection();

  wl_display* display() const { return display_.get(); }

  std::optional<Global> Find(const std::string& interface) const;
  // Binds a global at the highest version both sides know.
  void* Bind(const Global& global, const wl_interface* interface, std::uint32_t our_version);

  // Sends what is queued and handles every event the compositor sent before it answered:
  // after this the state seen is the compositor's as of now. False where the connection broke
  // or the compositor did not answer within a few seconds. The window's events are handled
  // while it waits.
  bool Roundtrip();
  // Handles the events already sent, without waiting for more.
  void DispatchArrived();

 private:
  struct DisplayCloser {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
  };
  struct RegistryDestroyer {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
  };

  explicit WaylandConnection(wl_display* display) : display_(display) {}

  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void OnGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  std::unique_ptr<wl_display, DisplayCloser> display_;
  std::unique_ptr<wl_registry, RegistryDestroyer> registry_;
  std::vector<Global> globals_;
};

}  // namespace os_linux
