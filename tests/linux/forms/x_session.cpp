/*
 * Gives a test its own Xlib connection for reading what the window manager and clients published,
 * sending EWMH requests to the root window and faking input through XTEST. Property reads go
 * through ReadProperty, which hands back the raw value owned by an XFree deleter, and Longs, which
 * reads a 32-bit value as a long array. Every request message goes through SendToRoot, and input
 * methods end with XSync, so a call returns only once the server has taken its requests. The
 * window manager's own answers are awaited only by WindowManagerCaughtUp, which eats every event
 * pending on this connection while it waits.
 */
#include "tests/linux/forms/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace forms_test {
namespace {

// Deleter for memory Xlib hands out (property data and atom names), so that a unique_ptr can own
// it.
struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

// One property's raw value, freed with it.
struct PropertyValue {
  ::Atom type = 0;
  // 8, 16 or 32 as the server reports it, or 0 where the window has no such property.
  int format = 0;
  // Number of items in the format's unit, not of bytes.
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreer> data;
};

// Asks for up to 1<<20 32-bit units (4 MiB), which is more than any property read here holds, and
// does not delete the property. On a failed request the count is zeroed, so readers that check
// data and format find nothing usable.
PropertyValue ReadProperty(Display* display, ::Window window, ::Atom property) {
  PropertyValue value;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1L << 20, False, AnyPropertyType,
                         &value.type, &value.format, &value.count, &remaining, &data) != Success) {
    // Keeps the data pointer's contents out of use; the pointer is still handed to the owner
    // below, which frees it if Xlib set one.
    value.count = 0;
  }
  value.data.reset(data);
  return value;
}

// 32-bit properties arrive as longs, whatever their type.
std::vector<long> Longs(const PropertyValue& value) {
  // An absent property comes back with format 0 and so reads as empty, as does an 8-bit string.
  if (value.format != 32 || !value.data) {
    return {};
  }
  // Xlib stores each 32-bit item in a long, so a 64-bit long holds one item per element.
  const auto* items = reinterpret_cast<const long*>(value.data.get());
  return std::vector<long>(items, items + value.count);
}

// EWMH requests are client messages sent to the root with both substructure masks, so that the
// window manager, which selects redirection there, gets them. At most five longs fit in the
// message.
void SendToRoot(Display* display, ::Window window, ::Atom message,
                std::initializer_list<long> data) {
  // Value-initialized, so any slot the caller leaves out is sent as zero.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message;
  event.xclient.format = 32;
  int i = 0;
  for (const long item : data) {
    event.xclient.data.l[i++] = item;
  }
  XSendEvent(display, XDefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Returns only after the server has handled the send.
  XSync(display, False);
}

}  // namespace

// Xlib reads $DISPLAY when given no name.
XSession::XSession() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    throw std::runtime_error("the tests need an X display: run them through with-x-session");
  }
}

XSession::~XSession() { XCloseDisplay(display_); }

// With only_if_exists False the atom is created when missing, so a name never maps to None.
unsigned long XSession::Atom(const char* name) const { return XInternAtom(display_, name, False); }

// The default screen's size, with its origin always at 0,0.
ScreenRect XSession::Screen() const {
  const int screen = XDefaultScreen(display_);
  return {0, 0, XDisplayWidth(display_, screen), XDisplayHeight(display_, screen)};
}

// A window Xlib cannot describe gives a zero rectangle. The client's origin is its corner (0,0)
// translated to root coordinates, so a frame around it shifts x and y but not the size.
ScreenRect XSession::ClientRect(XWindowId window) const {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) {
    return {};
  }
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, window, XDefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// EWMH orders the four values left, right, top, bottom, matching the struct's fields. Any other
// count, including an absent property, gives nullopt.
std::optional<FrameExtents> XSession::Frame(XWindowId window) const {
  const std::vector<long> extents =
      Longs(ReadProperty(display_, window, Atom("_NET_FRAME_EXTENTS")));
  if (extents.size() != 4) {
    return std::nullopt;
  }
  return FrameExtents{extents[0], extents[1], extents[2], extents[3]};
}

