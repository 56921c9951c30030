// The walk over the top-level windows and their titles.
//
// X keeps the stacking order of the root's children, bottom first. Under a reparenting window
// manager those children are frames; each frame stands for the client window inside it,
// whose ID is the one its program knows and whose properties hold the title. The order is
// taken once, when a walk starts; each next window then costs no request beyond checking that
// the window asked about still exists, and not even that when its title was just read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/os/wayland/window_source.h"
#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace os_linux {
namespace {

// Frames are one or two windows deep in the window managers in use.
constexpr int kMaxFrameDepth = 3;

// A reading of a window serves the walk's next step on that window only, and only while it
// is fresh: the window list asks for a title's length, copies it and asks for the next window
// within moments, while a reading kept longer could describe a window that has gone since.
constexpr auto kReadingLifetime = std::chrono::milliseconds(100);

struct Reading {
  ::Window window = 0;
  std::chrono::steady_clock::time_point taken;

  void Take(::Window read) {
    window = read;
    taken = std::chrono::steady_clock::now();
  }
  // Whether this reading is of the window and fresh; it is used up either way.
  bool UseFor(::Window asked) {
    const bool usable = window == asked && asked != 0 &&
                        std::chrono::steady_clock::now() - taken < kReadingLifetime;
    window = 0;
    return usable;
  }
};

struct WalkState {
  std::vector<::Window> order;  // top of the stacking order first
  std::unordered_map<::Window, std::size_t> position;
  // The window whose title was just read: it existed a moment ago.
  Reading alive;
  // The title the length query just read, for the copy that follows it.
  Reading titled;
  std::string title;
};

WalkState& State() {
  static WalkState state;
  return state;
}

class ClientFinder {
 public:
  ClientFinder(XConnection& x, XErrorTrap& trap) : x_(x), trap_(trap) {}

  // For each top-level window (the root's children) the window it stands for: the client in
  // it when it is a frame, else itself.
  std::unordered_map<::Window, ::Window> StandIns(const std::vector<::Window>& top_levels) {
    std::unordered_map<::Window, ::Window> stand_ins;
    std::vector<::Window> clients;
    if (ReadManagedClients(clients)) {
      const std::unordered_set<::Window> top_level_set(top_levels.begin(), top_levels.end());
      for (const ::Window client : clients) {
        if (const auto top = TopLevelAncestor(client, top_level_set)) {
          stand_ins[*top] = client;
        }
      }
    } else {
      for (const ::Window top : top_levels) {
        if (const auto client = ClientByWmState(top)) {
          stand_ins[top] = *client;
        }
      }
    }
    return stand_ins;
  }

 private:
  // The clients an EWMH window manager manages: one request names them all.
  bool ReadManagedClients(std::vector<::Window>& clients) {
    XProperty list;
    if (!ReadProperty(x_.display(), trap_, x_.root(), x_.atom("_NET_CLIENT_LIST"), list) ||
        list.type != XA_WINDOW || list.format != 32) {
      return false;
    }
    clients.assign(list.longs.begin(), list.longs.end());
    return true;
  }

  std::optional<::Window> TopLevelAncestor(::Window client,
                                           const std::unordered_set<::Window>& top_levels) {
    ::Window window = client;
    std::vector<::Window> children;
    for (int depth = 0; depth <= kMaxFrameDepth; ++depth) {
      if (top_levels.contains(window)) {
        return window;
      }
      ::Window parent = 0;
      if (!ReadChildren(x_.display(), trap_, window, children, &parent) || parent == 0) {
        return std::nullopt;
      }
      window = parent;
    }
    return std::nullopt;
  }

  // Without a client list: the ICCCM way, the first window at or below the top-level window
  // that carries WM_STATE, which only a window manager sets, and only on clients.
  std::optional<::Window> ClientByWmState(::Window top) {
    std::vector<::Window> level{top};
    std::vector<::Window> children;
    for (int depth = 0; depth <= kMaxFrameDepth && !level.empty(); ++depth) {
      std::vector<::Window> next_level;
      for (const ::Window window : level) {
        if (HasWmState(window)) {
          return window;
        }
        if (depth < kMaxFrameDepth && ReadChildren(x_.display(), trap_, window, children)) {
          next_level.insert(next_level.end(), children.begin(), children.end());
        }
      }
      level = std::move(next_level);
    }
    return std::nullopt;
  }

  bool HasWmState(::Window window) {
    XProperty state;
    return ReadProperty(x_.display(), trap_, window, x_.atom("WM_STATE"), state) && state.type != 0;
  }

