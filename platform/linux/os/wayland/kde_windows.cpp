/*
 * Keeps a map of KWin's windows, under keys of our own, from the window-management protocol and
 * answers the WindowSource questions from it. The management object's events add a Window for each
 * announced window and record the latest stacking order. Each window's own events, whose listener
 * data is that Window, fill in its title and process and remove it when it is unmapped. Callers
 * see a window only once its first state has arrived. Events come in through the connection's
 * round trips and dispatches, so each method sees what had arrived when it last ran one.
 */
#include "platform/linux/os/wayland/kde_windows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "plasma-window-management-client-protocol.h"
#include "platform/linux/os/walk_notice.h"

namespace os_linux {
namespace {

// The highest version asked for; Bind takes the lower of this and the compositor's.
constexpr std::uint32_t kManagementVersion = 16;

// The array holds packed 32-bit IDs: its byte size is divided down, dropping a trailing partial
// ID, and memcpy copies them without relying on the buffer's alignment.
std::vector<std::uint32_t> IdsOf(const wl_array* ids) {
  std::vector<std::uint32_t> values(ids->size / sizeof(std::uint32_t));
  if (!values.empty()) {
    std::memcpy(values.data(), ids->data, values.size() * sizeof(std::uint32_t));
  }
  return values;
}

// Splits at ';' and drops empty pieces: "a;;b;" gives a and b, and null gives none.
std::vector<std::string> UuidsOf(const char* joined) {
  std::vector<std::string> uuids;
  std::istringstream stream(joined != nullptr ? joined : "");
  for (std::string uuid; std::getline(stream, uuid, ';');) {
    if (!uuid.empty()) {
      uuids.push_back(uuid);
    }
  }
  return uuids;
}

}  // namespace

bool KdeWindows::Offered(const WaylandConnection& connection) {
  return connection.Find(org_kde_plasma_window_management_interface.name).has_value();
}

KdeWindows::KdeWindows(std::unique_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
  // Static because the proxy keeps the listener's address while events may come; the data passed
  // with it is this source.
  static const org_kde_plasma_window_management_listener listener = {
      [](void*, org_kde_plasma_window_management*, std::uint32_t) {},  // show_desktop_changed
      &KdeWindows::OnWindow,
      &KdeWindows::OnStackingOrder,
      &KdeWindows::OnStackingOrderUuids,
      &KdeWindows::OnWindowWithUuid,
  };
  // The optional is dereferenced unchecked, so Offered must have been true for this connection.
  const auto global = connection_->Find(org_kde_plasma_window_management_interface.name);
  management_ = static_cast<org_kde_plasma_window_management*>(
      connection_->Bind(*global, &org_kde_plasma_window_management_interface, kManagementVersion));
  org_kde_plasma_window_management_add_listener(management_, &listener, this);
  // The windows are announced on the first answer, their state on the second.
  connection_->Roundtrip();
  connection_->Roundtrip();
}

// These proxies are destroyed before connection_, which is declared first and so destroyed last.
KdeWindows::~KdeWindows() {
  for (auto& [key, window] : windows_) {
    org_kde_plasma_window_destroy(window->proxy);
  }
  org_kde_plasma_window_management_destroy(management_);
}

// A UUID matches only where it is not empty, an ID only where one is given, so OnWindow, passing
// no UUID, matches by ID alone.
bool KdeWindows::Known(std::optional<std::uint32_t> internal_id, const std::string& uuid) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
    const Window& window = *entry.second;
    return (!uuid.empty() && window.uuid == uuid) ||
           (internal_id && window.internal_id == internal_id);
  });
}

