// The provider's own connection to the X server. The forms runtime has a connection of its
// own; this one is never handed to it, so neither sees the other's errors or events.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace os_linux {

class XConnection {
 public:
  // The connection, opened on first use. Null while no X display can be opened; the next
  // call tries again.
  static XConnection* Instance();

  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_.get(); }
  ::Window root() const { return DefaultRootWindow(display_.get()); }
  ::Atom atom(const std::string& name);

  // Held by every operation for the whole of its work on the connection.
  std::mutex& mutex() { return mutex_; }

 private:
  struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
  };

  explicit XConnection(Display* display) : display_(display) {}

  std::unique_ptr<Display, DisplayCloser> display_;
  std::unordered_map<std::string, ::Atom> atoms_;
  std::mutex mutex_;
};

// Catches the errors of the requests this provider makes while it is in scope. A window can
// vanish at any moment between two requests; the default handler would end the program for
// that, while here it only means that the request failed. Errors of other connections go on
// to the handler that was installed before.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  ~XErrorTrap();

  // Whether the server refused a request since the trap was set or last cleared. Requests
  // with a reply report at once; the others only after Sync.
  bool refused() const { return error_code_ != 0; }
  void Clear() { error_code_ = 0; }
  void Sync();

 private:
  static int Handle(Display* display, XErrorEvent* event);

  Display* display_;
  XErrorTrap* outer_;
  int (*previous_)(Display*, XErrorEvent*);
  unsigned char error_code_ = 0;
};

// A property as the server holds it. Items of format 32 come as longs, as Xlib delivers them.
struct XProperty {
  ::Atom type = 0;  // 0 (None) when the window has no such property
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> longs;  // format 32
};

// Reads a whole property. False when the window does not exist (the request was refused).
bool ReadProperty(Display* display, XErrorTrap& trap, ::Window window, ::Atom property,
                  XProperty& value);

// The window's children, bottom of the stacking order first. False when the window does not
// exist.
bool ReadChildren(Display* display, XErrorTrap& trap, ::Window window,
                  std::vector<::Window>& children, ::Window* parent = nullptr);

// Whether the window still exists; one round trip.
bool WindowExists(Display* display, ::Window window);

}  // namespace os_linux