// Sizes are copied whatever the flags say; only hasMinimum and hasMaximum tell whether they apply.
// If the hints cannot be read, both flags stay false and all sizes stay 0.
SizeHints XSession::NormalHints(XWindowId window) const {
  XSizeHints hints{};
  long supplied = 0;
  SizeHints result;
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0) {
    return result;
  }
  result.hasMinimum = (hints.flags & PMinSize) != 0;
  result.hasMaximum = (hints.flags & PMaxSize) != 0;
  result.minWidth = hints.min_width;
  result.minHeight = hints.min_height;
  result.maxWidth = hints.max_width;
  result.maxHeight = hints.max_height;
  return result;
}

// Reads any 8-bit property regardless of its type. The length comes from the item count, so no
// terminating zero is needed.
std::string XSession::Utf8Property(XWindowId window, const char* property) const {
  const PropertyValue value = ReadProperty(display_, window, Atom(property));
  if (value.format != 8 || !value.data) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(value.data.get()), value.count);
}

// An atom the server cannot name is skipped rather than listed as empty.
std::vector<std::string> XSession::AtomNames(XWindowId window, const char* property) const {
  std::vector<std::string> names;
  for (const long atom : Longs(ReadProperty(display_, window, Atom(property)))) {
    const std::unique_ptr<char, XFreer> name(XGetAtomName(display_, static_cast<::Atom>(atom)));
    if (name) {
      names.emplace_back(name.get());
    }
  }
  return names;
}

std::vector<long> XSession::Cardinals(XWindowId window, const char* property) const {
  return Longs(ReadProperty(display_, window, Atom(property)));
}

// 0 where the window names no owner.
XWindowId XSession::TransientFor(XWindowId window) const {
  ::Window owner = 0;
  return XGetTransientForHint(display_, window, &owner) != 0 ? owner : 0;
}

// 0 where the window manager has not set _NET_ACTIVE_WINDOW.
XWindowId XSession::ActiveWindow() const {
  const std::vector<long> active =
      Longs(ReadProperty(display_, XDefaultRootWindow(display_), Atom("_NET_ACTIVE_WINDOW")));
  return active.empty() ? 0 : static_cast<XWindowId>(active.front());
}

