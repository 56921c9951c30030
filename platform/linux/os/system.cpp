// The version query and the reboot request.
#include <poll.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/os/dbus_error.h"
#include "platform/linux/os/kernel_release.h"
#include "platform/linux/os/last_failure.h"
#include "platform/linux/os/logind_reboot.h"
#include "platform/linux/os/socket_wait.h"
#include "platform/os.h"

namespace os_linux {

std::string& LastFailure() {
  static std::string reason;
  return reason;
}

namespace {

// What Windows reports as its platform for the NT family, which the record's readers know.
constexpr os::DWORD kPlatformNt = 2;

struct DBusConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
// A private connection, so that closing it leaves any shared one of the process alone.
using PrivateBusConnection = std::unique_ptr<DBusConnection, DBusConnectionCloser>;

void PlainPoll(int socket, bool forWriting, int limitMs) {
  pollfd watched{socket, static_cast<short>(POLLIN | (forWriting ? POLLOUT : 0)), 0};
  ::poll(&watched, 1, limitMs);
}

BusWait& CurrentBusWait() {
  static BusWait wait = &PlainPoll;
  return wait;
}

// The sockets libdbus asks to be watched, as a main loop keeps them: the connection is run
// from the program's own waits, never from libdbus's blocking calls, whose poll has no end
// where a bus accepts a connection and then stops answering.
class BusWatches {
 public:
  explicit BusWatches(DBusConnection& bus) : bus_(bus) {
    dbus_connection_set_watch_functions(&bus_, &Added, &Removed, &Toggled, this, nullptr);
  }
  BusWatches(const BusWatches&) = delete;
  BusWatches& operator=(const BusWatches&) = delete;
  ~BusWatches() {
    dbus_connection_set_watch_functions(&bus_, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Waits, at most limitMs (negative: no limit), until a watched socket may be ready, then
  // lets libdbus read and write what it can. False where nothing is watched any more.
  bool WaitAndHandle(int limitMs) {
    int socket = -1;
    bool reading = false;
    bool writing = false;
    for (DBusWatch* watch : watches_) {
      if (dbus_watch_get_enabled(watch) == 0) {
        continue;
      }
      socket = dbus_watch_get_unix_fd(watch);
      const unsigned int flags = dbus_watch_get_flags(watch);
      reading = reading || (flags & DBUS_WATCH_READABLE) != 0;
      writing = writing || (flags & DBUS_WATCH_WRITABLE) != 0;
    }
    if (socket < 0) {
      return false;
    }
    CurrentBusWait()(socket, writing, limitMs);
    pollfd ready{socket, static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 0) <= 0) {
      return true;
    }
    // Handling a watch may add or remove watches: each is handled from a copy of the list.
    const std::vector<DBusWatch*> handled = watches_;
    for (DBusWatch* watch : handled) {
      if (dbus_watch_get_enabled(watch) != 0 && dbus_watch_get_unix_fd(watch) == socket) {
        dbus_watch_handle(watch, WatchFlags(ready.revents));
      }
    }
    return true;
  }

 private:
  static unsigned int WatchFlags(short revents) {
    const auto when = [revents](int polled, DBusWatchFlags flag) {
      return (revents & polled) != 0 ? static_cast<unsigned int>(flag) : 0u;
    };
    return when(POLLIN, DBUS_WATCH_READABLE) | when(POLLOUT, DBUS_WATCH_WRITABLE) |
           when(POLLHUP, DBUS_WATCH_HANGUP) | when(POLLERR | POLLNVAL, DBUS_WATCH_ERROR);
  }
  static dbus_bool_t Added(DBusWatch* watch, void* self) {
    static_cast<BusWatches*>(self)->watches_.push_back(watch);
    return TRUE;
  }
  static void Removed(DBusWatch* watch, void* self) {
    auto& watches = static_cast<BusWatches*>(self)->watches_;
    watches.erase(std::remove(watches.begin(), watches.end(), watch), watches.end());
  }
  static void Toggled(DBusWatch* /*watch*/, void* /*self*/) {}

  DBusConnection& bus_;
  std::vector<DBusWatch*> watches_;
};

enum class Outcome { Answered, Closed, TimedOut };

bool AnswersCall(DBusMessage& message, dbus_uint32_t serial) {
  const int type = dbus_message_get_type(&message);
  return (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
         dbus_message_get_reply_serial(&message) == serial;
}

// Runs the connection until the answer to the call numbered `serial` comes, the connection
// closes, or the deadline (if any) passes. Other messages (the bus's signals) are dropped.
Outcome AwaitAnswer(DBusConnection& bus, BusWatches& watches, dbus_uint32_t serial,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    DBusMessagePtr& answer) {
  for (;;) {
    while (DBusMessage* message = dbus_connection_pop_message(&bus)) {
      DBusMessagePtr owned(message);
      if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected") != 0) {
        return Outcome::Closed;
      }
      if (AnswersCall(*message, serial)) {
        answer = std::move(owned);
        return Outcome::Answered;
      }
    }
    if (dbus_connection_get_is_connected(&bus) == 0) {
      return Outcome::Closed;
    }
    int limitMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return Outcome::TimedOut;
      }
      limitMs = static_cast<int>(left.count());
    }
    if (!watches.WaitAndHandle(limitMs)) {
      return Outcome::Closed;
    }
  }
}

// Who gave an error answer: the bus itself (no logind on it, a policy that forbids the
// call) or logind.
std::string ErrorAnswerText(DBusMessage& answer) {
  const char* sender = dbus_message_get_sender(&answer);
  const bool fromBus = sender != nullptr && std::string_view(sender) == DBUS_SERVICE_DBUS;
  DBusErrorHolder error;
  dbus_set_error_from_message(error.get(), &answer);
  const char* name = error.get()->name != nullptr ? error.get()->name : "an unnamed error";
  const char* message = error.get()->message != nullptr ? error.get()->message : "";
  return std::string(fromBus ? "The system bus answered: " : "logind answered: ") + message + " (" +
         name + ")";
}

// Sends the call; its serial, or 0 where it could not be queued.
dbus_uint32_t Send(DBusConnection& bus, DBusMessage& call) {
  dbus_uint32_t serial = 0;
  return dbus_connection_send(&bus, &call, &serial) != 0 ? serial : 0;
}

// Introduces the connection to the bus, as every client of a message bus must before its
// calls are delivered. Until the bus has answered, nothing was asked of the system, so a bus
// that takes too long is given up on.
bool Introduce(DBusConnection& bus, BusWatches& watches, std::string& reason) {
  const DBusMessagePtr hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                          DBUS_INTERFACE_DBUS, "Hello"));
  const dbus_uint32_t serial = hello ? Send(bus, *hello) : 0;
  if (serial == 0) {
    reason = "Out of memory.";
    return false;
  }
  DBusMessagePtr answer;
  switch (AwaitAnswer(bus, watches, serial, std::chrono::steady_clock::now() + kSystemBusPatience,
                      answer)) {
    case Outcome::Answered:
      if (dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        return true;
      }
      reason = ErrorAnswerText(*answer) + "; the reboot was not requested.";
      return false;
    case Outcome::Closed:
      reason = "The system bus closed the connection; the reboot was not requested.";
      return false;
    case Outcome::TimedOut:
      break;
  }
  reason = "The system bus did not answer within " + std::to_string(kSystemBusPatience.count()) +
           " seconds; the reboot was not requested.";
  return false;
}

}  // namespace

