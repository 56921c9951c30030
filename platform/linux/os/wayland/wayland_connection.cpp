#include "platform/linux/os/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>

namespace os_linux {

std::unique_ptr<WaylandConnection> WaylandConnection::Open() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  static const wl_registry_listener kListener = {&WaylandConnection::OnGlobal,
                                                 &WaylandConnection::OnGlobalRemove};
  connection->registry_.reset(wl_display_get_registry(display));
  if (!connection->registry_ ||
      wl_registry_add_listener(connection->registry_.get(), &kListener, connection.get()) != 0 ||
      !connection->Roundtrip()) {
    return nullptr;
  }
  return connection;
}

// The objects bound through the registry belong to their users, who destroy them first.
WaylandConnection::~WaylandConnection() { registry_.reset(); }

void WaylandConnection::OnGlobal(void* data, wl_registry* /*registry*/, std::uint32_t name,
                                 const char* interface, std::uint32_t version) {
  static_cast<WaylandConnection*>(data)->globals_.push_back({name, interface, version});
}

void WaylandConnection::OnGlobalRemove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
  auto& globals = static_cast<WaylandConnection*>(data)->globals_;
  std::erase_if(globals, [name](const Global& global) { return global.name == name; });
}

std::optional<WaylandConnection::Global> WaylandConnection::Find(
    const std::string& interface) const {
  const auto found = std::find_if(globals_.begin(), globals_.end(), [&](const Global& global) {
    return global.interface == interface;
  });
  return found == globals_.end() ? std::nullopt : std::optional<Global>(*found);
}

void* WaylandConnection::Bind(const Global& global, const wl_interface* interface,
                              std::uint32_t our_version) {
  return wl_registry_bind(registry_.get(), global.name, interface,
                          std::min(global.version, our_version));
}

bool WaylandConnection::Roundtrip() { return wl_display_roundtrip(display_.get()) >= 0; }

void WaylandConnection::DispatchArrived() {
  wl_display* display = display_.get();
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) {
      return;
    }
  }
  wl_display_flush(display);
  pollfd readable{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&readable, 1, 0) > 0) {
    wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
  wl_display_dispatch_pending(display);
}

}  // namespace os_linux
