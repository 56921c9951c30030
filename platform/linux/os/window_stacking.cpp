// The requests of each step go out together and their replies are read after: one wait for
// the server a step, not one a window.
#include "platform/linux/os/window_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include "platform/linux/os/wayland/window_source.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace os_linux {
namespace {

// Frames are one or two windows deep in the window managers in use.
constexpr int kMaxFrameDepth = 3;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// The reply, or null where the server refused the request (the window is gone).
template <typename Reply, typename Cookie,
          Reply* (*Read)(xcb_connection_t*, Cookie, xcb_generic_error_t**)>
ReplyPtr<Reply> ReplyTo(xcb_connection_t* connection, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  ReplyPtr<Reply> reply(Read(connection, cookie, &error));
  std::free(error);
  return reply;
}

ReplyPtr<xcb_query_tree_reply_t> TreeReply(xcb_connection_t* connection,
                                           xcb_query_tree_cookie_t cookie) {
  return ReplyTo<xcb_query_tree_reply_t, xcb_query_tree_cookie_t, xcb_query_tree_reply>(connection,
                                                                                        cookie);
}

ReplyPtr<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* connection,
                                                 xcb_get_property_cookie_t cookie) {
  return ReplyTo<xcb_get_property_reply_t, xcb_get_property_cookie_t, xcb_get_property_reply>(
      connection, cookie);
}

std::vector<::Window> ChildrenIn(xcb_query_tree_reply_t& reply) {
  const xcb_window_t* children = xcb_query_tree_children(&reply);
  const int count = xcb_query_tree_children_length(&reply);
  return std::vector<::Window>(children, children + count);
}

// The clients an EWMH window manager manages, each once; nullopt without such a list. The
// list is any client's to write: it was read only as far as there are top-level windows.
std::optional<std::vector<::Window>> ManagedClients(xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->type != XCB_ATOM_WINDOW || reply->format != 32) {
    return std::nullopt;
  }
  const auto* listed = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
  // value_len counts the property's 32-bit items; the value's length in bytes is four times it.
  std::vector<::Window> clients;
  std::unordered_set<::Window> seen;
  for (std::uint32_t index = 0; index < reply->value_len; ++index) {
    if (seen.insert(listed[index]).second) {
      clients.push_back(listed[index]);
    }
  }
  return clients;
}

// For each managed client, the top-level window it sits in (itself, or its frame): the
// parents of every client still looking are asked together, a level at a time.
std::unordered_map<::Window, ::Window> StandInsByAncestry(xcb_connection_t* connection,
                                                          const std::vector<::Window>& top_levels,
                                                          const std::vector<::Window>& clients) {
  const std::unordered_set<::Window> top_level_set(top_levels.begin(), top_levels.end());
  std::unordered_map<::Window, ::Window> stand_ins;
  // (client, the window reached from it so far)
  std::vector<std::pair<::Window, ::Window>> looking;
  for (const ::Window client : clients) {
    looking.emplace_back(client, client);
  }
  for (int depth = 0; depth <= kMaxFrameDepth && !looking.empty(); ++depth) {
    std::vector<std::pair<::Window, xcb_query_tree_cookie_t>> asked;
    for (const auto& [client, reached] : looking) {
      if (top_level_set.contains(reached)) {
        stand_ins[reached] = client;
      } else if (depth < kMaxFrameDepth) {
        asked.emplace_back(client, xcb_query_tree(connection, static_cast<xcb_window_t>(reached)));
      }
    }
    looking.clear();
    for (const auto& [client, cookie] : asked) {
      const auto reply = TreeReply(connection, cookie);
      if (reply && reply->parent != XCB_WINDOW_NONE) {
        looking.emplace_back(client, reply->parent);
      }
    }
  }
  return stand_ins;
}

// The ICCCM way, for the windows the client list did not account for: the first window at or below
// the top-level window that carries WM_STATE, which only a window manager sets, and only on
// clients. The windows of one depth are asked about together, for every top-level window at once: a
// few waits for the server, whatever the number of windows.
std::unordered_map<::Window, ::Window> StandInsByWmState(xcb_connection_t* connection,
                                                         xcb_atom_t wm_state,
                                                         const std::vector<::Window>& top_levels) {
  std::unordered_map<::Window, ::Window> stand_ins;
  // (top-level window, the windows of this depth below it, in order)
  std::vector<std::pair<::Window, std::vector<::Window>>> looking;
  for (const ::Window top : top_levels) {
    looking.push_back({top, {top}});
  }
  for (int depth = 0; depth <= kMaxFrameDepth && !looking.empty(); ++depth) {
    std::vector<std::vector<xcb_get_property_cookie_t>> states;
    for (const auto& [top, level] : looking) {
      auto& asked = states.emplace_back();
      for (const ::Window window : level) {
        asked.push_back(xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), wm_state,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      }
    }
    std::vector<std::pair<::Window, std::vector<xcb_query_tree_cookie_t>>> below;
    for (std::size_t index = 0; index < looking.size(); ++index) {
      const auto& [top, level] = looking[index];
      std::optional<::Window> client;
      for (std::size_t at = 0; at < level.size(); ++at) {
        const auto state = PropertyReply(connection, states[index][at]);
        if (!client && state && state->type != XCB_ATOM_NONE) {
          client = level[at];
        }
      }
      if (client) {
        stand_ins[top] = *client;
      } else if (depth < kMaxFrameDepth) {
        auto& asked = below.emplace_back(top, std::vector<xcb_query_tree_cookie_t>());
        for (const ::Window window : level) {
          asked.second.push_back(xcb_query_tree(connection, static_cast<xcb_window_t>(window)));
        }
      }
    }
    looking.clear();
    for (const auto& [top, asked] : below) {
      std::vector<::Window> next_level;
      for (const xcb_query_tree_cookie_t cookie : asked) {
        if (const auto tree = TreeReply(connection, cookie)) {
          const std::vector<::Window> children = ChildrenIn(*tree);
          next_level.insert(next_level.end(), children.begin(), children.end());
        }
      }
      if (!next_level.empty()) {
        looking.emplace_back(top, std::move(next_level));
      }
    }
  }
  return stand_ins;
}

