// Where the operations on top-level windows get their windows from. In an X11 session, and in
// a Wayland session whose compositor offers no window-management protocol, that is the X
// server (the rest of this provider). Where the compositor offers one, it is the compositor,
// which also knows the native Wayland windows that X never sees.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace os_linux {

// The windows of a compositor, behind the window operations. Each window has a key: a small
// non-zero 32-bit number the source gives it when it first hears of it and never gives to
// another, so a key that names a closed window names nothing.
class WindowSource {
 public:
  WindowSource() = default;
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;
  virtual ~WindowSource() = default;

  // The window operations, in the shape and with the results of the os.h functions.
  os::HWND GetWindow(os::HWND window, os::UINT command);
  int GetWindowTextLength(os::HWND window);
  int GetWindowText(os::HWND window, char* buffer, int size);
  os::DWORD GetWindowThreadProcessId(os::HWND window, os::DWORD* process);
  os::WindowOwner WindowOwnerOf(os::HWND window);
  bool IsWindow(os::HWND window);
  // Asks the compositor to activate the window; false where the window is gone.
  bool Activate(os::HWND window);
  // The owner as the compositor names it, before the check that it still holds a connection.
  os::DWORD NamedOwner(os::HWND window);

 protected:
  // The open windows after the compositor's latest news, in the order the list shows them.
  virtual std::vector<os::HWND> CurrentOrder() = 0;
  // The window's title; nullopt where it is closed.
  virtual std::optional<std::string> Title(os::HWND window) = 0;
  // The process the compositor names as the window's owner; 0 where it is closed or its owner
  // unknown. The compositor may name a process that has gone, and whose ID went to another.
  virtual os::DWORD Owner(os::HWND window) = 0;
  virtual bool RequestActivation(os::HWND window) = 0;
  // The descriptor of the provider's own connection to the compositor.
  virtual int CompositorConnection() const = 0;

 private:
  bool StillConnected(os::DWORD pid);

  // Held by the thread asking; a question to the compositor waits with the window's events
  // handled, and a command run meanwhile (Refresh) may ask again on the same thread.
  std::recursive_mutex mutex_;
  // The order taken when the walk started; the next window follows from it.
  std::vector<os::HWND> walk_;
  // The title the length query just read, for the copy that follows it.
  os::HWND titled_ = 0;
  std::string title_;
};

// The compositor's windows, chosen on first use: null where the windows come from X11. In a
// Wayland session whose compositor offers no protocol it says so once on standard error. The
// choice asks the compositor (and GNOME Shell) off the window's thread, whose events are handled
// until it is made.
WindowSource* CompositorWindows();

// Called as a walk of the windows begins: forgets what the last walk could not read, and where
// the choice was made without the compositor's program having answered (GNOME Shell stopped or
// busy), makes it again.
void BeginWindowWalk();

// Activation of a window of the compositor's list; false where the windows come from X11.
bool ActivateThroughCompositor(os::HWND window);

}  // namespace os_linux
