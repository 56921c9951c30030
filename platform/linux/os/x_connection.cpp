#include "platform/linux/os/x_connection.h"

#include <array>

namespace os_linux {
namespace {

XErrorTrap* active_trap = nullptr;

// Longer than any property the provider reads: 64 MiB in 32-bit units.
constexpr long kWholeProperty = 1L << 24;

struct XFreeer {
  void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XMemory = std::unique_ptr<T, XFreeer>;

}  // namespace

XConnection* XConnection::Instance() {
  static std::unique_ptr<XConnection> connection;
  static std::mutex opening;
  const std::scoped_lock lock(opening);
  if (!connection) {
    if (Display* display = XOpenDisplay(nullptr)) {
      connection.reset(new XConnection(display));
    }
  }
  return connection.get();
}

// The atoms the provider's operations name. Each one interned alone would cost a round trip to
// the server, and a start uses most of them (the topmost state, the window list's stacking
// order and titles): the first one asked for brings all of them in one request.
constexpr std::array<const char*, 8> kProviderAtoms{
    "WM_STATE",     "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_CLIENT_LIST",
    "_NET_WM_NAME", "UTF8_STRING",   "COMPOUND_TEXT",       "_NET_WM_PID",
};

::Atom XConnection::atom(const std::string& name) {
  const auto known = atoms_.find(name);
  if (known != atoms_.end()) {
    return known->second;
  }
  std::vector<const char*> names{name.c_str()};
  for (const char* provider_atom : kProviderAtoms) {
    if (provider_atom != name && !atoms_.contains(provider_atom)) {
      names.push_back(provider_atom);
    }
  }
  std::vector<::Atom> interned(names.size(), None);
  XInternAtoms(display_.get(), const_cast<char**>(names.data()), static_cast<int>(names.size()),
               False, interned.data());
  for (std::size_t index = 0; index < names.size(); ++index) {
    atoms_.emplace(names[index], interned[index]);
  }
  return interned.front();
}

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), outer_(active_trap), previous_(XSetErrorHandler(&XErrorTrap::Handle)) {
  active_trap = this;
}

XErrorTrap::~XErrorTrap() {
  active_trap = outer_;
  XSetErrorHandler(previous_);
}

void XErrorTrap::Sync() { XSync(display_, False); }

int XErrorTrap::Handle(Display* display, XErrorEvent* event) {
  if (active_trap == nullptr) {
    return 0;
  }
  for (XErrorTrap* trap = active_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_code_ == 0) {
        trap->error_code_ = event->error_code;
      }
      return 0;
    }
  }
  XErrorTrap* outermost = active_trap;
  while (outermost->outer_ != nullptr) {
    outermost = outermost->outer_;
  }
  return outermost->previous_ != nullptr ? outermost->previous_(display, event) : 0;
}

bool ReadProperty(Display* display, XErrorTrap& trap, ::Window window, ::Atom property,
                  XProperty& value) {
  value = XProperty{};
  trap.Clear();
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(display, window, property, 0, kWholeProperty, False, AnyPropertyType,
                         &value.type, &format, &items, &bytes_after, &raw);
  const XMemory<unsigned char> data(raw);
  if (status != Success || trap.refused()) {
    value = XProperty{};
    return false;
  }
  value.format = format;
  if (data && format == 8) {
    value.bytes.assign(data.get(), data.get() + items);
  } else if (data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data.get());
    value.longs.assign(longs, longs + items);
  }
  return true;
}

bool ReadChildren(Display* display, XErrorTrap& trap, ::Window window,
                  std::vector<::Window>& children, ::Window* parent) {
  children.clear();
  trap.Clear();
  ::Window root_of_tree = 0;
  ::Window parent_window = 0;
  ::Window* raw = nullptr;
  unsigned int count = 0;
  const Status status = XQueryTree(display, window, &root_of_tree, &parent_window, &raw, &count);
  const XMemory<::Window> list(raw);
  if (status == 0 || trap.refused()) {
    return false;
  }
  if (list) {
    children.assign(list.get(), list.get() + count);
  }
  if (parent != nullptr) {
    *parent = parent_window;
  }
  return true;
}

bool WindowExists(Display* display, ::Window window) {
  XErrorTrap trap(display);
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  const Status status =
      XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
  return status != 0 && !trap.refused();
}

}  // namespace os_linux