// The thread that set the wait, the window's: other threads (questions asked off the window's
// thread) wait plainly, as the window's events are not theirs to handle.
std::atomic<std::thread::id>& WaitingThread() {
  static std::atomic<std::thread::id> thread;
  return thread;
}

void WaitOnSocket(int socket, bool forWriting, int limitMs) {
  if (std::this_thread::get_id() == WaitingThread()) {
    CurrentBusWait()(socket, forWriting, limitMs);
  } else {
    PlainPoll(socket, forWriting, limitMs);
  }
}

BusWait SetBusWait(BusWait wait) {
  BusWait replaced = CurrentBusWait();
  WaitingThread() = std::this_thread::get_id();
  CurrentBusWait() = wait != nullptr ? wait : &PlainPoll;
  return replaced == &PlainPoll ? nullptr : replaced;
}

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
  DBusErrorHolder error;
  const PrivateBusConnection bus(
      dbus_connection_open_private(SystemBusAddress().c_str(), error.get()));
  if (!bus) {
    reason = std::string("The system bus cannot be reached: ") +
             (error.is_set() ? error.get()->message : "no connection") + ".";
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  BusWatches watches(*bus);
  if (!Introduce(*bus, watches, reason)) {
    return false;
  }
  const dbus_uint32_t serial = Send(*bus, call);
  if (serial == 0) {
    reason = "Out of memory.";
    return false;
  }
  DBusMessagePtr answer;
  // No deadline: while the system asks the user for authorisation, the request may yet be
  // granted, and the window goes on handling its events in the wait meanwhile.
  if (AwaitAnswer(*bus, watches, serial, std::nullopt, answer) == Outcome::Answered &&
      dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    reason = ErrorAnswerText(*answer) + ".";
    return false;
  }
  return true;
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
