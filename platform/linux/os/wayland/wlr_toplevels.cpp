#include "platform/linux/os/wayland/wlr_toplevels.h"

#include <algorithm>
#include <cstring>

#include "platform/linux/os/unix_sockets.h"
#include "platform/linux/os/walk_notice.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace os_linux {
namespace {

constexpr std::uint32_t kManagerVersion = 3;
constexpr std::uint32_t kSeatVersion = 1;

bool ListsActivated(const wl_array* states) {
  const std::size_t count = states->size / sizeof(std::uint32_t);
  for (std::size_t index = 0; index < count; ++index) {
    std::uint32_t state = 0;
    std::memcpy(&state, static_cast<const char*>(states->data) + index * sizeof state,
                sizeof state);
    if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool WlrToplevels::Offered(const WaylandConnection& connection) {
  return connection.Find(zwlr_foreign_toplevel_manager_v1_interface.name).has_value();
}

WlrToplevels::WlrToplevels(std::unique_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)),
      ipc_(CompositorIpcOfSession(ServerProcessOf(wl_display_get_fd(connection_->display())))) {
  static const zwlr_foreign_toplevel_manager_v1_listener listener = {&WlrToplevels::OnToplevel,
                                                                     &WlrToplevels::OnFinished};
  if (const auto seat = connection_->Find(wl_seat_interface.name)) {
    seat_ = static_cast<wl_seat*>(connection_->Bind(*seat, &wl_seat_interface, kSeatVersion));
  }
  const auto manager = connection_->Find(zwlr_foreign_toplevel_manager_v1_interface.name);
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      connection_->Bind(*manager, &zwlr_foreign_toplevel_manager_v1_interface, kManagerVersion));
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
  connection_->Roundtrip();
}

WlrToplevels::~WlrToplevels() {
  for (auto& [key, toplevel] : toplevels_) {
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
  }
  if (manager_ != nullptr) {
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  }
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
  }
}

void WlrToplevels::OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1* /*manager*/,
                              zwlr_foreign_toplevel_handle_v1* handle) {
  static const zwlr_foreign_toplevel_handle_v1_listener listener = {
      &WlrToplevels::OnTitle,
      &WlrToplevels::OnAppId,
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_enter
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_leave
      &WlrToplevels::OnState,
      &WlrToplevels::OnDone,
      &WlrToplevels::OnClosed,
      [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},  // parent
  };
  auto* source = static_cast<WlrToplevels*>(data);
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->source = source;
  toplevel->key = ++source->last_key_;
  toplevel->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel.get());
  source->toplevels_.emplace(toplevel->key, std::move(toplevel));
}

// The compositor withdrew the protocol: the list keeps what it knew, and no new window comes.
void WlrToplevels::OnFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  auto* source = static_cast<WlrToplevels*>(data);
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  source->manager_ = nullptr;
}

void WlrToplevels::OnTitle(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                           const char* title) {
  static_cast<Toplevel*>(data)->title = title != nullptr ? title : "";
}

void WlrToplevels::OnAppId(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                           const char* app_id) {
  static_cast<Toplevel*>(data)->app_id = app_id != nullptr ? app_id : "";
}

void WlrToplevels::OnState(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                           wl_array* states) {
  auto* toplevel = static_cast<Toplevel*>(data);
  const bool activated = ListsActivated(states);
  if (activated && !toplevel->activated) {
    toplevel->activated_at = ++toplevel->source->activations_;
  }
  toplevel->activated = activated;
}

void WlrToplevels::OnDone(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/) {
  static_cast<Toplevel*>(data)->announced = true;
}

void WlrToplevels::OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* toplevel = static_cast<Toplevel*>(data);
  WlrToplevels* source = toplevel->source;
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  source->toplevels_.erase(toplevel->key);
}

WlrToplevels::Toplevel* WlrToplevels::Find(os::HWND window) {
  connection_->DispatchArrived();
  const auto found = toplevels_.find(window);
  return found != toplevels_.end() && found->second->announced ? found->second.get() : nullptr;
}

std::vector<os::HWND> WlrToplevels::CurrentOrder() {
  if (!connection_->Roundtrip()) {
    // The windows as the compositor last told them: said, as they may have changed since.
    SetWalkNotice("The compositor did not answer: the list may be old");
  }
  std::vector<const Toplevel*> listed;
  for (const auto& [key, toplevel] : toplevels_) {
    if (toplevel->announced) {
      listed.push_back(toplevel.get());
    }
  }
  std::sort(listed.begin(), listed.end(), [](const Toplevel* left, const Toplevel* right) {
    if (left->activated_at != right->activated_at) {
      return left->activated_at > right->activated_at;
    }
    return left->key > right->key;
  });
  std::vector<os::HWND> order;
  order.reserve(listed.size());
  for (const Toplevel* toplevel : listed) {
    order.push_back(toplevel->key);
  }
  return order;
}

std::optional<std::string> WlrToplevels::Title(os::HWND window) {
  const Toplevel* toplevel = Find(window);
  return toplevel != nullptr ? std::optional<std::string>(toplevel->title) : std::nullopt;
}

os::DWORD WlrToplevels::Owner(os::HWND window) {
  if (ipc_ == nullptr) {
    return 0;
  }
  connection_->Roundtrip();
  const Toplevel* before = Find(window);
  if (before == nullptr) {
    return 0;
  }
  const std::string app_id = before->app_id;
  const std::string title = before->title;
  const os::DWORD owner = OwnerByIdentity(ipc_->Windows(), app_id, title);
  // A window renamed while the IPC answered may have been matched under a name that is now
  // another window's: such an answer is not trusted.
  connection_->Roundtrip();
  const Toplevel* after = Find(window);
  return after != nullptr && after->app_id == app_id && after->title == title ? owner : 0;
}

bool WlrToplevels::RequestActivation(os::HWND window) {
  const Toplevel* toplevel = Find(window);
  if (toplevel == nullptr || seat_ == nullptr) {
    return false;
  }
  zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, seat_);
  return connection_->Roundtrip();
}

}  // namespace os_linux
