// The windows of GNOME Shell, from Quorvel's own Shell extension on the session bus: titles,
// the owning process, the stacking order (top first) and activation. Mutter offers ordinary
// programs no window-management protocol and the shell's Introspect interface refuses them,
// so the extension is the only way to the native Wayland windows. It answers only the
// installed program.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os/wayland/wayland_connection.h"
#include "platform/linux/os/wayland/window_source.h"

namespace os_linux {

// The extension's UUID for a GNOME Shell version ("43.9", "46.1"): the shell loads only the one
// written for its era.
std::string GnomeExtensionUuid(const std::string& shell_version);

class GnomeWindows : public WindowSource {
 public:
  enum class Outcome {
    kNotGnome,     // no GNOME Shell on the session bus
    kUnavailable,  // GNOME Shell, whose windows cannot be had; said on standard error
    kNoAnswer,     // GNOME Shell did not answer in time; said on standard error and in the walk
    kReady,
  };

  // The source where the session is GNOME Shell and the extension answers, enabled first where
  // it is installed but off. Where the shell is there but the extension cannot be used, says
  // once on standard error why and what the user can do.
  static std::unique_ptr<GnomeWindows> Open(std::unique_ptr<WaylandConnection>& connection,
                                            Outcome& outcome);

  ~GnomeWindows() override;

 protected:
  std::vector<os::HWND> CurrentOrder() override;
  std::optional<std::string> Title(os::HWND window) override;
  os::DWORD Owner(os::HWND window) override;
  bool RequestActivation(os::HWND window) override;
  int CompositorConnection() const override { return wl_display_get_fd(connection_->display()); }

 private:
  struct ShellWindow {
    std::uint32_t id = 0;
    std::string title;
    os::DWORD pid = 0;
    bool wayland = false;
  };
  struct BusCloser {
    void operator()(DBusConnection* bus) const;
  };
  using BusPtr = std::unique_ptr<DBusConnection, BusCloser>;

  GnomeWindows(BusPtr bus, std::string shell, std::unique_ptr<WaylandConnection> connection);

  // What the extension said to ListWindows.
  struct ListReply {
    std::optional<std::vector<ShellWindow>> windows;  // nullopt where it gave none
    bool refused = false;
    bool unanswered = false;
    std::string error;
  };
  struct BusReleaser {
    void operator()(DBusConnection* bus) const { dbus_connection_unref(bus); }
  };
  // A reference to the connection that a question asked on a thread of its own holds.
  using BusReference = std::shared_ptr<DBusConnection>;

  static ListReply ListWindows(DBusConnection& bus, const std::string& shell);
  BusReference SharedBus() const;
  // The shell's windows as they are now, top first; nullopt where the extension did not give
  // them, and then `notice` (where given) says why in a few words. The question is asked off
  // the window's thread, whose events are handled meanwhile.
  std::optional<std::vector<ShellWindow>> AskWindows(std::string* notice = nullptr);
  // Says on standard error, the first time only, that the extension refuses this program now.
  void SayRefusedOnce();
  // Our key for the shell's window ID, made on first sight.
  os::HWND KeyOf(std::uint32_t id);
  std::optional<std::uint32_t> IdOf(os::HWND key) const;

  BusPtr bus_;
  // The unique bus name of the shell, checked to be the compositor's: the calls go there.
  std::string shell_;
  std::unique_ptr<WaylandConnection> connection_;
  std::map<std::uint32_t, os::HWND> keys_;
  std::map<os::HWND, std::uint32_t> ids_;
  os::HWND last_key_ = 0;
  // The list as the latest walk took it; titles come from it.
  std::vector<ShellWindow> listed_;
  bool refusal_said_ = false;
};

}  // namespace os_linux
