// Faults a desktop throws at the program, each made for real: the X server going away under
// it, the window manager restarting or being replaced, and a bad environment. Every X server,
// window manager and program copy that a test takes away or ends is one it started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "tests/linux/faults/display_proxy.h"
#include "tests/linux/faults/private_x.h"

// Xlib last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace faults_test {
namespace {

using forms_test::EnvironmentWith;

// A mistaken OK in a reboot confirmation finds no system bus.
const std::string kNoSystemBus =
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quorvel-tests-have-no-system-bus";

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How many connections the server has from the process.
std::size_t ClientsOf(Display* display, pid_t pid) {
  XResClientIdSpec everyone{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::size_t clients = 0;
  if (XResQueryClientIds(display, 1, &everyone, &count, &ids) == Success) {
    for (long index = 0; index < count; ++index) {
      if (XResGetClientIdType(&ids[index]) == XRES_CLIENT_ID_PID &&
          XResGetClientPid(&ids[index]) == pid) {
        ++clients;
      }
    }
  }
  if (ids != nullptr) {
    XResClientIdsDestroy(count, ids);
  }
  return clients;
}

enum class Moment { WhileItsListLoads, WhileAMessageBoxIsOpen };

void PrintTo(Moment moment, std::ostream* out) {
  *out << (moment == Moment::WhileItsListLoads ? "while its list loads"
                                               : "while a message box is open");
}

class XServerGoesAway : public testing::TestWithParam<Moment> {};

// Whatever the program is doing, it says so in one line and ends with status 1.
TEST_P(XServerGoesAway, TheProgramEndsWithOneLineAndStatusOne) {
  PrivateXServer server;
  ASSERT_TRUE(server.started()) << "the private X server did not start";
  const OwnFolder runtime;
  if (GetParam() == Moment::WhileItsListLoads) {
    // Enough windows that the walk, which yields after each, takes a while.
    for (int index = 0; index < 3000; ++index) {
      const Window window = XCreateSimpleWindow(
          server.display(), DefaultRootWindow(server.display()), 0, 0, 10, 10, 0, 0, 0);
      XStoreName(server.display(), window, ("Window " + std::to_string(index)).c_str());
    }
    XSync(server.display(), False);
  }
  ChildProcess quorvel(
      QUORVEL_BINARY, {},
      EnvironmentWith({"DISPLAY=" + server.name(), "XDG_RUNTIME_DIR=" + runtime.path(),
                       "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", kNoSystemBus}));
  if (GetParam() == Moment::WhileItsListLoads) {
    // The form's runtime connects first; the operating-system side connects to make the
    // window topmost, just before the walk.
    ASSERT_TRUE(EventuallyTrue([&] { return ClientsOf(server.display(), quorvel.Pid()) >= 2; }))
        << "the program did not connect";
  } else {
    std::vector<XWindowId> shown;
    ASSERT_TRUE(EventuallyTrue([&] {
      shown = ShownWindowsOf(server.display(), quorvel.Pid());
      return shown.size() == 1;
    })) << "the program's window did not appear";
    TypeInto(server.display(), shown.front(), {"Alt_L", "o"});
    ASSERT_TRUE(EventuallyTrue([&] {
      return ShownWindowsOf(server.display(), quorvel.Pid()).size() == 2;
    })) << "the reboot confirmation did not open";
  }
  ASSERT_FALSE(quorvel.WaitForEnd(std::chrono::milliseconds(0)).has_value())
      << "the program ended before the server went";

  const auto gone = std::chrono::steady_clock::now();
  server.Kill();
  const std::optional<int> status = quorvel.WaitForEnd(kPatience);

  ASSERT_TRUE(status.has_value()) << "the program did not end";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - gone);
  RecordProperty("milliseconds_to_end", static_cast<int>(took.count()));
  EXPECT_TRUE(WIFEXITED(*status)) << "it ends by itself, not by a signal";
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string said = quorvel.ErrorOutput();
  EXPECT_EQ(LineCount(said), 1u) << said;
  EXPECT_EQ(said.rfind("quorvel: the X server \"" + server.name() + "\" went away", 0), 0u) << said;
}

INSTANTIATE_TEST_SUITE_P(Moments, XServerGoesAway,
                         testing::Values(Moment::WhileItsListLoads, Moment::WhileAMessageBoxIsOpen),
                         [](const testing::TestParamInfo<Moment>& moment) {
                           return moment.param == Moment::WhileItsListLoads
                                      ? std::string("WhileItsListLoads")
                                      : std::string("WhileAMessageBoxIsOpen");
                         });

// The display goes away while Qt sets up its connection, the program's second one (the first
// only checks that the display opens): before the server's first answer, within its greeting,
// and further into Qt's first requests.
class XServerGoesAwayWhileQtConnects : public testing::TestWithParam<std::size_t> {};

TEST_P(XServerGoesAwayWhileQtConnects, TheProgramEndsWithOneLineAndStatusOne) {
  PrivateXServer server;
  ASSERT_TRUE(server.started()) << "the private X server did not start";
  const DisplayProxy display(server.name(), 2, GetParam());
  ASSERT_TRUE(display.started()) << "no display number was free for the test's own display";
  const OwnFolder runtime;
  ChildProcess quorvel(
      QUORVEL_BINARY, {},
      EnvironmentWith({"DISPLAY=" + display.name(), "XDG_RUNTIME_DIR=" + runtime.path(),
                       "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", kNoSystemBus}));
  const std::optional<int> status = quorvel.WaitForEnd(kPatience);

  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_TRUE(display.gone()) << "the program ended before the display went";
  EXPECT_TRUE(WIFEXITED(*status)) << "it ends by itself, not by a signal";
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string said = quorvel.ErrorOutput();
  EXPECT_EQ(LineCount(said), 1u) << said;
  EXPECT_EQ(said.rfind("quorvel: the X server \"" + display.name() + "\" went away", 0), 0u)
      << said;
}

INSTANTIATE_TEST_SUITE_P(AnsweredBytes, XServerGoesAwayWhileQtConnects,
                         testing::Values(0, 8, 100, 2000, 6000, 12000, 24000));

// The window manager of the session: there is none until a test starts one.
class WindowManagerChange : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "run inside with-x-session --no-wm";
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  Window Root() const { return DefaultRootWindow(display_); }
  Atom AtomNamed(const char* name) const { return XInternAtom(display_, name, False); }

