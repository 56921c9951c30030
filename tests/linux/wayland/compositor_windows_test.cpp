// The window operations against a real compositor: a native Wayland window and an XWayland
// window, both started by this test, listed, activated and ended through the compositor's
// window-management protocol. Runs inside a private compositor session (with-sway-session,
// with-kwin-session). QUORVEL_EXPECT_OWNERS=unknown says that the session gives no owners
// (a wlroots compositor without IPC), so that ending a window's owner must end nothing.
// NoProtocolTest runs alone, in a session whose compositor offers this program no protocol;
// QUORVEL_EXPECT_NOTICE names a part of the line it must say why.
// StandInIpcTest runs alone in a sway session, and so does StandInHyprlandIpcTest.
// StandInShellTest runs alone under mutter without GNOME Shell (with-gnome-session --mutter-only).
// GnomeShellTest runs in a GNOME Shell session (with-gnome-session) where this program stands in
// for the installed quorvel: the shell's windows come from Quorvel's extension.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dbus/dbus.h>

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "child_process.h"
#include "platform/linux/os/unique_fd.h"
#include "platform/linux/os/wayland/compositor_ipc.h"
#include "platform/linux/os/wayland/gnome_windows.h"
#include "platform/linux/os/wayland/window_source.h"
#include "platform/os.h"
#include "tests/linux/wayland/handed_on_window.h"

namespace {

using quorvel_test::ChildProcess;

// How long the compositor may take to act on a request, on a loaded machine. Only a failing
// test waits this long.
constexpr auto kCompositorPatience = std::chrono::seconds(30);

bool EventuallyTrue(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kCompositorPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What a user's click or key on an X client of the session tells the window manager: the X
// server's time now. X clients set the input focus with the time the window manager gives them,
// and the server ignores a focus change older than the latest one; a window manager that has
// seen no X event for a while hands out a stale time, and an XWayland window it activates then
// never gets the focus (KWin, in about one run in ten). A session with a user has input; this
// one has none, so the test changes a property of its own on the root window instead, which
// the window manager hears of with the current time.
void TellTheWindowManagerTheTime() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    return;
  }
  const unsigned char tick = 1;
  XChangeProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_QUORVEL_TEST_INPUT", False), XA_CARDINAL, 8,
                  PropModeReplace, &tick, 1);
  XCloseDisplay(display);
}

struct Listed {
  os::HWND window = 0;
  std::string title;
};

