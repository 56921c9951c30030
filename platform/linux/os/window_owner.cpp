#include "platform/linux/os/window_owner.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/os/handle_table.h"
#include "platform/linux/os/procfs.h"
#include "platform/linux/os/unix_sockets.h"

#include "platform/linux/os/wayland/window_source.h"

namespace os_linux {
namespace {

enum class ResourceExtension { Absent, WithoutClientIds, WithClientIds };

ResourceExtension ServerResourceExtension(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XResQueryExtension(display, &event_base, &error_base) == 0) {
    return ResourceExtension::Absent;
  }
  // Client IDs, the PID among them, came with version 1.2.
  return XResQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 2))
             ? ResourceExtension::WithClientIds
             : ResourceExtension::WithoutClientIds;
}

std::string ThisHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::string();
  }
  return name;
}

std::string PropertyText(const XProperty& property) {
  const auto nul = std::find(property.bytes.begin(), property.bytes.end(), '\0');
  return std::string(property.bytes.begin(), nul);
}

// The PIDs the server knows for the clients that match: the client that created the resource
// `client` names, or every client for 0.
std::vector<os::DWORD> ClientPids(XConnection& x, XID client) {
  XErrorTrap trap(x.display());
  XResClientIdSpec asked{client, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  const Status status = XResQueryClientIds(x.display(), 1, &asked, &count, &ids);
  std::vector<os::DWORD> pids;
  if (status == Success && !trap.refused()) {
    for (long index = 0; index < count; ++index) {
      if (XResGetClientIdType(&ids[index]) == XRES_CLIENT_ID_PID) {
        pids.push_back(static_cast<os::DWORD>(std::max(XResGetClientPid(&ids[index]), 0)));
      }
    }
  }
  if (ids != nullptr) {
    XResClientIdsDestroy(count, ids);
  }
  return pids;
}

// The process's connections to this X server now, each its socket's inode; nullopt when that
// cannot be told.
std::optional<std::vector<ino_t>> ConnectionsToServer(XConnection& x, os::DWORD pid) {
  return ConnectionsToServerOf(ConnectionNumber(x.display()), static_cast<pid_t>(pid));
}

}  // namespace

os::OwnerUnknownBecause WhyOwnerIsUnknown(os::DWORD named) {
  const auto pid = static_cast<pid_t>(named);
  if (named == 0 || named > static_cast<os::DWORD>(INT_MAX)) {
    return os::OwnerUnknownBecause::NotSaid;
  }
  // Root reads every process's descriptors: for it, no process is another user's.
  if (::geteuid() != 0 && RunsAsThisUser(pid) == false) {
    return os::OwnerUnknownBecause::ItBelongsToAnotherUser;
  }
  return HidesItsProcessInformation(pid) ? os::OwnerUnknownBecause::ItHidesItsProcessInformation
                                         : os::OwnerUnknownBecause::NotSaid;
}

os::DWORD ClientPidOfWindow(XConnection& x, ::Window window) {
  const std::vector<os::DWORD> pids = ClientPids(x, window);
  return pids.empty() ? 0 : pids.front();
}

bool ClientStillConnected(XConnection& x, os::DWORD pid) {
  // The server keeps a client's PID after the client has gone when the client asked for its
  // resources to be kept, and the PID may by now name another process. A client is taken as
  // connected only while the process holds at least as many connections to the server as the
  // server has clients with its PID. The connections found before the server's list are
  // counted again after it, those still held: that closes the gap in which the process could
  // go and a newcomer take its PID between the two readings.
  const std::optional<std::vector<ino_t>> before = ConnectionsToServer(x, pid);
  const std::vector<os::DWORD> everyone = ClientPids(x, 0);
  const std::optional<std::size_t> after =
      before ? ConnectionsStillHeld(static_cast<pid_t>(pid), *before) : std::nullopt;
  if (!after) {
    return false;
  }
  const auto clients = static_cast<std::size_t>(std::count(everyone.begin(), everyone.end(), pid));
  return clients > 0 && *after >= clients;
}

bool KnownToTheXServer(XConnection& x, os::DWORD pid) {
  const std::vector<os::DWORD> everyone = ClientPids(x, 0);
  return pid != 0 && std::find(everyone.begin(), everyone.end(), pid) != everyone.end();
}

os::DWORD OwnerFromServer(XConnection& x, ::Window window) {
  const os::DWORD pid = ClientPidOfWindow(x, window);
  return pid != 0 && ClientStillConnected(x, pid) ? pid : 0;
}

os::DWORD OwnerFromWindowProperties(XConnection& x, ::Window window) {
  XErrorTrap trap(x.display());
  XProperty machine;
  if (!ReadProperty(x.display(), trap, window, XA_WM_CLIENT_MACHINE, machine) ||
      machine.format != 8 || PropertyText(machine) != ThisHostName() ||
      PropertyText(machine).empty()) {
    return 0;
  }
  XProperty pid;
  if (!ReadProperty(x.display(), trap, window, x.atom("_NET_WM_PID"), pid) ||
      pid.type != XA_CARDINAL || pid.format != 32 || pid.longs.empty()) {
    return 0;
  }
  return static_cast<os::DWORD>(pid.longs.front());
}

os::DWORD WindowOwner(XConnection& x, ::Window window) {
  // The server names the client that created the window's ID whether or not the window is
  // still there; a window that has gone has no owner.
  if (!WindowExists(x.display(), window)) {
    return 0;
  }
  // A window's own properties are any client's to write, so they are believed only where the
  // server cannot tell at all. Where it can, a client it knows no PID for (one connected over
  // the network) has no owner here.
  static const ResourceExtension extension = ServerResourceExtension(x.display());
  switch (extension) {
    case ResourceExtension::WithClientIds:
      return OwnerFromServer(x, window);
    case ResourceExtension::Absent:
      return OwnerFromWindowProperties(x, window);
    case ResourceExtension::WithoutClientIds:
      break;
  }
  return 0;
}

}  // namespace os_linux

os::WindowOwner os::WindowOwnerOf(HWND hWnd) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->WindowOwnerOf(hWnd);
  XConnection* x = XConnection::Instance();
  if (x == nullptr || hWnd == 0) {
    return {};
  }
  const std::scoped_lock lock(x->mutex());
  const DWORD owner = os_linux::WindowOwner(*x, hWnd);
  if (owner != 0) {
    return {owner, OwnerUnknownBecause::NotSaid};
  }
  return {0, WhyOwnerIsUnknown(ClientPidOfWindow(*x, hWnd))};
}

// The thread that created a window is, here, the main thread of the owning process, whose
// thread ID is the process ID.
os::DWORD os::GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  const DWORD owner = WindowOwnerOf(hWnd).processId;
  if (lpdwProcessId != nullptr) {
    *lpdwProcessId = owner;
  }
  return owner;
}

os::BOOL os::IsWindow(HWND hWnd) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->IsWindow(hWnd) ? 1 : 0;
  XConnection* x = XConnection::Instance();
  if (x == nullptr || hWnd == 0) {
    return 0;
  }
  const std::scoped_lock lock(x->mutex());
  return WindowExists(x->display(), hWnd) ? 1 : 0;
}
