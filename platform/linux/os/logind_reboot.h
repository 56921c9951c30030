// The reboot request to systemd-logind over the system bus.
#pragma once

#include <dbus/dbus.h>

#include <memory>

namespace os_linux {

struct DBusMessageReleaser {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageReleaser>;

// The call Reboot(interactive = true) on logind's manager, built but not sent. Interactive
// lets the system ask the user for authorisation instead of refusing outright.
DBusMessagePtr NewRebootRequest();

// Sends a call on the system bus and waits for its answer; true when it was accepted.
bool CallOnSystemBus(DBusMessage& call);

}  // namespace os_linux
