/*
 * Gives the fault tests their own X server and the small X and file helpers they share.
 * PrivateXServer starts Xvfb, reads the display number it writes on standard output, then opens a
 * connection the test uses to watch and drive the program. ShownWindowsOf finds the program's
 * shown windows by their _NET_WM_PID, TypeInto fakes key chords through XTest, and AskToClose
 * sends the close request a manager would. OwnFolder makes a temporary folder and removes it with
 * everything in it.
 */
#include "tests/linux/faults/private_x.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace faults_test {

// Calls the condition at least once and returns false only after a failed check made past the
// deadline, trying about every 10 ms.
bool EventuallyTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

PrivateXServer::PrivateXServer() {
  // -displayfd: the server takes the first free display number and writes it on the given
  // descriptor, here its standard output.
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb",
      std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                               "-noreset"},
      forms_test::EnvironmentWith({}));
  // Without a number the object keeps an empty name and no connection.
  const std::optional<std::string> number = server_->ReadLine(kPatience);
  if (!number || number->empty()) {
    return;
  }
  name_ = ":" + *number;
  // The open is retried until it succeeds or the default limit passes, so a server not yet
  // accepting connections does not fail the start; on timeout display_ stays null.
  EventuallyTrue([&] { return (display_ = XOpenDisplay(name_.c_str())) != nullptr; });
}

PrivateXServer::~PrivateXServer() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

// Waits for the end, so the server is really gone before the test goes on.
void PrivateXServer::Kill() {
  ::kill(server_->Pid(), SIGKILL);
  server_->WaitForEnd(kPatience);
  // The connection is dead: its memory goes, no request is sent.
  display_ = nullptr;
}

namespace {

std::optional<long> CardinalOf(Display* display, Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32 && items == 1) {
    // Xlib hands back format-32 property items as longs.
    value = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return value;
}

}  // namespace

std::vector<XWindowId> ShownWindowsOf(Display* display, pid_t pid) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<XWindowId> shown;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return shown;
  }
  // Only direct children of the root are looked at.
  for (unsigned int index = 0; index < count; ++index) {
    XWindowAttributes attributes{};
    if (CardinalOf(display, children[index], "_NET_WM_PID") == pid &&
        XGetWindowAttributes(display, children[index], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      shown.push_back(children[index]);
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return shown;
}

void TypeInto(Display* display, XWindowId window, const std::vector<std::string>& keys) {
  // Focus is set and synced first, so the faked keys reach this window.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::vector<KeyCode> codes;
  for (const std::string& key : keys) {
    codes.push_back(XKeysymToKeycode(display, XStringToKeysym(key.c_str())));
  }
  // All keys go down in order, then come up in reverse: {"Alt_L", "o"} holds Alt while o is
  // pressed.
  for (const KeyCode code : codes) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
  }
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  }
  XSync(display, False);
}

void AskToClose(Display* display, XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes only to the window's owner.
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

OwnFolder::OwnFolder(unsigned mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-faults-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  ::chmod(path_.c_str(), mode);
}

OwnFolder::~OwnFolder() {
  ::chmod(path_.c_str(), 0700);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace faults_test