  Window SupportingCheck() const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window check = 0;
    if (XGetWindowProperty(display_, Root(), AtomNamed("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1) {
      check = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return check;
  }

  // The window manager of the screen: the owner of its manager selection (ICCCM), None while
  // there is none.
  Window ManagerSelectionOwner() const { return XGetSelectionOwner(display_, AtomNamed("WM_S0")); }

  std::unique_ptr<ChildProcess> StartOpenbox(bool replacing) {
    const Window before = ManagerSelectionOwner();
    std::vector<std::string> arguments{"--sm-disable"};
    if (replacing) {
      arguments.push_back("--replace");
    }
    auto manager =
        std::make_unique<ChildProcess>("/usr/bin/openbox", arguments, EnvironmentWith({}));
    EXPECT_TRUE(EventuallyTrue([&] {
      const Window now = ManagerSelectionOwner();
      return now != 0 && now != before && SupportingCheck() != 0;
    })) << "openbox did not take over";
    EXPECT_TRUE(ManagesNewWindows()) << "openbox does not manage new windows";
    return manager;
  }

  // Openbox announces itself before it has finished starting, and a window mapped in that
  // moment can stay unmanaged. Ready is when a probe window of the test's own gets a frame;
  // a probe mapped too early is mapped once more.
  bool ManagesNewWindows() {
    const Window probe = XCreateSimpleWindow(display_, Root(), 0, 0, 20, 20, 0, 0, 0);
    const bool managed = EventuallyTrue([&] {
      XMapWindow(display_, probe);
      XSync(display_, False);
      return EventuallyTrue([&] { return ParentOf(probe) != Root(); },
                            std::chrono::milliseconds(500));
    });
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return managed;
  }

  Window ParentOf(Window window) const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, window, &root, &parent, &children, &count);
    if (children != nullptr) {
      XFree(children);
    }
    return parent;
  }