void KdeWindows::Track(org_kde_plasma_window* proxy, std::optional<std::uint32_t> internal_id,
                       std::string uuid) {
  using Proxy = org_kde_plasma_window;
  // Every event needs a handler; those of no use here do nothing.
  static const org_kde_plasma_window_listener listener = {
      &KdeWindows::OnTitle,
      [](void*, Proxy*, const char*) {},    // app_id_changed
      [](void*, Proxy*, std::uint32_t) {},  // state_changed
      [](void*, Proxy*, std::int32_t) {},   // virtual_desktop_changed
      [](void*, Proxy*, const char*) {},    // themed_icon_name_changed
      &KdeWindows::OnUnmapped,
      &KdeWindows::OnInitialState,
      [](void*, Proxy*, Proxy*) {},  // parent_window
      [](void*, Proxy*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {},  // geometry
      [](void*, Proxy*) {},  // icon_changed
      &KdeWindows::OnPid,
      [](void*, Proxy*, const char*) {},               // virtual_desktop_entered
      [](void*, Proxy*, const char*) {},               // virtual_desktop_left
      [](void*, Proxy*, const char*, const char*) {},  // application_menu
      [](void*, Proxy*, const char*) {},               // activity_entered
      [](void*, Proxy*, const char*) {},               // activity_left
      [](void*, Proxy*, const char*) {},               // resource_name_changed
  };
  auto window = std::make_unique<Window>();
  window->source = this;
  // Keys start at 1 and only grow, so an erased window's key does not return.
  window->key = ++last_key_;
  window->proxy = proxy;
  window->internal_id = internal_id;
  window->uuid = std::move(uuid);
  // Before version 4 no initial_state event marks the end of the first news.
  window->announced = org_kde_plasma_window_get_version(proxy) < 4;
  // The Window sits behind a unique_ptr, so its address, the listener data, stays put as the map
  // changes.
  org_kde_plasma_window_add_listener(proxy, &listener, window.get());
  windows_.emplace(window->key, std::move(window));
}

// Compositors that speak version 13 announce a window with its UUID as well; the window is
// taken once, by whichever announcement comes first.
void KdeWindows::OnWindow(void* data, org_kde_plasma_window_management* management,
                          std::uint32_t id) {
  auto* source = static_cast<KdeWindows*>(data);
  if (!source->Known(id, std::string())) {
    source->Track(org_kde_plasma_window_management_get_window(management, id), id, "");
  }
}

void KdeWindows::OnWindowWithUuid(void* data, org_kde_plasma_window_management* management,
                                  std::uint32_t id, const char* uuid) {
  auto* source = static_cast<KdeWindows*>(data);
  const std::string text = uuid != nullptr ? uuid : "";
  if (source->Known(id, text)) {
    return;
  }
  source->Track(org_kde_plasma_window_management_get_window_by_uuid(management, text.c_str()), id,
                text);
}

void KdeWindows::OnStackingOrder(void* data, org_kde_plasma_window_management* /*management*/,
                                 wl_array* ids) {
  static_cast<KdeWindows*>(data)->stacking_ids_ = IdsOf(ids);
}

void KdeWindows::OnStackingOrderUuids(void* data, org_kde_plasma_window_management* /*management*/,
                                      const char* uuids) {
  static_cast<KdeWindows*>(data)->stacking_uuids_ = UuidsOf(uuids);
}

void KdeWindows::OnTitle(void* data, org_kde_plasma_window* /*proxy*/, const char* title) {
  static_cast<Window*>(data)->title = title != nullptr ? title : "";
}

void KdeWindows::OnPid(void* data, org_kde_plasma_window* /*proxy*/, std::uint32_t pid) {
  // A pid above INT32_MAX is kept as 0, the answer Owner also gives for a window it cannot find.
  static_cast<Window*>(data)->pid = pid <= INT32_MAX ? pid : 0;
}

void KdeWindows::OnInitialState(void* data, org_kde_plasma_window* /*proxy*/) {
  static_cast<Window*>(data)->announced = true;
}

void KdeWindows::OnUnmapped(void* data, org_kde_plasma_window* proxy) {
  auto* window = static_cast<Window*>(data);
  // The source is read before the erase, which frees the Window that data points to; destroying
  // the proxy first stops further events from reaching it.
  KdeWindows* source = window->source;
  org_kde_plasma_window_destroy(proxy);
  source->windows_.erase(window->key);
}

KdeWindows::Window* KdeWindows::Find(os::HWND window) {
  // Takes in events that have already arrived, without waiting, so a window unmapped meanwhile is
  // no longer found; an unannounced window is not found either.
  connection_->DispatchArrived();
  const auto found = windows_.find(window);
  return found != windows_.end() && found->second->announced ? found->second.get() : nullptr;
}

// Top of the stacking order first. A window the order does not name yet (one that has just
// opened) comes first: it opens on top.
std::vector<os::HWND> KdeWindows::CurrentOrder() {
  if (!connection_->Roundtrip()) {
    // The windows as the compositor last told them: said, as they may have changed since.
    SetWalkNotice("KWin did not answer: the list may be old");
  }
  std::vector<std::pair<std::size_t, os::HWND>> ranked;
  for (const auto& [key, window] : windows_) {
    if (!window->announced) {
      continue;
    }
    // Height is the index in a bottom-first list, with the UUID list tried before the ID list; an
    // unnamed window keeps SIZE_MAX and so ranks above all.
    std::size_t height = SIZE_MAX;
    if (const auto by_uuid =
            std::find(stacking_uuids_.begin(), stacking_uuids_.end(), window->uuid);
        !window->uuid.empty() && by_uuid != stacking_uuids_.end()) {
      height = static_cast<std::size_t>(by_uuid - stacking_uuids_.begin());
    } else if (const auto by_id = std::find(stacking_ids_.begin(), stacking_ids_.end(),
                                            window->internal_id.value_or(0));
               window->internal_id && by_id != stacking_ids_.end()) {
      height = static_cast<std::size_t>(by_id - stacking_ids_.begin());
    }
    ranked.emplace_back(height, key);
  }
  // Height descending, then the newer key first. With stacking_ids_ {7, 9}, A of ID 7 has height
  // 0, B of ID 9 height 1, and an unnamed C has SIZE_MAX, giving C, B, A.
  std::sort(ranked.begin(), ranked.end(), [](const auto& left, const auto& right) {
    return left.first != right.first ? left.first > right.first : left.second > right.second;
  });
  std::vector<os::HWND> order;
  order.reserve(ranked.size());
  for (const auto& [height, key] : ranked) {
    order.push_back(key);
  }
  return order;
}

std::optional<std::string> KdeWindows::Title(os::HWND window) {
  const Window* found = Find(window);
  return found != nullptr ? std::optional<std::string>(found->title) : std::nullopt;
}

os::DWORD KdeWindows::Owner(os::HWND window) {
  // The round trip first lets a pid the compositor has already sent for the window be dispatched
  // before it is read.
  connection_->Roundtrip();
  const Window* found = Find(window);
  return found != nullptr ? found->pid : 0;
}

bool KdeWindows::RequestActivation(os::HWND window) {
  const Window* found = Find(window);
  if (found == nullptr) {
    return false;
  }
  // The first argument names the states to change and the second their new values, so only the
  // active state is set.
  org_kde_plasma_window_set_state(found->proxy, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                  ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
  // True means KWin answered the round trip, not that the window took the focus.
  return connection_->Roundtrip();
}

}  // namespace os_linux
