// The window operations against a real compositor: a native Wayland window and an XWayland
// window, both started by this test, listed, activated and ended through the compositor's
// window-management protocol. Runs inside a private compositor session (with-sway-session,
// with-kwin-session). QUORVEL_EXPECT_OWNERS=unknown says that the session gives no owners
// (a wlroots compositor without IPC), so that ending a window's owner must end nothing.
// NoProtocolTest runs alone, in a session whose compositor offers this program no protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/os/wayland/window_source.h"
#include "platform/os.h"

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

enum class Platform { kNativeWayland, kXWayland };

const char* PlatformName(Platform platform) {
  return platform == Platform::kNativeWayland ? "wayland" : "xcb";
}

// A test window of the helper program, with a title no other window has.
class TestWindow {
 public:
  TestWindow(Platform platform, const std::string& label)
      : title_("quorvel " + label + " " + std::to_string(::getpid())),
        child_("/usr/bin/env", {std::string("QT_QPA_PLATFORM=") + PlatformName(platform),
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
  os::HWND Listed() {
    os::HWND window = 0;
    EventuallyTrue([&] {
      const std::vector<os::HWND> found = WindowsTitled(title_);
      window = found.size() == 1 ? found.front() : 0;
      return window != 0;
    });
    return window;
  }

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
    // waits for it: a compositor may drop the request for a window it has only just announced
    // (seen once in KWin, for the XWayland window, in one run of about ten).
    ASSERT_TRUE(EventuallyTrue([&] {
      return os_linux::ActivateThroughCompositor(step.other_window) && !step.chosen->Active();
    }));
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
    EXPECT_EQ(os::GetWindow(window, os::GW_HWNDNEXT), 0u);
    os::DWORD gone_owner = 12345;
    os::GetWindowThreadProcessId(window, &gone_owner);
    EXPECT_EQ(gone_owner, 0u);
  }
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
  EXPECT_EQ(Occurrences(standard_error.Text(), "listing only the X11 windows"), 1u);
}

}  // namespace