  bool IsAbove(Window window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool above = false;
    if (XGetWindowProperty(display_, window, AtomNamed("_NET_WM_STATE"), 0, 64, False, XA_ATOM,
                           &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      above = std::find(atoms, atoms + items, AtomNamed("_NET_WM_STATE_ABOVE")) != atoms + items;
    }
    if (data != nullptr) {
      XFree(data);
    }
    return above;
  }

  // A window of the test's own, made topmost through the provider before it is shown, as the
  // program does with its form, and shown under the running manager.
  Window TopmostWindowUnderTheManager(const std::string& title) {
    const Window window = XCreateSimpleWindow(display_, Root(), 20, 20, 200, 100, 0, 0, 0);
    XStoreName(display_, window, title.c_str());
    XSync(display_, False);
    constexpr os::UINT kFlags = os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOREDRAW;
    EXPECT_NE(os::SetWindowPos(static_cast<os::HWND>(window), os::HWND_TOPMOST, 0, 0, 0, 0, kFlags),
              0);
    XMapWindow(display_, window);
    XSync(display_, False);
    EXPECT_TRUE(EventuallyTrue([&] { return ParentOf(window) != Root() && IsAbove(window); }))
        << "the first manager did not keep the window above: framed "
        << (ParentOf(window) != Root()) << ", above " << IsAbove(window);
    return window;
  }

  // The title the window list reads for the window, if the walk reaches it.
  static std::string ListedTitle(Window window) {
    for (os::HWND each = os::GetWindow(static_cast<os::HWND>(window), os::GW_HWNDFIRST); each != 0;
         each = os::GetWindow(each, os::GW_HWNDNEXT)) {
      if (each == static_cast<os::HWND>(window)) {
        char title[64] = {};
        os::GetWindowTextA(each, title, sizeof title);
        return title;
      }
    }
    return std::string();
  }

  Display* display_ = nullptr;
};

// A manager that dies takes what it knew with it: the next one starts from the window's own
// properties, and here, as the worst case, no state is left on the window at all.
TEST_F(WindowManagerChange, AfterACrashTheNextManagerIsAskedAgainForTopmost) {
  auto first = StartOpenbox(false);
  const Window window = TopmostWindowUnderTheManager("Stays on top after a crash");

  ::kill(first->Pid(), SIGKILL);
  ASSERT_TRUE(first->WaitForEnd(kPatience).has_value());
  ASSERT_TRUE(EventuallyTrue([&] {
    return ParentOf(window) == Root() && ManagerSelectionOwner() == 0;
  })) << "the server did not give the window back to the root";
  XDeleteProperty(display_, window, AtomNamed("_NET_WM_STATE"));
  XSync(display_, False);
  ASSERT_FALSE(IsAbove(window));
  auto second = StartOpenbox(false);

  EXPECT_TRUE(EventuallyTrue([&] { return ParentOf(window) != Root() && IsAbove(window); }))
      << "the new manager was not asked to keep the window above";
  EXPECT_EQ(ListedTitle(window), "Stays on top after a crash");
}

TEST_F(WindowManagerChange, AReplacingManagerKeepsTheWindowAboveAndTheListLoads) {
  auto first = StartOpenbox(false);
  const Window window = TopmostWindowUnderTheManager("Stays on top after a replacement");

  auto second = StartOpenbox(true);

  ASSERT_TRUE(first->WaitForEnd(kPatience).has_value()) << "the replaced manager did not leave";
  EXPECT_TRUE(EventuallyTrue([&] { return ParentOf(window) != Root() && IsAbove(window); }))
      << "the window is not above under the new manager";
  EXPECT_EQ(ListedTitle(window), "Stays on top after a replacement");
}

// The environment a user's session may hand the program. It either runs (shows its window and
// ends with status 0 when closed) or ends at once with one line saying why; it never crashes.
struct EnvironmentCase {
  const char* name;
  std::vector<std::string> changes;  // "NAME=value" sets, "NAME" removes
  bool runs;
};

void PrintTo(const EnvironmentCase& tested, std::ostream* out) { *out << tested.name; }

// Folders and files the cases point at, made once for the suite.
class Surroundings {
 public:
  static Surroundings& Get() {
    static Surroundings surroundings;
    return surroundings;
  }
  const std::string& readOnlyHome() const { return read_only_home_.path(); }
  std::string fileAsHome() const { return files_.path() + "/home-is-a-file"; }
  const std::string& runtime() const { return runtime_.path(); }
  // A folder holding the Turkish locale, built from the system's locale sources on first use
  // (for LOCPATH), so that no system locale is added; empty when it could not be built.
  const std::string& turkishLocales() {
    if (!turkish_tried_) {
      turkish_tried_ = true;
      const std::string locale = locales_.path() + "/tr_TR.UTF-8";
      ChildProcess localedef("/usr/bin/localedef", {"-i", "tr_TR", "-f", "UTF-8", locale},
                             EnvironmentWith({}));
      localedef.WaitForEnd(kPatience);
      if (::access((locale + "/LC_CTYPE").c_str(), R_OK) == 0) {
        turkish_ = locales_.path();
      }
    }
    return turkish_;
  }

