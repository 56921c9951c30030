// Window titles read over XCB, the protocol layer beneath this provider's Xlib connection:
// the title requests of many windows go out together, before any reply is read, so that a
// walk over thousands of windows waits for the server about once instead of once a window.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/os/x_connection.h"

namespace os_linux {

// The most of a title read from the server, in bytes. A task list needs far less, and a
// program that titles a window with megabytes must not make every walk fetch them.
constexpr std::size_t kTitleBytes = 4096;

// The longest start of the UTF-8 text that holds at most max_bytes and ends at a character
// boundary. A last character that the text itself cut short (truncated: the text is the start
// of something longer) is left out whole.
std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes, bool truncated);

struct TitleReading {
  bool exists = false;  // false: the window is gone
  std::string title;    // UTF-8, at most kTitleBytes; empty when the window has none
};

// The title requests of a list of windows (_NET_WM_NAME and WM_NAME of each), sent together.
// Each window's replies are read when its title is taken, and only once.
class TitleRequests {
 public:
  TitleRequests() = default;
  TitleRequests(const TitleRequests&) = delete;
  TitleRequests& operator=(const TitleRequests&) = delete;

  // Sends the requests for windows[from] up to windows[to] (not included), after discarding
  // the replies not yet read of the requests sent before.
  void Send(XConnection& x, const std::vector<::Window>& windows, std::size_t from, std::size_t to);
  // Sends the requests for windows[from] up to windows[to] beside those already sent, whose
  // replies stay to be read.
  void Append(XConnection& x, const std::vector<::Window>& windows, std::size_t from,
              std::size_t to);
  // Drops the replies not yet read.
  void Discard();

  // When the window's requests were sent: what their replies say was true at some moment after
  // that. nullopt when the window is not among the requests.
  std::optional<std::chrono::steady_clock::time_point> SentFor(::Window window) const;

  // Whether the window's replies are among these and not yet taken.
  bool Holds(::Window window) const;

  // The title from the window's replies; nullopt when the window is not among the requests
  // or its replies were already taken.
  std::optional<TitleReading> Take(XConnection& x, ::Window window);

 private:
  struct Pending {
    xcb_get_property_cookie_t net_wm_name{};
    xcb_get_property_cookie_t wm_name{};
    std::chrono::steady_clock::time_point sent;
    bool taken = false;
  };

  xcb_connection_t* connection_ = nullptr;
  std::unordered_map<::Window, std::size_t> slot_;
  std::vector<Pending> pending_;
};

// The title of one window, read now (one round trip).
TitleReading ReadTitleNow(XConnection& x, ::Window window);

}  // namespace os_linux