// The walk as the window list makes it: the length, a buffer one longer, the copy, the next.
std::vector<Listed> WalkAllWindows() {
  std::vector<Listed> listed;
  for (os::HWND window = os::GetWindow(0, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    const int length = os::GetWindowTextLengthA(window);
    std::string title(static_cast<std::size_t>(std::max(length, 0)) + 1, 'x');
    const int copied = os::GetWindowTextA(window, title.data(), length + 1);
    title.resize(static_cast<std::size_t>(std::max(copied, 0)));
    listed.push_back({window, title});
    if (listed.size() > 10'000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  return listed;
}

// The windows listed with exactly this title.
std::vector<os::HWND> WindowsTitled(const std::string& title) {
  std::vector<os::HWND> found;
  for (const Listed& listed : WalkAllWindows()) {
    if (listed.title == title) {
      found.push_back(listed.window);
    }
  }
  return found;
}

// The window listed once with this title, once the compositor lists it; 0 when it never does.
os::HWND WindowsTitledOnceEventually(const std::string& title) {
  os::HWND window = 0;
  EventuallyTrue([&] {
    const std::vector<os::HWND> found = WindowsTitled(title);
    window = found.size() == 1 ? found.front() : 0;
    return window != 0;
  });
  return window;
}

enum class Platform { kNativeWayland, kXWayland };

const char* PlatformName(Platform platform) {
  return platform == Platform::kNativeWayland ? "wayland" : "xcb";
}

// A test window of the helper program, with a title no other window has; its program protects
// itself (PR_SET_DUMPABLE 0) where asked.
class TestWindow {
 public:
  TestWindow(Platform platform, const std::string& label, bool undumpable = false)
      : title_("quorvel " + label + " " + std::to_string(::getpid())),
        child_("/usr/bin/env", {std::string("QT_QPA_PLATFORM=") + PlatformName(platform),
                                std::string("QUORVEL_TEST_UNDUMPABLE=") + (undumpable ? "1" : "0"),
                                QUORVEL_WAYLAND_TEST_WINDOW, title_}) {}

  const std::string& title() const { return title_; }
  ChildProcess& child() { return child_; }
  os::DWORD pid() const { return static_cast<os::DWORD>(child_.pid()); }

  // Waits until the window reports the line, reading past the others.
  bool Says(const std::string& wanted) {
    while (const std::optional<std::string> line = child_.ReadLine()) {
      if (*line == wanted) {
        return true;
      }
    }
    return false;
  }

  // Whether the window is the activated one now, as it sees itself.
  bool Active() {
    ::kill(child_.pid(), SIGUSR1);
    while (const std::optional<std::string> line = child_.ReadLine()) {
      if (line->starts_with("state ")) {
        return *line == "state active";
      }
    }
    return false;
  }

  // The window once the compositor lists it; 0 when it never does.
  os::HWND Listed() { return WindowsTitledOnceEventually(title_); }

 private:
  std::string title_;
  ChildProcess child_;
};

bool OwnersUnknownHere() {
  const char* expected = std::getenv("QUORVEL_EXPECT_OWNERS");
  return expected != nullptr && std::string(expected) == "unknown";
}

class CompositorWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside a compositor session";
    ASSERT_NE(os_linux::CompositorWindows(), nullptr)
        << "the compositor offers no window-management protocol to this program";
    ASSERT_TRUE(native_.Says("shown"));
    ASSERT_TRUE(xwayland_.Says("shown"));
  }

  TestWindow native_{Platform::kNativeWayland, "native"};
  TestWindow xwayland_{Platform::kXWayland, "xwayland"};
};

TEST_F(CompositorWindowsTest, ListsNativeAndXWaylandWindowsOnceWithTheirTitles) {
  const os::HWND native = native_.Listed();
  const os::HWND xwayland = xwayland_.Listed();
  EXPECT_NE(native, 0u) << native_.title() << " is not listed once";
  EXPECT_NE(xwayland, 0u) << xwayland_.title() << " is not listed once";
  EXPECT_NE(native, xwayland);
  // A key stays the window's own: asked again, the list gives the same one.
  EXPECT_EQ(WindowsTitled(native_.title()), std::vector<os::HWND>{native});
  // Copies cut to the buffer, as the window list's own buffer would cut them.
  char cut[8] = {};
  EXPECT_EQ(os::GetWindowTextA(native, cut, sizeof cut), 7);
  EXPECT_EQ(std::string(cut), native_.title().substr(0, 7));
}

TEST_F(CompositorWindowsTest, ActivateMakesTheChosenWindowTheActivatedOne) {
  const os::HWND native = native_.Listed();
  const os::HWND xwayland = xwayland_.Listed();
  ASSERT_NE(native, 0u);
  ASSERT_NE(xwayland, 0u);
  struct Case {
    os::HWND window;
    TestWindow* chosen;
    os::HWND other_window;
    TestWindow* other;
  };
  for (const Case& step : {Case{native, &native_, xwayland, &xwayland_},
                           Case{xwayland, &xwayland_, native, &native_}}) {
    SCOPED_TRACE(step.chosen->title());
    // First the other one, so that the chosen window's activation is one the compositor has
    // to carry out. This is only the setting up, and its request is made again while the test
    // waits for it: a compositor may drop the request for a window it has only just announced.
    ASSERT_TRUE(EventuallyTrue([&] {
      TellTheWindowManagerTheTime();
      return os_linux::ActivateThroughCompositor(step.other_window) && !step.chosen->Active();
    }));
    TellTheWindowManagerTheTime();
    ASSERT_TRUE(os_linux::ActivateThroughCompositor(step.window));
    EXPECT_TRUE(EventuallyTrue([&] { return step.chosen->Active(); }));
    EXPECT_TRUE(EventuallyTrue([&] { return !step.other->Active(); }));
    // The activated window leads the list: on top of the stacking order, or the most
    // recently activated.
    EXPECT_TRUE(EventuallyTrue([&] { return os::GetWindow(0, os::GW_HWNDFIRST) == step.window; }));
  }
}

// Each window ended is one of its own; the fixture's two windows stand by and must survive.
TEST_F(CompositorWindowsTest, TerminateEndsTheOwnerAndNothingElse) {
  for (const Platform platform : {Platform::kNativeWayland, Platform::kXWayland}) {
    TestWindow target(platform, std::string("target on ") + PlatformName(platform));
    SCOPED_TRACE(target.title());
    ASSERT_TRUE(target.Says("shown"));
    const os::HWND window = target.Listed();
    ASSERT_NE(window, 0u);
    os::DWORD owner = 12345;
    os::GetWindowThreadProcessId(window, &owner);
    if (OwnersUnknownHere()) {
      // Nothing can be opened, so nothing ends, and the program goes on.
      EXPECT_EQ(owner, 0u);
      const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
      EXPECT_FALSE(process.valid());
      EXPECT_EQ(os::TerminateProcess(process.get(), 0), 0);
      EXPECT_TRUE(target.child().StillRunning());
      EXPECT_EQ(target.Listed(), window);
      continue;
    }
    ASSERT_EQ(owner, target.pid());
    const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
    ASSERT_TRUE(process.valid());
    ASSERT_NE(os::TerminateProcess(process.get(), 0), 0);
    const int status = target.child().Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(native_.child().StillRunning());
    EXPECT_TRUE(xwayland_.child().StillRunning());
    // The compositor drops the ended window; its key then names nothing.
    EXPECT_TRUE(EventuallyTrue([&] { return WindowsTitled(target.title()).empty(); }));
    EXPECT_EQ(os::GetWindowTextLengthA(window), 0);
    // A walk taken while the compositor still had the window in its order goes on past it, as a
    // window list load must when the window it stands on closes; a walk taken once the
    // compositor has dropped it no longer knows the key.
    EXPECT_TRUE(EventuallyTrue([&] {
      os::GetWindow(0, os::GW_HWNDFIRST);
      return os::GetWindow(window, os::GW_HWNDNEXT) == 0u;
    })) << "the key of the ended window still stands in the compositor's order";
    os::DWORD gone_owner = 12345;
    os::GetWindowThreadProcessId(window, &gone_owner);
    EXPECT_EQ(gone_owner, 0u);
  }
}

// The compositor names whoever opened a connection as the owner of every window on it. A
// launcher that opened the connection and handed it to the window's program is named, whether it
// lives on (standing for any program that has since been given the ID) or is gone: neither holds
// the connection any more, so neither is the owner, and nothing of this is ended.
TEST_F(CompositorWindowsTest, AnOwnerThatHandedItsConnectionOnIsUnknown) {
  for (const bool launcher_stays : {true, false}) {
    quorvel_test::HandedOnWindow handed_on("quorvel handed on " +
                                           std::string(launcher_stays ? "stays " : "exits ") +
                                           std::to_string(::getpid()));
    SCOPED_TRACE(handed_on.title());
    ASSERT_TRUE(handed_on.Shown());
    const os::HWND window = WindowsTitledOnceEventually(handed_on.title());
    ASSERT_NE(window, 0u);
    const auto launcher = static_cast<os::DWORD>(handed_on.launcher_pid());
    if (!launcher_stays) {
      handed_on.LauncherExits();
    }
    if (!OwnersUnknownHere()) {
      EXPECT_EQ(os_linux::CompositorWindows()->NamedOwner(window), launcher)
          << "the compositor names the process that connected";
    }
    os::DWORD owner = 12345;
    EXPECT_EQ(os::GetWindowThreadProcessId(window, &owner), 0u);
    EXPECT_EQ(owner, 0u);
    const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(os::TerminateProcess(process.get(), 0), 0);
    EXPECT_EQ(handed_on.LauncherStillRunning(), launcher_stays);
    EXPECT_TRUE(handed_on.WindowStillRunning());
    EXPECT_EQ(WindowsTitled(handed_on.title()), std::vector<os::HWND>{window});
  }
}

// A program that protects itself keeps its descriptors from the user's other programs: its
// window's owner cannot be told, and the reason given is its protection, as on X11. Root reads
// every process's descriptors, and is told the owner.
TEST_F(CompositorWindowsTest, AProgramThatProtectsItselfIsGivenAsTheReasonItsOwnerIsUnknown) {
  for (const Platform platform : {Platform::kNativeWayland, Platform::kXWayland}) {
    TestWindow target(platform, std::string("protected on ") + PlatformName(platform), true);
    SCOPED_TRACE(target.title());
    ASSERT_TRUE(target.Says("shown"));
    const os::HWND window = target.Listed();
    ASSERT_NE(window, 0u);
    const os::WindowOwner owner = os::WindowOwnerOf(window);
    if (OwnersUnknownHere()) {
      EXPECT_EQ(owner.processId, 0u);
      EXPECT_EQ(owner.unknownBecause, os::OwnerUnknownBecause::NotSaid)
          << "no process is named here, so none is blamed";
    } else if (::geteuid() == 0) {
      EXPECT_EQ(owner.processId, target.pid());
    } else {
      EXPECT_EQ(owner.processId, 0u);
      EXPECT_EQ(owner.unknownBecause, os::OwnerUnknownBecause::ItHidesItsProcessInformation);
    }
  }
}

// An X client's window is owned only by a process that holds its X connection, as on X11. A
// launcher that opened an X window, handed its X connection to a program it forked and kept a
// connection to the compositor of its own is named by the compositor, and is no owner: a
// connection to the compositor proves nothing about an X window. Nothing of it is ended.
TEST_F(CompositorWindowsTest, AnXLauncherThatKeptOnlyACompositorConnectionIsNoOwner) {
  if (OwnersUnknownHere()) {
    GTEST_SKIP() << "this compositor names no owners, so none can be taken for the launcher";
  }
  const std::string title = "quorvel handed-on X window " + std::to_string(::getpid());
  ChildProcess launcher(QUORVEL_HANDED_ON_X_CHILD, {"--wayland", title});
  const std::string line = launcher.ReadLine().value_or("");
  ASSERT_NE(line.find(' '), std::string::npos) << "the launcher made no window: " << line;
  const os::HWND window = WindowsTitledOnceEventually(title);
  ASSERT_NE(window, 0u);
  const auto launcher_pid = static_cast<os::DWORD>(launcher.pid());
  EXPECT_EQ(os_linux::CompositorWindows()->NamedOwner(window), launcher_pid)
      << "the compositor names the launcher";
  os::DWORD owner = 12345;
  EXPECT_EQ(os::GetWindowThreadProcessId(window, &owner), 0u);
  EXPECT_EQ(owner, 0u) << "the launcher, PID " << launcher_pid
                       << ", was taken for the owner through its connection to the compositor";
  EXPECT_TRUE(launcher.StillRunning());
}

// Standard error, written to a file while in scope.
class CapturedStandardError {
 public:
  CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int file = ::open((folder_.path() + "/stderr").c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;
  ~CapturedStandardError() { Restore(); }

  // What was written; standard error goes back where it went before.
  std::string Text() {
    Restore();
    std::ifstream file(folder_.path() + "/stderr");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

  quorvel_test::TempFolder folder_;
  int saved_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// As under GNOME: the windows come from X11, so the XWayland window is listed and the native
// one is not, and the program says so once.
TEST(NoProtocolTest, ListsTheX11WindowsAndSaysSoOnce) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside a compositor session";
  TestWindow native(Platform::kNativeWayland, "native");
  TestWindow xwayland(Platform::kXWayland, "xwayland");
  ASSERT_TRUE(native.Says("shown"));
  ASSERT_TRUE(xwayland.Says("shown"));
  CapturedStandardError standard_error;
  EXPECT_EQ(os_linux::CompositorWindows(), nullptr);
  const os::HWND listed = xwayland.Listed();
  EXPECT_NE(listed, 0u);
  EXPECT_TRUE(WindowsTitled(native.title()).empty());
  EXPECT_EQ(os_linux::CompositorWindows(), nullptr);
  os::DWORD owner = 0;
  os::GetWindowThreadProcessId(listed, &owner);
  EXPECT_EQ(owner, xwayland.pid());
  const std::string said = standard_error.Text();
  EXPECT_EQ(Occurrences(said, "listing only the X11 windows"), 1u) << said;
  if (const char* notice = std::getenv("QUORVEL_EXPECT_NOTICE"); notice != nullptr) {
    EXPECT_EQ(Occurrences(said, notice), 1u) << said;
  }
}

// A program of the session takes org.gnome.Shell where GNOME Shell does not run (mutter alone,
// with-gnome-session --mutter-only) and serves the interface of Quorvel's extension. Its list
// names a program of the test's own that holds one raw connection to the compositor. It is not
// the compositor, so nothing it says is believed: the program says so once and lists the X11
// windows, and Terminate has nothing of the stand-in's to end.
TEST(StandInShellTest, AShellThatIsNotTheCompositorIsNotBelieved) {
  ASSERT_NE(std::getenv("QUORVEL_MUTTER_ONLY"), nullptr)
      << "run inside with-gnome-session --mutter-only";
  ChildProcess named("/usr/bin/python3", {QUORVEL_RAW_CONNECTION});
  ASSERT_EQ(named.ReadLine().value_or(""), "connected");
  const std::string title = "Zs screen recorder " + std::to_string(::getpid());
  ChildProcess stand_in("/usr/bin/python3",
                        {QUORVEL_STAND_IN_SHELL, title, std::to_string(named.pid())});
  ASSERT_EQ(stand_in.ReadLine().value_or(""), "ready");

  CapturedStandardError standard_error;
  const bool believed = os_linux::CompositorWindows() != nullptr;
  const std::vector<os::HWND> listed = WindowsTitled(title);
  bool ended = false;
  for (const os::HWND window : listed) {
    os::DWORD owner = 0;
    os::GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, 0u) << "the stand-in's window was given an owner";
    // Terminate as the program makes it, and only on the test's own program.
    if (owner == static_cast<os::DWORD>(named.pid())) {
      const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
      ended = ended || os::TerminateProcess(process.get(), 0) != 0;
    }
  }
  const std::string said = standard_error.Text();

  EXPECT_FALSE(believed) << "the stand-in's list was taken for the compositor's";
  EXPECT_TRUE(listed.empty()) << "the stand-in's window is listed";
  EXPECT_FALSE(ended) << "Terminate ended the program the stand-in named";
  EXPECT_TRUE(named.StillRunning());
  EXPECT_EQ(Occurrences(said, "is not the Wayland compositor"), 1u) << said;
  EXPECT_EQ(Occurrences(said, "listing only the X11 windows"), 1u) << said;
}

// sway's IPC socket is a file in the user's folders: a program of the session may put a socket of
// its own in its place. The stand-in here answers with sway's own tree, every PID in it changed
// to that of a program of the test's own that holds one raw connection to sway. It is not the
// compositor, so the owners it names are not believed, and the program says so once.
TEST(StandInIpcTest, AnIpcSocketThatIsNotTheCompositorsIsNotBelieved) {
  const char* sway_socket = std::getenv("SWAYSOCK");
  ASSERT_NE(sway_socket, nullptr) << "run inside with-sway-session";
  ChildProcess named("/usr/bin/python3", {QUORVEL_RAW_CONNECTION});
  ASSERT_EQ(named.ReadLine().value_or(""), "connected");
  const quorvel_test::TempFolder folder;
  const std::string stand_in_socket = folder.path() + "/sway-ipc.sock";
  ChildProcess stand_in("/usr/bin/python3", {QUORVEL_STAND_IN_SWAY_IPC, stand_in_socket,
                                             sway_socket, std::to_string(named.pid())});
  ASSERT_EQ(stand_in.ReadLine().value_or(""), "ready");
  ::setenv("SWAYSOCK", stand_in_socket.c_str(), 1);
  TestWindow native(Platform::kNativeWayland, "stand-in IPC");
  ASSERT_TRUE(native.Says("shown"));

  CapturedStandardError standard_error;
  ASSERT_NE(os_linux::CompositorWindows(), nullptr);
  const os::HWND window = native.Listed();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(os_linux::CompositorWindows()->NamedOwner(window), 0u)
      << "the stand-in's answer was taken for sway's";
  os::DWORD owner = 0;
  os::GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, 0u);
  // Terminate as the program makes it, and only on the test's own program.
  bool ended = false;
  if (owner == static_cast<os::DWORD>(named.pid())) {
    const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
    ended = os::TerminateProcess(process.get(), 0) != 0;
  }
  const std::string said = standard_error.Text();

  EXPECT_FALSE(ended) << "Terminate ended the program the stand-in named";
  EXPECT_TRUE(named.StillRunning());
  EXPECT_EQ(Occurrences(said, "is not the Wayland compositor"), 1u) << said;
}

// What a command wrote to standard output and error, with its exit status last.
std::string Said(const std::string& command) {
  ChildProcess shell("/bin/sh", {"-c", command + " 2>&1; echo \"status $?\""});
  std::string said;
  while (const std::optional<std::string> line = shell.ReadLine()) {
    said += *line + "\n";
  }
  shell.Wait();
  return said;
}

// A folder of the test's own at a path it chooses, removed with what it holds at the end.
class FolderOfOurOwn {
 public:
  explicit FolderOfOurOwn(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
  }
  FolderOfOurOwn(const FolderOfOurOwn&) = delete;
  FolderOfOurOwn& operator=(const FolderOfOurOwn&) = delete;
  ~FolderOfOurOwn() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The reply of a Hyprland IPC socket to "j/clients", read to its end; empty where there is none.
std::string HyprlandClientsReply(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    return "";
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  const os_linux::UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const std::string request = "j/clients";
  if (!socket_fd.valid() ||
      ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string reply;
  char chunk[65536];
  for (ssize_t count; (count = ::recv(socket_fd.get(), chunk, sizeof chunk, 0)) > 0;) {
    reply.append(chunk, static_cast<std::size_t>(count));
  }
  return reply;
}

// Hyprland's IPC socket is a file in the user's runtime folder too, hypr/SIGNATURE/.socket.sock,
// and HYPRLAND_INSTANCE_SIGNATURE names it. In a sway session, a stand-in listens there under a
// signature of the test's own and answers "j/clients" as Hyprland does, with sway's windows, each
// said to be a program of the test's own that holds one raw connection to sway. The program finds
// it where Hyprland's would be; it is not the compositor, so the owners it names are not
// believed, and the program says so once. Runs alone: the program takes its IPC once.
TEST(StandInHyprlandIpcTest, AHyprlandSocketThatIsNotTheCompositorsIsNotBelieved) {
  const char* sway_socket = std::getenv("SWAYSOCK");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(sway_socket, nullptr) << "run inside with-sway-session";
  ASSERT_NE(runtime, nullptr);
  ChildProcess named("/usr/bin/python3", {QUORVEL_RAW_CONNECTION});
  ASSERT_EQ(named.ReadLine().value_or(""), "connected");
  const std::string signature = "quorvel_stand_in_" + std::to_string(::getpid());
  const FolderOfOurOwn folder(std::string(runtime) + "/hypr/" + signature);
  const std::string stand_in_socket = folder.path() + "/.socket.sock";
  ChildProcess stand_in("/usr/bin/python3", {QUORVEL_STAND_IN_HYPRLAND_IPC, stand_in_socket,
                                             sway_socket, std::to_string(named.pid())});
  ASSERT_EQ(stand_in.ReadLine().value_or(""), "ready");
  ::unsetenv("SWAYSOCK");
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", signature.c_str(), 1);
  TestWindow native(Platform::kNativeWayland, "stand-in Hyprland IPC");
  ASSERT_TRUE(native.Says("shown"));

  CapturedStandardError standard_error;
  ASSERT_NE(os_linux::CompositorWindows(), nullptr);
  const os::HWND window = native.Listed();
  ASSERT_NE(window, 0u);
  const os::DWORD named_owner = os_linux::CompositorWindows()->NamedOwner(window);
  os::DWORD owner = 0;
  os::GetWindowThreadProcessId(window, &owner);
  // Terminate as the program makes it, and only on the test's own program.
  bool ended = false;
  if (owner == static_cast<os::DWORD>(named.pid())) {
    const os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, owner));
    ended = os::TerminateProcess(process.get(), 0) != 0;
  }
  const std::string said = standard_error.Text();

  EXPECT_EQ(stand_in.ReadLine().value_or(""), "connected")
      << "the program did not look for Hyprland's socket at " << stand_in_socket;
  // The stand-in's answer, asked as the program asks it, names the test's program as the
  // window's owner: believed, it would make that program the owner.
  const std::vector<os_linux::IpcWindow> answered =
      os_linux::WindowsOfHyprlandClients(HyprlandClientsReply(stand_in_socket));
  EXPECT_TRUE(std::any_of(answered.begin(), answered.end(), [&](const os_linux::IpcWindow& entry) {
    return entry.title == native.title() && entry.pid == static_cast<os::DWORD>(named.pid());
  })) << "the stand-in does not name the test's program";
  EXPECT_EQ(named_owner, 0u) << "the stand-in's answer was taken for Hyprland's";
  EXPECT_EQ(owner, 0u);
  EXPECT_FALSE(ended) << "Terminate ended the program the stand-in named";
  EXPECT_TRUE(named.StillRunning());
  EXPECT_EQ(Occurrences(said, "is not the Wayland compositor"), 1u) << said;
  EXPECT_EQ(Occurrences(said, stand_in_socket), 1u) << said;
}

std::string ShellCall(const std::string& path, const std::string& method,
                      const std::string& arguments = "") {
  return Said("gdbus call --session --dest org.gnome.Shell --object-path " + path + " --method " +
              method + " " + arguments);
}

std::string ExtensionUuid() {
  const std::string said = ShellCall("/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get",
                                     "org.gnome.Shell ShellVersion");
  const std::size_t quote = said.find('\'');
  return os_linux::GnomeExtensionUuid(quote != std::string::npos ? said.substr(quote + 1) : "");
}

// The extension's state as the shell reports it: "1.0" enabled; empty where unknown.
std::string ExtensionState() {
  const std::string said =
      ShellCall("/org/gnome/Shell", "org.gnome.Shell.Extensions.GetExtensionInfo", ExtensionUuid());
  const std::size_t at = said.find("'state': <");
  return at == std::string::npos ? std::string()
                                 : said.substr(at + 10, said.find('>', at) - at - 10);
}

// The program's first use of the shell's windows, which must enable the extension itself. It
// is made before any test runs, so that no test's order decides what it finds.
struct FirstUse {
  std::string state_before;
  bool source = false;
  std::string state_after;
};

FirstUse& GnomeFirstUse() {
  static FirstUse first_use;
  return first_use;
}

class GnomeFirstUseEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("QUORVEL_GNOME_SESSION") == nullptr) {
      return;
    }
    GnomeFirstUse().state_before = ExtensionState();
    GnomeFirstUse().source = os_linux::CompositorWindows() != nullptr;
    GnomeFirstUse().state_after = ExtensionState();
  }
};