// A listed window stands in for its frame only where the window manager marked it as its
// client (WM_STATE): a list written by another client may name a window inside some other
// program's frame, which would hide that program's own window. One request a listed window,
// asked together.
void KeepOnlyClients(xcb_connection_t* connection, xcb_atom_t wm_state,
                     std::unordered_map<::Window, ::Window>& stand_ins) {
  std::vector<std::pair<::Window, xcb_get_property_cookie_t>> asked;
  asked.reserve(stand_ins.size());
  for (const auto& [top, client] : stand_ins) {
    asked.emplace_back(top, xcb_get_property(connection, 0, static_cast<xcb_window_t>(client),
                                             wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  }
  for (const auto& [top, cookie] : asked) {
    const auto state = PropertyReply(connection, cookie);
    if (!state || state->type == XCB_ATOM_NONE) {
      stand_ins.erase(top);
    }
  }
}

// The top-level windows, in order, that have no client standing in for them yet.
std::vector<::Window> Unaccounted(const std::vector<::Window>& top_levels,
                                  const std::unordered_map<::Window, ::Window>& stand_ins) {
  std::vector<::Window> left;
  for (const ::Window top : top_levels) {
    if (!stand_ins.contains(top)) {
      left.push_back(top);
    }
  }
  return left;
}

}  // namespace

std::vector<::Window> StackingOrder(XConnection& x) {
  xcb_connection_t* connection = XGetXCBConnection(x.display());
  const auto root = static_cast<xcb_window_t>(x.root());
  const auto tree_reply = TreeReply(connection, xcb_query_tree(connection, root));
  if (!tree_reply) {
    return {};
  }
  const std::vector<::Window> top_levels = ChildrenIn(*tree_reply);
  // The list is any client's to write. Each managed client stands in for a top-level window
  // (its frame, or itself), so the list is read only as far as there are top-level windows:
  // what a longer list names costs nothing, and each entry read costs a few requests at most.
  const auto list_reply = PropertyReply(
      connection,
      xcb_get_property(connection, 0, root, static_cast<xcb_atom_t>(x.atom("_NET_CLIENT_LIST")),
                       XCB_ATOM_WINDOW, 0, static_cast<std::uint32_t>(top_levels.size())));
  const auto wm_state = static_cast<xcb_atom_t>(x.atom("WM_STATE"));
  std::unordered_map<::Window, ::Window> stand_ins;
  if (const auto clients = ManagedClients(list_reply.get())) {
    stand_ins = StandInsByAncestry(connection, top_levels, *clients);
    KeepOnlyClients(connection, wm_state, stand_ins);
  }
  // The list only spares requests: another client may have written it, naming only some
  // windows or none that are there. Every top-level window it did not account for is looked
  // into itself, so that no frame hides its client.
  stand_ins.merge(StandInsByWmState(connection, wm_state, Unaccounted(top_levels, stand_ins)));
  std::vector<::Window> order;
  std::unordered_set<::Window> listed;
  order.reserve(top_levels.size());
  for (auto top = top_levels.rbegin(); top != top_levels.rend(); ++top) {
    const auto stand_in = stand_ins.find(*top);
    const ::Window window = stand_in == stand_ins.end() ? *top : stand_in->second;
    if (listed.insert(window).second) {
      order.push_back(window);
    }
  }
  return order;
}

bool IsWindowShown(os::HWND window) {
  if (CompositorWindows() != nullptr) {
    return true;
  }
  XConnection* x = XConnection::Instance();
  if (x == nullptr) {
    return false;
  }
  constexpr unsigned long kNormalState = 1;
  constexpr unsigned long kIconicState = 3;
  const std::scoped_lock lock(x->mutex());
  XErrorTrap trap(x->display());
  XProperty state;
  if (ReadProperty(x->display(), trap, window, x->atom("WM_STATE"), state) && state.type != 0 &&
      state.format == 32 && !state.longs.empty() &&
      (state.longs.front() == kNormalState || state.longs.front() == kIconicState)) {
    return true;
  }
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x->display(), window, &attributes) != 0 && !trap.refused() &&
         attributes.map_state != IsUnmapped;
}

}  // namespace os_linux
