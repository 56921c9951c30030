#include "platform/linux/os/wayland/window_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/linux/os/off_thread.h"
#include "platform/linux/os/unix_sockets.h"
#include "platform/linux/os/walk_notice.h"
#include "platform/linux/os/wayland/gnome_windows.h"
#include "platform/linux/os/wayland/kde_windows.h"
#include "platform/linux/os/wayland/wayland_connection.h"
#include "platform/linux/os/wayland/wlr_toplevels.h"
#include "platform/linux/os/window_owner.h"
#include "platform/linux/os/x_connection.h"

namespace os_linux {

os::HWND WindowSource::GetWindow(os::HWND window, os::UINT command) {
  const std::scoped_lock lock(mutex_);
  titled_ = 0;
  if (command == os::GW_HWNDFIRST) {
    walk_ = CurrentOrder();
    return walk_.empty() ? 0 : walk_.front();
  }
  if (command != os::GW_HWNDNEXT) {
    return 0;
  }
  auto found = std::find(walk_.begin(), walk_.end(), window);
  if (found == walk_.end()) {
    // Not part of the walk taken last: a window that came later, or one that is gone.
    walk_ = CurrentOrder();
    found = std::find(walk_.begin(), walk_.end(), window);
  }
  if (found == walk_.end()) {
    return 0;
  }
  // On in the order taken at the start, past the windows that have closed since.
  const auto next = std::find_if(std::next(found), walk_.end(),
                                 [this](os::HWND later) { return Title(later).has_value(); });
  return next == walk_.end() ? 0 : *next;
}

int WindowSource::GetWindowTextLength(os::HWND window) {
  const std::scoped_lock lock(mutex_);
  title_ = Title(window).value_or(std::string());
  titled_ = window;
  return static_cast<int>(std::min<std::size_t>(title_.size(), INT_MAX));
}

// Copies at most size - 1 bytes of the UTF-8 title and a NUL; returns the bytes copied.
int WindowSource::GetWindowText(os::HWND window, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  const std::scoped_lock lock(mutex_);
  const std::string title =
      titled_ == window && window != 0 ? std::move(title_) : Title(window).value_or(std::string());
  titled_ = 0;
  const std::size_t copied = std::min(title.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, title.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

// Whether the process still holds the connection its window came through. The compositor
// remembers the PID of whoever opened a connection; that process may have handed the
// connection on and gone, and its ID may by now be another program's.
//
// A process the X server (XWayland) knows as a client is an X client, and its windows are X
// windows: it owns them only while it holds its connections to the X server, by the same rule
// as on X11. Its other connections to the compositor prove nothing about an X window: a
// launcher that opened an X window, handed its X connection on and kept a connection to the
// compositor no longer owns the window. Any other process owns the compositor's windows it is
// named for while it holds a connection to the compositor.
bool WindowSource::StillConnected(os::DWORD pid) {
  if (XConnection* x = XConnection::Instance()) {
    const std::scoped_lock lock(x->mutex());
    if (KnownToTheXServer(*x, pid)) {
      return ClientStillConnected(*x, pid);
    }
  }
  const auto to_compositor = ConnectionsToServerOf(CompositorConnection(), static_cast<pid_t>(pid));
  return to_compositor && !to_compositor->empty();
}

os::WindowOwner WindowSource::WindowOwnerOf(os::HWND window) {
  const std::scoped_lock lock(mutex_);
  const os::DWORD named = window != 0 ? Owner(window) : 0;
  if (named != 0 && StillConnected(named)) {
    return {named, os::OwnerUnknownBecause::NotSaid};
  }
  return {0, WhyOwnerIsUnknown(named)};
}

// The thread that created a window is, here, the main thread of the owning process, whose
// thread ID is the process ID. An owner that no longer holds a connection is unknown.
os::DWORD WindowSource::GetWindowThreadProcessId(os::HWND window, os::DWORD* process) {
  const os::DWORD owner = WindowOwnerOf(window).processId;
  if (process != nullptr) {
    *process = owner;
  }
  return owner;
}

os::DWORD WindowSource::NamedOwner(os::HWND window) {
  const std::scoped_lock lock(mutex_);
  return window != 0 ? Owner(window) : 0;
}

bool WindowSource::IsWindow(os::HWND window) {
  const std::scoped_lock lock(mutex_);
  return window != 0 && Title(window).has_value();
}

bool WindowSource::Activate(os::HWND window) {
  const std::scoped_lock lock(mutex_);
  return window != 0 && RequestActivation(window);
}

namespace {

constexpr const char* kXWaylandOnly =
    "listing only the X11 windows (programs running through XWayland)";

// Whether the session is KDE Plasma's, as its login names it in XDG_CURRENT_DESKTOP (a list
// separated by colons).
bool KdeSession() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view rest = desktops != nullptr ? desktops : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (rest.substr(0, colon) == "KDE") {
      return true;
    }
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The application menu file the session's desktop entries are read through, as the XDG menu
// rules name it: XDG_MENU_PREFIX before "applications.menu".
std::string ApplicationMenuName() {
  return EnvironmentOr("XDG_MENU_PREFIX", "") + "applications.menu";
}

// Whether that menu is in one of the XDG configuration folders, the user's first.
bool SessionHasApplicationMenu() {
  const char* home = std::getenv("HOME");
  std::string folders =
      EnvironmentOr("XDG_CONFIG_HOME", std::string(home != nullptr ? home : "") + "/.config") +
      ":" + EnvironmentOr("XDG_CONFIG_DIRS", "/etc/xdg");
  std::string_view rest = folders;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty() &&
        ::access((folder + "/menus/" + ApplicationMenuName()).c_str(), R_OK) == 0) {
      return true;
    }
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// KWin offers its window list only to a program whose installed desktop entry asks for it, and
// KWin 6.3 and older find desktop entries only through the session's application menu: a
// Plasma login sets XDG_MENU_PREFIX=plasma- and has plasma-workspace's plasma-applications.menu,
// a KWin started otherwise may have neither.
void SayWhatKwinNeeds() {
  if (SessionHasApplicationMenu()) {
    std::fprintf(stderr,
                 "quorvel: KWin offers its window list only to a program whose installed desktop "
                 "entry asks for it: run the installed quorvel; %s\n",
                 kXWaylandOnly);
    return;
  }
  std::fprintf(stderr,
               "quorvel: KWin offers its window list only to the installed quorvel, found through "
               "the session's application menu, and this session has no menus/%s (a Plasma "
               "login sets XDG_MENU_PREFIX=plasma- and plasma-workspace installs "
               "plasma-applications.menu); %s\n",
               ApplicationMenuName().c_str(), kXWaylandOnly);
}

// `unanswered` is set where the choice fell to X11 only because a program did not answer.
bool WaylandSession() {
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  return wayland_display != nullptr && *wayland_display != '\0';
}

std::unique_ptr<WindowSource> ChooseWindowSource(bool& unanswered) {
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  if (wayland_display == nullptr || *wayland_display == '\0') {
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::Open(&unanswered);
  if (!connection && unanswered) {
    std::fprintf(stderr,
                 "quorvel: the Wayland compositor \"%s\" did not answer (busy or stopped); "
                 "listing only the X11 windows until it does\n",
                 wayland_display);
    SetWalkNotice("The compositor did not answer: X11 windows only");
    return nullptr;
  }
  if (!connection) {
    std::fprintf(stderr,
                 "quorvel: cannot connect to the Wayland compositor \"%s\"; listing only the "
                 "X11 windows\n",
                 wayland_display);
    return nullptr;
  }
  if (KdeWindows::Offered(*connection)) {
    return std::make_unique<KdeWindows>(std::move(connection));
  }
  if (WlrToplevels::Offered(*connection)) {
    return std::make_unique<WlrToplevels>(std::move(connection));
  }
  // GNOME Shell offers its windows through Quorvel's own extension, and says itself why not.
  GnomeWindows::Outcome gnome = GnomeWindows::Outcome::kNotGnome;
  if (std::unique_ptr<GnomeWindows> windows = GnomeWindows::Open(connection, gnome)) {
    return windows;
  }
  if (gnome == GnomeWindows::Outcome::kNoAnswer) {
    unanswered = true;
    return nullptr;
  }
  if (gnome == GnomeWindows::Outcome::kUnavailable) {
    return nullptr;
  }
  if (KdeSession()) {
    SayWhatKwinNeeds();
    return nullptr;
  }
  std::fprintf(stderr,
               "quorvel: this Wayland compositor offers ordinary programs no list of its "
               "windows; %s\n",
               kXWaylandOnly);
  return nullptr;
}

struct Chosen {
  std::shared_ptr<WindowSource> source;
  bool unanswered = false;
};

Chosen ChooseOffTheWindowsThread() {
  Chosen chosen;
  chosen.source = ChooseWindowSource(chosen.unanswered);
  return chosen;
}

struct Choice {
  std::recursive_mutex mutex;
  bool made = false;
  Chosen chosen;
  // The choice being made, which a wait nested in the first one waits for as well.
  std::shared_ptr<OffThreadAnswer<Chosen>> pending;
};

Choice& TheChoice() {
  static Choice choice;
  return choice;
}

}  // namespace

// The questions of the choice have limits of their own, so the wait for it has none.
WindowSource* CompositorWindows() {
  Choice& choice = TheChoice();
  const std::scoped_lock lock(choice.mutex);
  if (!choice.made && !WaylandSession()) {
    choice.made = true;  // X11 only: nobody to ask
  }
  while (!choice.made) {
    if (!choice.pending) {
      choice.pending = AskOffThread<Chosen>(&ChooseOffTheWindowsThread);
    }
    const std::shared_ptr<OffThreadAnswer<Chosen>> pending = choice.pending;
    std::optional<Chosen> chosen = pending->Await();
    if (!choice.made && choice.pending == pending && chosen) {
      choice.chosen = std::move(*chosen);
      choice.made = true;
      choice.pending.reset();
    }
  }
  return choice.chosen.source.get();
}

void BeginWindowWalk() {
  ClearWalkNotice();
  Choice& choice = TheChoice();
  const std::scoped_lock lock(choice.mutex);
  if (choice.made && choice.chosen.unanswered) {
    choice.made = false;
    choice.chosen = Chosen();
  }
}

bool ActivateThroughCompositor(os::HWND window) {
  WindowSource* source = CompositorWindows();
  if (source == nullptr) {
    return false;
  }
  source->Activate(window);
  return true;
}

}  // namespace os_linux
