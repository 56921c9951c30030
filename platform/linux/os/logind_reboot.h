// The reboot request to systemd-logind over the system bus.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>

namespace os_linux {

struct DBusMessageReleaser {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageReleaser>;

// The call Reboot(interactive = true) on logind's manager, built but not sent. Interactive
// lets the system ask the user for authorisation instead of refusing outright.
DBusMessagePtr NewRebootRequest();

// How long the window may stand still waiting for the system bus and logind: connecting,
// and the answer to the request, all together.
inline constexpr std::chrono::seconds kSystemBusPatience{5};

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS where it is set, as libdbus documents,
// else the system's well-known socket. Read anew on every call.
std::string SystemBusAddress();

// Sends a call on the system bus and waits, at most kSystemBusPatience in all, for its
// answer. True when it was accepted; otherwise `reason` says why, in words for the user.
bool CallOnSystemBus(DBusMessage& call, std::string& reason);

}  // namespace os_linux
