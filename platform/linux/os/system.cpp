// The version query and the reboot request.
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/os/kernel_release.h"
#include "platform/linux/os/last_failure.h"
#include "platform/linux/os/logind_reboot.h"
#include "platform/os.h"

namespace os_linux {

std::string& LastFailure() {
  static std::string reason;
  return reason;
}

namespace {

// What Windows reports as its platform for the NT family, which the record's readers know.
constexpr os::DWORD kPlatformNt = 2;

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
  const DBusError* get() const { return &error_; }
  bool is_set() const { return dbus_error_is_set(&error_) != 0; }

 private:
  DBusError error_{};
};

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds patience)
      : end_(std::chrono::steady_clock::now() + patience) {}
  // What is left, in the milliseconds libdbus counts in; at least 1, since 0 would not wait.
  int RemainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

bool NoAnswer(const DBusErrorHolder& error) {
  return dbus_error_has_name(error.get(), DBUS_ERROR_NO_REPLY) != 0 ||
         dbus_error_has_name(error.get(), DBUS_ERROR_TIMEOUT) != 0 ||
         dbus_error_has_name(error.get(), DBUS_ERROR_TIMED_OUT) != 0;
}

std::string Unanswered() {
  return "The system bus or logind did not answer within " +
         std::to_string(kSystemBusPatience.count()) + " seconds.";
}

// Sends the call and waits for the answer until the deadline; false with the reason when the
// answer is an error or none came.
bool SendAndWait(DBusConnection& bus, DBusMessage& call, const Deadline& deadline,
                 std::string& reason) {
  DBusErrorHolder error;
  const DBusMessagePtr reply(
      dbus_connection_send_with_reply_and_block(&bus, &call, deadline.RemainingMs(), error.get()));
  if (reply && !error.is_set()) {
    return true;
  }
  if (!error.is_set() || NoAnswer(error)) {
    reason = Unanswered();
  } else {
    reason =
        std::string("logind answered: ") + error.get()->message + " (" + error.get()->name + ")";
  }
  return false;
}

// Introduces the connection to the bus, as every client of a message bus must before its
// calls are delivered: libdbus's own registration would wait far longer than the window may.
DBusMessagePtr NewHello() {
  return DBusMessagePtr(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     DBUS_INTERFACE_DBUS, "Hello"));
}

}  // namespace

std::string SystemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address
                                                : "unix:path=/var/run/dbus/system_bus_socket";
}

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

bool CallOnSystemBus(DBusMessage& call, std::string& reason) {
  const Deadline deadline(kSystemBusPatience);
  DBusErrorHolder error;
  // A private connection, so that closing it here leaves any shared one of the process alone.
  const DBusConnectionPtr bus(
      dbus_connection_open_private(SystemBusAddress().c_str(), error.get()));
  if (!bus) {
    reason = std::string("The system bus cannot be reached: ") +
             (error.is_set() ? error.get()->message : "no connection") + ".";
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  const DBusMessagePtr hello = NewHello();
  const bool accepted = hello && SendAndWait(*bus, *hello, deadline, reason) &&
                        SendAndWait(*bus, call, deadline, reason);
  dbus_connection_close(bus.get());
  return accepted;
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
  std::string& reason = os_linux::LastFailure();
  reason.clear();
  if ((uFlags & EWX_REBOOT) == 0) {
    reason = "Only a reboot can be requested.";
    return 0;
  }
  const os_linux::DBusMessagePtr call = os_linux::NewRebootRequest();
  if (!call) {
    reason = "Out of memory.";
    return 0;
  }
  return os_linux::CallOnSystemBus(*call, reason) ? 1 : 0;
}

std::string os::LastErrorText() { return os_linux::LastFailure(); }
