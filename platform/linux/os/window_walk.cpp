// The walk over the top-level windows and their titles.
//
// When a walk starts, the stacking order is taken once and the title requests of the windows
// ahead of the walk are sent together, before any reply is read: the walk then waits for the
// server about once, not once a window. As the walk takes their replies, the requests of the
// windows behind them follow, so that the server always has the next ones in hand, while no
// more are asked ahead than the walk takes in moments: a reply is never kept so long that it
// has grown old, and the server never answers for a window twice. Each title is served from
// its reply while the reply is fresh; each next window is the next one of the order taken at
// the start and costs no request.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/os/wayland/window_source.h"
#include "platform/linux/os/window_stacking.h"
#include "platform/linux/os/window_titles.h"
#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace os_linux {
namespace {

using Clock = std::chrono::steady_clock;

// A reading of a window serves the walk only while it is fresh: the window list asks for a
// title's length, copies it and asks for the next window within moments, while a reading kept
// longer could describe a window that has gone, or been renamed, since. The same holds for the
// replies to the title requests sent when the walk started: older ones are asked again.
constexpr auto kReadingLifetime = std::chrono::milliseconds(100);

// The windows whose title requests are out ahead of the walk, at most. When fewer than half of
// them are left, the next half goes out: the server is never without work while the walk
// takes replies. The walk takes a thousand titles within milliseconds, well inside a reply's
// lifetime; all the requests of a longer list sent at once would be kept for longer than that,
// and the rest asked again after the first ones had grown old.
constexpr std::size_t kRequestsAhead = 1024;

bool Fresh(Clock::time_point taken) { return Clock::now() - taken < kReadingLifetime; }

struct Reading {
  ::Window window = 0;
  Clock::time_point taken;

  void Take(::Window read, Clock::time_point when) {
    window = read;
    taken = when;
  }
  // Whether this reading is of the window and fresh; it is used up either way.
  bool UseFor(::Window asked) {
    const bool usable = window == asked && asked != 0 && Fresh(taken);
    window = 0;
    return usable;
  }
};

struct WalkState {
  std::vector<::Window> order;  // top of the stacking order first
  std::unordered_map<::Window, std::size_t> position;
  // The title requests of the windows of the walk, and where in the order the walk's next
  // title is expected.
  TitleRequests requests;
  std::size_t next_requested = 0;
  std::size_t requested_to = 0;  // the end of the windows of the order asked for so far
  // The title the length query just read, for the copy that follows it.
  Reading titled;
  std::string title;
};

WalkState& State() {
  static WalkState state;
  return state;
}

void TakeOrder(XConnection& x, WalkState& state) {
  state.order = StackingOrder(x);
  state.position.clear();
  for (std::size_t index = 0; index < state.order.size(); ++index) {
    state.position.emplace(state.order[index], index);
  }
}

// Asks for the titles of the windows ahead of the walk from the window at `from` on, afresh.
void RequestTitles(XConnection& x, WalkState& state, std::size_t from) {
  state.requested_to = std::min(from + kRequestsAhead, state.order.size());
  state.requests.Send(x, state.order, from, state.requested_to);
  state.next_requested = from;
}

// Once the walk has taken the reply of the window at `taken`: where fewer than half of the
// requests are left ahead of it, the next ones follow those still out.
void KeepRequestsAhead(XConnection& x, WalkState& state, std::size_t taken) {
  const std::size_t ahead = state.requested_to - std::min(state.requested_to, taken + 1);
  if (state.requested_to >= state.order.size() || ahead >= kRequestsAhead / 2) {
    return;
  }
  const std::size_t to = std::min(state.requested_to + kRequestsAhead / 2, state.order.size());
  state.requests.Append(x, state.order, state.requested_to, to);
  state.requested_to = to;
}

os::HWND FirstWindow(XConnection& x, WalkState& state) {
  TakeOrder(x, state);
  RequestTitles(x, state, 0);
  return state.order.empty() ? 0 : static_cast<os::HWND>(state.order.front());
}

os::HWND NextWindow(XConnection& x, WalkState& state, ::Window window) {
  if (!state.position.contains(window)) {
    // Not part of the walk taken last: a window that came later, or one that is gone.
    TakeOrder(x, state);
    const auto found = state.position.find(window);
    const std::size_t next = found == state.position.end() ? state.order.size() : found->second + 1;
    RequestTitles(x, state, next);
  }
  const auto found = state.position.find(window);
  if (found == state.position.end()) {
    return 0;
  }
  // The walk goes on in the order it took at its start, also past a window that has closed
  // meanwhile: the rest of the list is still there. A window of the order that has closed too
  // has no title to read, so it gets no entry, and the walk goes on past it in turn.
  const std::size_t next = found->second + 1;
  return next < state.order.size() ? static_cast<os::HWND>(state.order[next]) : 0;
}

// The walk's next title, from the replies while they are fresh. Where they have grown old, the
// walk has taken long (it yielded to a dialog, say): the windows ahead are asked again.
std::optional<TitleReading> TitleFromRequests(XConnection& x, WalkState& state, ::Window window) {
  const auto found = state.position.find(window);
  if (found == state.position.end() || found->second != state.next_requested) {
    return std::nullopt;
  }
  const auto sent = state.requests.SentFor(window);
  if (!sent || !Fresh(*sent) || !state.requests.Holds(window)) {
    RequestTitles(x, state, found->second);
  }
  std::optional<TitleReading> reading = state.requests.Take(x, window);
  if (reading) {
    state.next_requested = found->second + 1;
    KeepRequestsAhead(x, state, found->second);
  }
  return reading;
}

std::string FreshTitle(XConnection& x, WalkState& state, ::Window window) {
  std::optional<TitleReading> reading = TitleFromRequests(x, state, window);
  if (!reading) {
    reading = ReadTitleNow(x, window);
  }
  return std::move(reading->title);
}

}  // namespace
}  // namespace os_linux

// Every top-level window shares one level here, so the window asked from does not matter to
// the first window; the walk's next window is asked from the one it returned last.
os::HWND os::GetWindow(HWND hWnd, UINT uCmd) {
  using namespace os_linux;
  if (uCmd == GW_HWNDFIRST) {
    BeginWindowWalk();
  }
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
      return FirstWindow(*x, state);
    case GW_HWNDNEXT:
      return NextWindow(*x, state, hWnd);
    default:
      return 0;
  }
}

// Titles are cut to 4 KiB at a character boundary; the length is that of the cut title.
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
  state.titled.Take(hWnd, std::chrono::steady_clock::now());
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