// Xlib can report None or PointerRoot here rather than a real window; the revert mode is dropped.
XWindowId XSession::FocusWindow() const {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

std::vector<XWindowId> XSession::StackedClients() const {
  std::vector<XWindowId> clients;
  for (const long client : Longs(ReadProperty(display_, XDefaultRootWindow(display_),
                                              Atom("_NET_CLIENT_LIST_STACKING")))) {
    clients.push_back(static_cast<XWindowId>(client));
  }
  return clients;
}

// Walks the stacking list from the bottom, so of several windows of one process the lowest is
// returned.
std::optional<XWindowId> XSession::ClientOfProcess(pid_t pid) const {
  for (const XWindowId client : StackedClients()) {
    const std::vector<long> owner = Cardinals(client, "_NET_WM_PID");
    if (!owner.empty() && owner.front() == pid) {
      return client;
    }
  }
  return std::nullopt;
}

// Atoms are compared as longs, the form in which Longs hands back the list.
bool XSession::Supports(const char* hint) const {
  const std::vector<long> supported =
      Longs(ReadProperty(display_, XDefaultRootWindow(display_), Atom("_NET_SUPPORTED")));
  return std::find(supported.begin(), supported.end(), static_cast<long>(Atom(hint))) !=
         supported.end();
}

// IsViewable needs the window and all its ancestors mapped, so a mapped window inside an unmapped
// frame counts as not shown.
bool XSession::IsShown(XWindowId window) const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Succeeds for a window that exists but is unmapped.
bool XSession::Exists(XWindowId window) const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

std::vector<XWindowId> XSession::ManagedClients() const {
  std::vector<XWindowId> clients;
  for (const long client :
       Longs(ReadProperty(display_, XDefaultRootWindow(display_), Atom("_NET_CLIENT_LIST")))) {
    clients.push_back(static_cast<XWindowId>(client));
  }
  return clients;
}

// The window manager answers a request for the frame extents of a window by setting them on
// that window, and it carries out a request to resize a window it does not manage (every window
// manager does the latter; fluxbox and KWin do not answer the former for a window never shown).
// It handles its events in order; the server carries out its requests in order too, so once
// either answer is here, so is everything it did before.
bool XSession::WindowManagerCaughtUp(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed up front, so time spent handling unrelated events still counts against
  // the limit.
  const auto deadline = Clock::now() + limit;
  // A 1x1 window of this connection serves as the probe. It is never mapped, so the window manager
  // sees it only through the two requests below.
  const ::Window probe =
      XCreateSimpleWindow(display_, XDefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, probe, PropertyChangeMask | StructureNotifyMask);
  const ::Atom extents = Atom("_NET_FRAME_EXTENTS");
  // Differs from the probe's created size, so a ConfigureNotify of width 2 can only come from the
  // resize being carried out.
  constexpr int kAskedSize = 2;
  XResizeWindow(display_, probe, kAskedSize, kAskedSize);
  SendToRoot(display_, probe, Atom("_NET_REQUEST_FRAME_EXTENTS"), {});
  bool answered = false;
  while (!answered) {
    // With nothing queued, poll waits on the connection's socket for the time left instead of
    // blocking in XNextEvent past the deadline.
    if (XPending(display_) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        break;
      }
      pollfd readable{XConnectionNumber(display_), POLLIN, 0};
      poll(&readable, 1, static_cast<int>(left));
      continue;
    }
    XEvent event{};
    // Events for other windows are read and dropped here, since this connection exists only for
    // the test's own reads.
    XNextEvent(display_, &event);
    answered = (event.type == PropertyNotify && event.xproperty.window == probe &&
                event.xproperty.atom == extents) ||
               (event.type == ConfigureNotify && event.xconfigure.window == probe &&
                event.xconfigure.width == kAskedSize);
  }
  // The probe is destroyed and synced whether or not the window manager answered, so that no probe
  // is left behind.
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  return answered;
}

void XSession::RequestActivation(XWindowId window) const {
  // EWMH source indication 2 is a pager; timestamp CurrentTime and requestor's active window 0
  // follow it.
  constexpr long kSourceIsPager = 2;
  SendToRoot(display_, window, Atom("_NET_ACTIVE_WINDOW"), {kSourceIsPager, CurrentTime, 0});
}

std::optional<unsigned long> XSession::Desktop(XWindowId window) const {
  const std::vector<long> desktop = Cardinals(window, "_NET_WM_DESKTOP");
  if (desktop.empty()) {
    return std::nullopt;
  }
  // A 32-bit 0xFFFFFFFF held in a 64-bit long can arrive sign-extended as -1; the mask turns it
  // back into 0xFFFFFFFF, which is kEveryDesktop.
  return static_cast<unsigned long>(desktop.front()) & 0xFFFFFFFFUL;
}

std::optional<unsigned long> XSession::CurrentDesktop() const {
  const std::vector<long> desktop = Cardinals(XDefaultRootWindow(display_), "_NET_CURRENT_DESKTOP");
  if (desktop.empty()) {
    return std::nullopt;
  }
  return static_cast<unsigned long>(desktop.front());
}

// 0 where the window manager has not published a count.
unsigned long XSession::DesktopCount() const {
  const std::vector<long> count =
      Cardinals(XDefaultRootWindow(display_), "_NET_NUMBER_OF_DESKTOPS");
  return count.empty() ? 0 : static_cast<unsigned long>(count.front());
}

void XSession::RequestDesktopCount(unsigned long count) const {
  SendToRoot(display_, XDefaultRootWindow(display_), Atom("_NET_NUMBER_OF_DESKTOPS"),
             {static_cast<long>(count)});
}

void XSession::RequestCurrentDesktop(unsigned long desktop) const {
  // The desktop index followed by the timestamp, in EWMH order.
  SendToRoot(display_, XDefaultRootWindow(display_), Atom("_NET_CURRENT_DESKTOP"),
             {static_cast<long>(desktop), CurrentTime});
}

