#include "platform/linux/os/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/linux/os/socket_wait.h"

namespace os_linux {

std::unique_ptr<WaylandConnection> WaylandConnection::Open(bool* unanswered) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  static const wl_registry_listener kListener = {&WaylandConnection::OnGlobal,
                                                 &WaylandConnection::OnGlobalRemove};
  connection->registry_.reset(wl_display_get_registry(display));
  if (!connection->registry_ ||
      wl_registry_add_listener(connection->registry_.get(), &kListener, connection.get()) != 0) {
    return nullptr;
  }
  if (!connection->Roundtrip()) {
    if (unanswered != nullptr) {
      *unanswered = wl_display_get_error(display) == 0;
    }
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

namespace {

// A compositor that has not answered a round trip within this long is taken as not answering:
// the source goes on with what it has.
constexpr auto kRoundtripPatience = std::chrono::seconds(5);
// How often a round trip looks at its own answer while the window's events are handled: a
// round trip of a command run meanwhile may have taken the answer in.
constexpr auto kLookAgain = std::chrono::milliseconds(50);

struct CallbackDestroyer {
  void operator()(wl_callback* callback) const { wl_callback_destroy(callback); }
};

void OnSyncDone(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
  *static_cast<bool*>(data) = true;
}

}  // namespace

// As wl_display_roundtrip, but with a limit, and waiting through WaitOnSocket, where the
// window's events are handled.
bool WaylandConnection::Roundtrip() {
  wl_display* display = display_.get();
  const std::unique_ptr<wl_callback, CallbackDestroyer> sync(wl_display_sync(display));
  if (!sync) {
    return false;
  }
  bool done = false;
  static const wl_callback_listener kListener = {&OnSyncDone};
  wl_callback_add_listener(sync.get(), &kListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kRoundtripPatience;
  for (;;) {
    DispatchArrived();
    if (done) {
      return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (wl_display_get_error(display) != 0 || left.count() <= 0) {
      return false;
    }
    // A plain wait: the window's events are not handled inside a round trip, since a command
    // run in it (a menu closing, the focus coming back) would land between a request and what
    // the compositor does with it, as an Activate that the window then takes back.
    pollfd readable{wl_display_get_fd(display), POLLIN, 0};
    ::poll(&readable, 1,
           static_cast<int>(std::min(left, std::chrono::milliseconds(kLookAgain)).count()));
  }
}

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