  XConnection& x_;
  XErrorTrap& trap_;
};

void TakeStackingOrder(XConnection& x, WalkState& state) {
  state.order.clear();
  state.position.clear();
  state.alive = Reading{};
  XErrorTrap trap(x.display());
  std::vector<::Window> top_levels;
  if (!ReadChildren(x.display(), trap, x.root(), top_levels)) {
    return;
  }
  const auto stand_ins = ClientFinder(x, trap).StandIns(top_levels);
  for (auto top = top_levels.rbegin(); top != top_levels.rend(); ++top) {
    const auto stand_in = stand_ins.find(*top);
    const ::Window window = stand_in == stand_ins.end() ? *top : stand_in->second;
    if (state.position.emplace(window, state.order.size()).second) {
      state.order.push_back(window);
    }
  }
}

os::HWND NextWindow(XConnection& x, WalkState& state, ::Window window) {
  if (!state.position.contains(window)) {
    // Not part of the walk taken last: a window that came later, or one that is gone.
    TakeStackingOrder(x, state);
  }
  const auto found = state.position.find(window);
  if (found == state.position.end()) {
    return 0;
  }
  const bool alive = state.alive.UseFor(window) || WindowExists(x.display(), window);
  const std::size_t next = found->second + 1;
  return alive && next < state.order.size() ? static_cast<os::HWND>(state.order[next]) : 0;
}

std::string TextUpToNul(const std::vector<unsigned char>& bytes) {
  const auto nul = std::find(bytes.begin(), bytes.end(), '\0');
  return std::string(bytes.begin(), nul);
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char character : latin1) {
    const auto code = static_cast<unsigned char>(character);
    if (code < 0x80) {
      utf8.push_back(character);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

std::string CompoundTextToUtf8(Display* display, XProperty& property) {
  XTextProperty text{};
  text.value = property.bytes.data();
  text.encoding = property.type;
  text.format = 8;
  text.nitems = property.bytes.size();
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || list == nullptr) {
    return TextUpToNul(property.bytes);
  }
  std::string converted = count > 0 ? list[0] : "";
  XFreeStringList(list);
  return converted;
}

// WM_NAME as old clients set it: Latin-1 (STRING), compound text, or UTF-8 already.
std::string LegacyTitle(XConnection& x, XProperty& property) {
  if (property.type == 0 || property.format != 8) {
    return std::string();
  }
  if (property.type == XA_STRING) {
    return Latin1ToUtf8(TextUpToNul(property.bytes));
  }
  if (property.type == x.atom("COMPOUND_TEXT")) {
    return CompoundTextToUtf8(x.display(), property);
  }
  return TextUpToNul(property.bytes);
}

// The title in UTF-8; empty when the window has none; nullopt when the window is gone.
std::optional<std::string> ReadTitle(XConnection& x, ::Window window) {
  XErrorTrap trap(x.display());
  XProperty property;
  if (!ReadProperty(x.display(), trap, window, x.atom("_NET_WM_NAME"), property)) {
    return std::nullopt;
  }
  if (property.type == x.atom("UTF8_STRING") && property.format == 8) {
    return TextUpToNul(property.bytes);
  }
  if (!ReadProperty(x.display(), trap, window, XA_WM_NAME, property)) {
    return std::nullopt;
  }
  return LegacyTitle(x, property);
}

std::string FreshTitle(XConnection& x, WalkState& state, ::Window window) {
  std::optional<std::string> title = ReadTitle(x, window);
  state.alive = Reading{};
  if (title) {
    state.alive.Take(window);
  }
  return title.value_or(std::string());
}

}  // namespace
}  // namespace os_linux

// Every top-level window shares one level here, so the window asked from does not matter to
// the first window; the walk's next window is asked from the one it returned last.
os::HWND os::GetWindow(HWND hWnd, UINT uCmd) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->GetWindow(hWnd, uCmd);
  XConnection* x = XConnection::Instance();
  if (x == nullptr) {
    return 0;
  }
  const std::scoped_lock lock(x->mutex());
  WalkState& state = State();
  state.titled = Reading{};
  switch (uCmd) {
    case GW_HWNDFIRST:
      TakeStackingOrder(*x, state);
      return state.order.empty() ? 0 : static_cast<HWND>(state.order.front());
    case GW_HWNDNEXT:
      return NextWindow(*x, state, hWnd);
    default:
      return 0;
  }
}

int os::GetWindowTextLengthA(HWND hWnd) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->GetWindowTextLength(hWnd);
  XConnection* x = XConnection::Instance();
  if (x == nullptr) {
    return 0;
  }
  const std::scoped_lock lock(x->mutex());
  WalkState& state = State();
  state.title = FreshTitle(*x, state, hWnd);
  state.titled.Take(hWnd);
  return static_cast<int>(std::min<std::size_t>(state.title.size(), INT_MAX));
}

// Copies at most nMaxCount - 1 bytes of the UTF-8 title and a NUL; returns the bytes copied.
int os::GetWindowTextA(HWND hWnd, char* lpString, int nMaxCount) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->GetWindowText(hWnd, lpString, nMaxCount);
  XConnection* x = XConnection::Instance();
  if (x == nullptr || lpString == nullptr || nMaxCount <= 0) {
    return 0;
  }
  const std::scoped_lock lock(x->mutex());
  WalkState& state = State();
  const std::string title =
      state.titled.UseFor(hWnd) ? std::move(state.title) : FreshTitle(*x, state, hWnd);
  const std::size_t copied = std::min(title.size(), static_cast<std::size_t>(nMaxCount) - 1);
  std::memcpy(lpString, title.data(), copied);
  lpString[copied] = '\0';
  return static_cast<int>(copied);
}
