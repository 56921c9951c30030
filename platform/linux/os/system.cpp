// The version query and the reboot request.
#include <sys/utsname.h>

#include <charconv>
#include <cstddef>
#include <memory>

#include "platform/linux/os/kernel_release.h"
#include "platform/linux/os/logind_reboot.h"
#include "platform/os.h"

namespace os_linux {
namespace {

// What Windows reports as its platform for the NT family, which the record's readers know.
constexpr os::DWORD kPlatformNt = 2;

// Long enough for the user to answer an authorisation prompt; the call blocks until then.
constexpr int kRebootAnswerTimeoutMs = 120'000;

struct DBusConnectionReleaser {
  void operator()(DBusConnection* connection) const { dbus_connection_unref(connection); }
};
using DBusConnectionPtr = std::unique_ptr<DBusConnection, DBusConnectionReleaser>;

class DBusErrorHolder {
 public:
  DBusErrorHolder() { dbus_error_init(&error_); }
  DBusErrorHolder(const DBusErrorHolder&) = delete;
  DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
  ~DBusErrorHolder() { dbus_error_free(&error_); }
  DBusError* get() { return &error_; }
  bool is_set() const { return dbus_error_is_set(&error_) != 0; }

 private:
  DBusError error_{};
};

}  // namespace

KernelVersion ParseKernelRelease(std::string_view release) {
  os::DWORD numbers[3] = {0, 0, 0};
  const char* position = release.data();
  const char* const end = release.data() + release.size();
  for (std::size_t index = 0; index < 3 && position != end; ++index) {
    const auto [stop, error] = std::from_chars(position, end, numbers[index]);
    if (error != std::errc()) {
      numbers[index] = 0;
      break;
    }
    if (stop == end || *stop != '.') {
      break;
    }
    position = stop + 1;
  }
  return KernelVersion{numbers[0], numbers[1], numbers[2]};
}

DBusMessagePtr NewRebootRequest() {
  DBusMessagePtr call(dbus_message_new_method_call("org.freedesktop.login1",
                                                   "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "Reboot"));
  if (!call) {
    return nullptr;
  }
  const dbus_bool_t interactive = TRUE;
  if (dbus_message_append_args(call.get(), DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID) ==
      0) {
    return nullptr;
  }
  dbus_message_set_allow_interactive_authorization(call.get(), TRUE);
  return call;
}

bool CallOnSystemBus(DBusMessage& call) {
  DBusErrorHolder error;
  // A private connection, so that closing it here leaves any shared one of the process alone.
  const DBusConnectionPtr bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  if (!bus) {
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  const DBusMessagePtr reply(dbus_connection_send_with_reply_and_block(
      bus.get(), &call, kRebootAnswerTimeoutMs, error.get()));
  dbus_connection_close(bus.get());
  return reply && !error.is_set();
}

}  // namespace os_linux

os::BOOL os::GetVersionExA(OSVERSIONINFO* lpVersionInformation) {
  if (lpVersionInformation == nullptr ||
      lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
    return 0;
  }
  utsname system{};
  if (::uname(&system) != 0) {
    return 0;
  }
  const os_linux::KernelVersion version = os_linux::ParseKernelRelease(system.release);
  OSVERSIONINFO& info = *lpVersionInformation;
  info.dwMajorVersion = version.major;
  info.dwMinorVersion = version.minor;
  info.dwBuildNumber = version.patch;
  info.dwPlatformId = os_linux::kPlatformNt;
  info.szCSDVersion[0] = '\0';
  return 1;
}

// Only the reboot is offered. logind decides, asking the user where its policy says so; the
// machine is never rebooted behind its back with the raw system call.
os::BOOL os::ExitWindowsEx(UINT uFlags, DWORD /*dwReason*/) {
  if ((uFlags & EWX_REBOOT) == 0) {
    return 0;
  }
  const os_linux::DBusMessagePtr call = os_linux::NewRebootRequest();
  return call && os_linux::CallOnSystemBus(*call) ? 1 : 0;
}