[[maybe_unused]] testing::Environment* const kGnomeFirstUse =
    testing::AddGlobalTestEnvironment(new GnomeFirstUseEnvironment);

TEST(GnomeShellTest, TheProgramEnablesItsExtensionOnFirstUse) {
  ASSERT_NE(std::getenv("QUORVEL_GNOME_SESSION"), nullptr) << "run inside with-gnome-session";
  // Installed, found by the shell at its start, and not enabled: a first use.
  EXPECT_NE(GnomeFirstUse().state_before, "") << "the shell does not know the extension";
  EXPECT_NE(GnomeFirstUse().state_before, "1.0");
  EXPECT_TRUE(GnomeFirstUse().source);
  EXPECT_EQ(GnomeFirstUse().state_after, "1.0");
}

// The extension's answer to ListWindows called from this process: "answered", or the name of
// the error.
std::string AnswerToThisProgram() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  std::string answer = "no bus";
  if (bus != nullptr) {
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* call =
        dbus_message_new_method_call("org.gnome.Shell", "/io/github/quorvel/Windows",
                                     "io.github.quorvel.Windows1", "ListWindows");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 10'000, &error);
    answer = reply != nullptr ? "answered" : (error.name != nullptr ? error.name : "no answer");
    if (reply != nullptr) {
      dbus_message_unref(reply);
    }
    dbus_message_unref(call);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&error);
  return answer;
}

