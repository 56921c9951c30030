// The installed program as a user starts it: its own process, its own exit status.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/linux/forms/child_process.h"
#include "tests/linux/forms/gui_driver.h"

namespace forms_test {
namespace {

// A mistaken OK in a reboot confirmation finds no system bus.
const std::string kNoSystemBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quorvel-tests";

enum class Closing { AltC, CloseBox };

TEST(Binary, ClosingEndsTheProgramWithStatusZero) {
  for (const Closing closing : {Closing::AltC, Closing::CloseBox}) {
    SCOPED_TRACE(closing == Closing::AltC ? "Alt+C" : "close box");
    ChildProcess quorvel(QUORVEL_BINARY, {}, EnvironmentWith({kNoSystemBus}));
    const XSession x;
    XWindowId window = 0;
    ASSERT_TRUE(GuiDriver::WaitFor([&] {
      window = x.ClientOfProcess(quorvel.Pid()).value_or(0);
      return window != 0 && x.IsShown(window);
    })) << "the program's window did not appear";
    // Where the window manager did not give the new window the focus, the user would click it.
    constexpr std::chrono::milliseconds kFocusOnItsOwn{3000};
    if (!GuiDriver::WaitFor([&] { return x.FocusWindow() == window; }, kFocusOnItsOwn)) {
      ASSERT_TRUE(GuiDriver::WaitFor([&] {
        x.RequestActivation(window);
        return GuiDriver::WaitFor([&] { return x.FocusWindow() == window; },
                                  std::chrono::milliseconds(500));
      }));
    }
    EXPECT_EQ(x.Utf8Property(window, "_NET_WM_NAME"), "Quorvel");

    if (closing == Closing::AltC) {
      x.PressKeys({"Alt_L", "c"});
    } else {
      x.RequestClose(window);
    }
    const std::optional<int> status = quorvel.WaitForEnd(kPatience);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

// A display number with no X server behind it.
std::string UnservedDisplay() {
  for (int number = 4711;; ++number) {
    struct stat socket {};
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    if (stat(path.c_str(), &socket) != 0) {
      return "DISPLAY=:" + std::to_string(number);
    }
  }
}

TEST(Binary, WithoutAnXDisplayItSaysSoInOneLineAndFails) {
  for (const std::string& display : {std::string("DISPLAY"), UnservedDisplay()}) {
    SCOPED_TRACE(display);
    ChildProcess quorvel(
        QUORVEL_BINARY, {},
        EnvironmentWith({display, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", kNoSystemBus}));
    const std::optional<int> status = quorvel.WaitForEnd(kPatience);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "it ends by itself, not by a signal";
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string message = quorvel.ErrorOutput();
    EXPECT_EQ(message.rfind("quorvel: ", 0), 0u) << message;
    EXPECT_NE(message.find("X"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

}  // namespace
}  // namespace forms_test
