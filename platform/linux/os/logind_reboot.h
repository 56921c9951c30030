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

// How long connecting to the system bus may take, until the bus has welcomed the connection.
// The request itself is waited for as long as its answer takes: the system may be asking the
// user for a password meanwhile, and a request given up on could still be granted.
inline constexpr std::chrono::seconds kSystemBusPatience{5};

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS where it is set, as libdbus documents,
// else the system's well-known socket. Read anew on every call.
std::string SystemBusAddress();

// How the request waits for the bus: until the socket may be ready for reading (and for
// writing, where asked) or limitMs has passed (a negative limit: no limit). It may return
// early; the caller looks again at the socket. The program's window keeps handling its
// events in the wait that the forms runtime sets; without one, the wait is a plain poll.
using BusWait = void (*)(int socket, bool forWriting, int limitMs);
// Sets the wait (nullptr: the plain poll) and returns the one it replaces.
BusWait SetBusWait(BusWait wait);

// Sends the call on the system bus and waits for its answer. True when it was accepted, or
// when the bus went away after the call had gone out (the system may act on it all the same:
// there is no refusal to report); otherwise `reason` says why, in words for the user.
bool CallOnSystemBus(DBusMessage& call, std::string& reason);

}  // namespace os_linux