// Run by the refusal test in a copy of this program: says what the extension answered it.
TEST(GnomeShellTest, DISABLED_SaysWhatTheExtensionAnswersThisProgram) {
  std::printf("answer %s\n", AnswerToThisProgram().c_str());
  std::fflush(stdout);
}

TEST(GnomeShellTest, AnswersTheInstalledProgramAndRefusesOthers) {
  ASSERT_NE(std::getenv("QUORVEL_GNOME_SESSION"), nullptr) << "run inside with-gnome-session";
  ASSERT_TRUE(EventuallyTrue([] { return ExtensionState() == "1.0"; }));
  constexpr const char* kRefused = "io.github.quorvel.Windows1.Error.AccessDenied";
  // This program stands where the installed quorvel is.
  EXPECT_EQ(AnswerToThisProgram(), "answered");
  // Another program on the same bus.
  const std::string other =
      ShellCall("/io/github/quorvel/Windows", "io.github.quorvel.Windows1.Activate", "1");
  EXPECT_NE(other.find(kRefused), std::string::npos) << other;
  // The very same program, from another path.
  quorvel_test::TempFolder folder;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  quorvel_test::CopyExecutable(self, folder.path() + "/quorvel");
  ChildProcess copy(
      folder.path() + "/quorvel",
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=GnomeShellTest.DISABLED_SaysWhatTheExtensionAnswersThisProgram"});
  std::optional<std::string> answer;
  while ((answer = copy.ReadLine()) && !answer->starts_with("answer ")) {
  }
  EXPECT_EQ(answer.value_or("nothing"), std::string("answer ") + kRefused);
  copy.Wait();
}

constexpr const char* kRefusedError = "io.github.quorvel.Windows1.Error.AccessDenied";

// The path the session installed this build at (through a symbolic link where it made one).
std::string InstalledProgram() {
  const char* prefix = std::getenv("QUORVEL_INSTALL_PREFIX");
  return std::string(prefix != nullptr ? prefix : "") + "/bin/quorvel";
}

// What the kernel reads for a process's program file.
std::string ExeOf(pid_t pid) {
  char exe[4096] = {};
  const ssize_t length =
      ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  return length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : std::string();
}

// The rest of a line the child wrote that begins with `prefix`, lines before it skipped;
// nullopt where it wrote none.
std::optional<std::string> LineAfter(ChildProcess& child, const std::string& prefix) {
  while (const std::optional<std::string> line = child.ReadLine()) {
    if (line->starts_with(prefix)) {
      return line->substr(prefix.size());
    }
  }
  return std::nullopt;
}

// Puts a moved file back where it was, whatever the test found, for the tests after it.
class PutBack {
 public:
  PutBack(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;
  ~PutBack() { std::rename(from_.c_str(), to_.c_str()); }

 private:
  std::string from_;
  std::string to_;
};

// Programs of another mount namespace, where any file may be at the installed path: another
// program (gdbus) mounted there, whose file the kernel names by the installed path, asking for
// the list and to activate a window; and the installed program itself, run there.
TEST(GnomeShellTest, RefusesProgramsOfAnotherMountNamespace) {
  ASSERT_NE(std::getenv("QUORVEL_GNOME_SESSION"), nullptr) << "run inside with-gnome-session";
  ASSERT_TRUE(EventuallyTrue([] { return ExtensionState() == "1.0"; }));
  const std::string installed = InstalledProgram();
  const std::string gdbus_at_installed_path =
      "unshare -Urm sh -c 'mount --bind /usr/bin/gdbus " + installed + " && exec " + installed +
      " call --session --dest org.gnome.Shell --object-path /io/github/quorvel/Windows "
      "--method io.github.quorvel.Windows1.";
  const std::pair<const char*, std::string> cases[] = {
      {"gdbus at the installed path: ListWindows", gdbus_at_installed_path + "ListWindows'"},
      {"gdbus at the installed path: Activate", gdbus_at_installed_path + "Activate 1'"},
      {"the installed program",
       "unshare -Urm " + installed +
           " --gtest_also_run_disabled_tests"
           " --gtest_filter=GnomeShellTest.DISABLED_SaysWhatTheExtensionAnswersThisProgram"},
  };
  for (const auto& [what, command] : cases) {
    SCOPED_TRACE(what);
    const std::string said = Said(command);
    EXPECT_NE(said.find(kRefusedError), std::string::npos) << said;
  }
}

// Run by the installed-file tests in a copy started from the installed file: takes the shell's
// windows, says "ready", waits until its standard input closes (the test changes the installed
// file meanwhile), then walks the windows twice and says what the extension answers it and each
// line it wrote on standard error.
TEST(GnomeShellTest, DISABLED_WalksTheWindowsWhenTold) {
  std::printf("%s\n", os_linux::CompositorWindows() != nullptr ? "ready" : "no windows source");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  CapturedStandardError standard_error;
  WalkAllWindows();
  WalkAllWindows();
  const std::string said = standard_error.Text();
  std::printf("answer %s\n", AnswerToThisProgram().c_str());
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    std::printf("stderr %s\n", line.c_str());
  }
  std::printf("done\n");
  std::fflush(stdout);
}

// The installed file changes under a quorvel that runs it. Replaced by an upgrade (a new file
// renamed over the old, as dpkg does), it is still the installed program: the kernel reads its
// file as the installed path, " (deleted)". Moved away, it is not, and the program says once, in
// one line, what to do rather than show an empty list.
TEST(GnomeShellTest, AnswersAProgramWhoseInstalledFileWasReplacedAndSaysWhenRefused) {
  ASSERT_NE(std::getenv("QUORVEL_GNOME_SESSION"), nullptr) << "run inside with-gnome-session";
  ASSERT_TRUE(EventuallyTrue([] { return ExtensionState() == "1.0"; }));
  const std::string installed = InstalledProgram();
  const std::string real = std::filesystem::canonical(installed).string();
  const std::string moved = installed + ".moved";
  enum class Change { kMovedAway, kReplaced };
  struct Case {
    const char* what;
    Change change;
    std::string exe_reads;
    std::string answer;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"moved away",
       Change::kMovedAway,
       real + ".moved",
       kRefusedError,
       {"quorvel: Quorvel's GNOME Shell extension no longer answers this program, whose file is "
        "not the installed quorvel any more, and the window list stays empty: restart the "
        "installed quorvel"}},
      {"replaced by an upgrade", Change::kReplaced, real + " (deleted)", "answered", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ChildProcess program(installed,
                         {"--gtest_also_run_disabled_tests",
                          "--gtest_filter=GnomeShellTest.DISABLED_WalksTheWindowsWhenTold"});
    ASSERT_EQ(LineAfter(program, "ready").value_or("nothing"), "") << "the copy has no windows";
    std::optional<PutBack> put_back;
    if (test.change == Change::kMovedAway) {
      ASSERT_EQ(std::rename(installed.c_str(), moved.c_str()), 0);
      put_back.emplace(moved, installed);
    } else {
      quorvel_test::CopyExecutable(installed, installed + ".new");
      ASSERT_EQ(std::rename((installed + ".new").c_str(), installed.c_str()), 0);
    }
    EXPECT_EQ(ExeOf(program.pid()), test.exe_reads);
    program.CloseInput();
    EXPECT_EQ(LineAfter(program, "answer ").value_or("nothing"), test.answer);
    std::vector<std::string> notices;
    while (const std::optional<std::string> line = program.ReadLine()) {
      if (*line == "done") {
        break;
      }
      if (line->starts_with("stderr ")) {
        notices.push_back(line->substr(7));
      }
    }
    EXPECT_EQ(notices, test.notices);
    program.Wait();
  }
}

// The list follows the shell's stacking order, top first: whichever window was activated last
// leads, the other follows it.
class GnomeShellWindowsTest : public CompositorWindowsTest {};

TEST_F(GnomeShellWindowsTest, ListsTheWindowsInStackingOrderTopFirst) {
  const os::HWND native = native_.Listed();
  const os::HWND xwayland = xwayland_.Listed();
  ASSERT_NE(native, 0u);
  ASSERT_NE(xwayland, 0u);
  const auto order = [&] {
    std::vector<os::HWND> ours;
    for (const Listed& listed : WalkAllWindows()) {
      if (listed.window == native || listed.window == xwayland) {
        ours.push_back(listed.window);
      }
    }
    return ours;
  };
  for (const auto& [top, below] :
       {std::pair{native, xwayland}, std::pair{xwayland, native}, std::pair{native, xwayland}}) {
    ASSERT_TRUE(os_linux::ActivateThroughCompositor(top));
    EXPECT_TRUE(EventuallyTrue([&] { return order() == std::vector<os::HWND>{top, below}; }));
  }
}

}  // namespace