 private:
  Surroundings() : read_only_home_(0500) { std::ofstream(fileAsHome()) << "not a folder\n"; }

  OwnFolder read_only_home_;
  OwnFolder files_;
  OwnFolder runtime_;
  OwnFolder locales_;
  std::string turkish_;
  bool turkish_tried_ = false;
};

std::vector<std::string> ResolvedChanges(const EnvironmentCase& tested) {
  Surroundings& around = Surroundings::Get();
  std::vector<std::string> changes{"XDG_RUNTIME_DIR=" + around.runtime(), "WAYLAND_DISPLAY",
                                   "QT_QPA_PLATFORM", kNoSystemBus};
  for (std::string change : tested.changes) {
    for (const auto& [mark, value] : {std::pair<std::string, std::function<std::string()>>{
                                          "@READ_ONLY@", [&] { return around.readOnlyHome(); }},
                                      {"@FILE@", [&] { return around.fileAsHome(); }},
                                      {"@TURKISH@", [&] { return around.turkishLocales(); }}}) {
      const std::size_t at = change.find(mark);
      if (at != std::string::npos) {
        change.replace(at, mark.size(), value());
      }
    }
    changes.push_back(change);
  }
  return changes;
}

class BadEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(BadEnvironment, RunsOrEndsWithAClearWordNeverACrash) {
  if (std::string(GetParam().name) == "TurkishLocale") {
    ASSERT_FALSE(Surroundings::Get().turkishLocales().empty())
        << "the Turkish locale could not be built (localedef and the locales package)";
  }
  Display* session = XOpenDisplay(nullptr);
  ASSERT_NE(session, nullptr) << "run inside with-x-session";
  ChildProcess quorvel(QUORVEL_BINARY, {}, EnvironmentWith(ResolvedChanges(GetParam())));

  if (GetParam().runs) {
    std::vector<XWindowId> shown;
    EXPECT_TRUE(EventuallyTrue([&] {
      shown = ShownWindowsOf(session, quorvel.Pid());
      return !shown.empty() || quorvel.WaitForEnd(std::chrono::milliseconds(0)).has_value();
    }));
    ASSERT_FALSE(shown.empty()) << "the window did not appear: " << quorvel.ErrorOutput();
    AskToClose(session, shown.front());
  }
  const std::optional<int> status = quorvel.WaitForEnd(kPatience);
  XCloseDisplay(session);

  ASSERT_TRUE(status.has_value()) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": "
                                  << quorvel.ErrorOutput();
  const std::string said = quorvel.ErrorOutput();
  if (GetParam().runs) {
    EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
  } else {
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(LineCount(said), 1u) << said;
    EXPECT_EQ(said.rfind("quorvel: cannot open the X display", 0), 0u) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, BadEnvironment,
    testing::Values(EnvironmentCase{"HomeUnset", {"HOME"}, true},
                    EnvironmentCase{"HomeMissing", {"HOME=/nonexistent/quorvel-home"}, true},
                    EnvironmentCase{"HomeReadOnly", {"HOME=@READ_ONLY@"}, true},
                    EnvironmentCase{"HomeIsAFile", {"HOME=@FILE@"}, true},
                    EnvironmentCase{"LangC", {"LANG=C", "LC_ALL=C", "LANGUAGE"}, true},
                    EnvironmentCase{"TurkishLocale",
                                    {"LOCPATH=@TURKISH@", "LANG=tr_TR.UTF-8", "LC_ALL=tr_TR.UTF-8"},
                                    true},
                    EnvironmentCase{"LocaleNotInstalled", {"LANG=xx_YY.UTF-8", "LC_ALL"}, true},
                    EnvironmentCase{"DisplayEmpty", {"DISPLAY="}, false},
                    EnvironmentCase{"DisplayNonsense", {"DISPLAY=::not a display::"}, false}),
    [](const testing::TestParamInfo<EnvironmentCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace faults_test