void XSession::RequestMoveToDesktop(XWindowId window, unsigned long desktop) const {
  constexpr long kSourceIsPager = 2;
  // The target desktop, then source indication 2 (pager).
  SendToRoot(display_, window, Atom("_NET_WM_DESKTOP"),
             {static_cast<long>(desktop), kSourceIsPager});
}

void XSession::RequestMaximize(XWindowId window) const {
  // EWMH action 1 adds the state; both maximized atoms go in one request, so the window manager
  // applies them together.
  constexpr long kAdd = 1;
  constexpr long kSourceIsPager = 2;
  SendToRoot(display_, window, Atom("_NET_WM_STATE"),
             {kAdd, static_cast<long>(Atom("_NET_WM_STATE_MAXIMIZED_VERT")),
              static_cast<long>(Atom("_NET_WM_STATE_MAXIMIZED_HORZ")), kSourceIsPager});
}

void XSession::RequestClose(XWindowId window) const {
  constexpr long kSourceIsPager = 2;
  // Timestamp first, then source indication, as _NET_CLOSE_WINDOW orders them.
  SendToRoot(display_, window, Atom("_NET_CLOSE_WINDOW"), {CurrentTime, kSourceIsPager});
}

// An unknown keysym name, or one with no key on the current keyboard map, throws
// std::invalid_argument; "Return" or "c" give the key's code.
unsigned int XSession::KeyCodeOf(const std::string& key) const {
  const KeySym symbol = XStringToKeysym(key.c_str());
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
  if (code == 0) {
    throw std::invalid_argument("no key for " + key);
  }
  return code;
}

void XSession::PressKeys(const std::vector<std::string>& keys) const {
  // All names are resolved before any event is sent, so a bad name throws with no key left held
  // down.
  std::vector<unsigned int> codes;
  for (const std::string& key : keys) {
    codes.push_back(KeyCodeOf(key));
  }
  for (const unsigned int code : codes) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
  }
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
  XSync(display_, False);
}

void XSession::MovePointer(int x, int y) const {
  // Screen -1 means the pointer's current screen in XTEST.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

// The window manager takes each press first (click to focus) and hands it on to the window;
// presses and releases that come faster than a hand could make them may overtake that. The
// server keeps the pace itself, so that a loaded test machine cannot stretch a double-click.
void XSession::PressButton(bool down) const {
  // Button 1 is the left button.
  constexpr unsigned int kLeftButton = 1;
  constexpr unsigned long kHandPaceMs = 30;
  XTestFakeButtonEvent(display_, kLeftButton, down ? True : False, kHandPaceMs);
}

void XSession::Click(int x, int y, const std::string& heldKey) const {
  // The held key is resolved before the pointer moves, so a bad key name throws before any input
  // is faked.
  const unsigned int held = heldKey.empty() ? 0 : KeyCodeOf(heldKey);
  MovePointer(x, y);
  // The held key goes down before the press and comes up after the release, so the window sees the
  // click made with the key held.
  if (held != 0) {
    XTestFakeKeyEvent(display_, held, True, CurrentTime);
  }
  PressButton(true);
  PressButton(false);
  if (held != 0) {
    XTestFakeKeyEvent(display_, held, False, CurrentTime);
  }
  XSync(display_, False);
}

// The button stays down across the move, so the window sees a press at the start and a release at
// the end.
void XSession::Drag(int fromX, int fromY, int toX, int toY) const {
  MovePointer(fromX, fromY);
  PressButton(true);
  MovePointer(toX, toY);
  PressButton(false);
  XSync(display_, False);
}

void XSession::DoubleClick(int x, int y) const {
  MovePointer(x, y);
  // Two press and release pairs, each event paced by PressButton's delay, make the server produce
  // a double-click at one spot.
  for (int click = 0; click < 2; ++click) {
    PressButton(true);
    PressButton(false);
  }
  XSync(display_, False);
}

}  // namespace forms_test
