#include "platform/linux/os/window_owner.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "platform/linux/os/wayland/window_source.h"

namespace os_linux {
namespace {

bool ServerKnowsClientPids(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XResQueryExtension(display, &event_base, &error_base) != 0 &&
         XResQueryVersion(display, &major, &minor) != 0 &&
         (major > 1 || (major == 1 && minor >= 2));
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

}  // namespace

os::DWORD OwnerFromServer(XConnection& x, ::Window window) {
  static const bool supported = ServerKnowsClientPids(x.display());
  if (!supported) {
    return 0;
  }
  XErrorTrap trap(x.display());
  XResClientIdSpec asked{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  const Status status = XResQueryClientIds(x.display(), 1, &asked, &count, &ids);
  os::DWORD owner = 0;
  if (status == Success && !trap.refused()) {
    for (long index = 0; index < count; ++index) {
      if (XResGetClientIdType(&ids[index]) == XRES_CLIENT_ID_PID) {
        owner = static_cast<os::DWORD>(std::max(XResGetClientPid(&ids[index]), 0));
      }
    }
  }
  if (ids != nullptr) {
    XResClientIdsDestroy(count, ids);
  }
  return owner;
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
  const os::DWORD owner = OwnerFromServer(x, window);
  return owner != 0 ? owner : OwnerFromWindowProperties(x, window);
}

}  // namespace os_linux

// The thread that created a window is, here, the main thread of the owning process, whose
// thread ID is the process ID.
os::DWORD os::GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  using namespace os_linux;
  if (auto* c = CompositorWindows()) return c->GetWindowThreadProcessId(hWnd, lpdwProcessId);
  DWORD owner = 0;
  XConnection* x = XConnection::Instance();
  if (x != nullptr && hWnd != 0) {
    const std::scoped_lock lock(x->mutex());
    owner = WindowOwner(*x, hWnd);
  }
  if (lpdwProcessId != nullptr) {
    *lpdwProcessId = owner;
  }
  return owner;
}
