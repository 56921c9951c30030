// The program itself in a Wayland session: its own window on XWayland, and in its window list
// a native Wayland window that the test starts, which Activate activates and Terminate ends
// after the confirmation. The program is driven from its GUI thread (the session has no input
// devices): the picture and the list are clicked, a menu key and the message box's OK are given
// to the widgets.
// QUORVEL_EXPECT_OWNERS=unknown: the session gives no owners, so Terminate must end nothing.
// QUORVEL_STOP_SHELL=1 (GNOME only): the tests that stop the session's GNOME Shell for a while
// run; each needs a session of its own, as the program's choice of window source is made once.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointF>
#include <QPushButton>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "tests/linux/forms/gui_driver.h"
#include "tests/linux/os/child_process.h"
#include "tests/linux/wayland/handed_on_window.h"

namespace {

using forms_test::GuiDriver;

const forms::ListBox kList{forms::ControlId{form_rows::lstTASK}};
const forms::Label kStatus{forms::ControlId{form_rows::lblMSG}};

// A native Wayland window of the helper program; see the compositor tests.
class NativeWindow {
 public:
  explicit NativeWindow(const std::string& label)
      : title_("quorvel program " + label + " " + std::to_string(::getpid())),
        child_("/usr/bin/env", {"QT_QPA_PLATFORM=wayland", QUORVEL_WAYLAND_TEST_WINDOW, title_}) {}

  const std::string& title() const { return title_; }
  quorvel_test::ChildProcess& child() { return child_; }

  bool Shown() {
    while (const std::optional<std::string> line = child_.ReadLine()) {
      if (*line == "shown") {
        return true;
      }
    }
    return false;
  }

  bool Active() {
    ::kill(child_.pid(), SIGUSR1);
    while (const std::optional<std::string> line = child_.ReadLine()) {
      if (line->starts_with("state ")) {
        return *line == "state active";
      }
    }
    return false;
  }

 private:
  std::string title_;
  quorvel_test::ChildProcess child_;
};

// Whether the compositor lists a window with this title, as the program will see it. A
// window is shown to its program before the compositor has mapped it.
bool CompositorLists(const std::string& title) {
  for (os::HWND window = os::GetWindow(0, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    std::string text(static_cast<std::size_t>(std::max(os::GetWindowTextLengthA(window), 0)) + 1,
                     '\0');
    text.resize(static_cast<std::size_t>(
        std::max(os::GetWindowTextA(window, text.data(), static_cast<int>(text.size())), 0)));
    if (text == title) {
      return true;
    }
  }
  return false;
}

bool InGnomeSession() { return std::getenv("QUORVEL_GNOME_SESSION") != nullptr; }

struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// Whether GNOME Shell's Activities overview shows, as the shell's own interface tells anyone
// on the session bus; nullopt where the shell does not say.
std::optional<bool> GnomeOverviewShowing() {
  const std::unique_ptr<FILE, PipeCloser> answer(
      ::popen("gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method "
              "org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>&1",
              "r"));
  if (!answer) {
    return std::nullopt;
  }
  std::string text;
  char chunk[256];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, answer.get())) {
    text.append(chunk, got);
  }
  if (text.find("<true>") != std::string::npos) {
    return true;
  }
  if (text.find("<false>") != std::string::npos) {
    return false;
  }
  return std::nullopt;
}

bool OwnersUnknownHere() {
  const char* expected = std::getenv("QUORVEL_EXPECT_OWNERS");
  return expected != nullptr && std::string(expected) == "unknown";
}

// The row of the entry with this text, or -1.
int RowTitled(const std::string& title) {
  return static_cast<int>(forms_test::EntryTexts("lstTASK").indexOf(QString::fromStdString(title)));
}

// Counts the menus shown. A menu that closes again at once, as one does when the program's
// window loses the focus while it opens, may be gone before anyone looks for it: its showing is
// what says the click was taken.
class MenuShowCounter : public QObject {
 public:
  using QObject::QObject;
  int shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched) != nullptr) {
      ++shown_;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int shown_ = 0;
};

MenuShowCounter& MenusShown() {
  static auto* counter = [] {
    auto* made = new MenuShowCounter(qApp);
    qApp->installEventFilter(made);
    return made;
  }();
  return *counter;
}

// Opens the popup menu with a left click on the picture, given to the widget; the menu then
// runs its own loop inside the click's handling. True once the menu has shown, even where it
// has closed again since.
bool OpenMenu(GuiDriver& gui) {
  const int before = gui.OnGui([] { return MenusShown().shown(); });
  gui.OnGui([] {
    QWidget& picture = forms_test::Control("btnWORK");
    const QPointF inside = QRectF(picture.rect()).center();
    const QPointF global = picture.mapToGlobal(inside);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QApplication::postEvent(
          &picture, new QMouseEvent(type, inside, global, Qt::LeftButton, held, Qt::NoModifier));
    }
  });
  return gui.WaitOnGui([before] { return MenusShown().shown() > before; });
}

// Selects the window's entry, opens the popup menu and picks the item by its access key. The
// compositor moves the focus away from the program's window some time after it has activated
// another window, and a menu open at that moment closes, as any does when its window loses the
// focus; where it closed before the key reached it, the menu is opened again, as a user opens
// a menu again that went away under the pointer.
bool PickFromMenu(GuiDriver& gui, const std::string& title, int key, const char* text) {
  const bool selected = gui.OnGui([&] {
    const int row = RowTitled(title);
    if (row >= 0) {
      kList.SetListIndex(row);
    }
    return row >= 0;
  });
  if (!selected) {
    return false;
  }
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!OpenMenu(gui)) {
      return false;
    }
    const bool given = gui.OnGui([key, text] {
      QWidget* menu = QApplication::activePopupWidget();
      if (menu != nullptr) {
        QApplication::postEvent(menu, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
      }
      return menu != nullptr;
    });
    if (given) {
      return gui.WaitOnGui([] { return QApplication::activePopupWidget() == nullptr; });
    }
  }
  return false;
}

// Answers the open message box with OK; false where it and the status line do not go.
bool AnswerOk(GuiDriver& gui) {
  gui.OnGuiLater([] { forms_test::ActiveMessageBox()->button(QMessageBox::Ok)->click(); });
  return gui.WaitOnGui(
      [] { return QApplication::activeModalWidget() == nullptr && !kStatus.Visible(); });
}

// Double-clicks the window's entry, which asks to terminate its program. The clicks are given
// to the list's viewport at the entry, as the press, release, double-click and release that a
// double-click makes.
bool DoubleClickEntry(GuiDriver& gui, const std::string& title) {
  return gui.OnGui([&] {
    const int row = RowTitled(title);
    if (row < 0) {
      return false;
    }
    auto& list = forms_test::Control<QListWidget>("lstTASK");
    QWidget* viewport = list.viewport();
    const QPointF inside = QRectF(list.visualItemRect(list.item(row))).center();
    const QPointF global = viewport->mapToGlobal(inside);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QApplication::postEvent(
          viewport, new QMouseEvent(type, inside, global, Qt::LeftButton, held, Qt::NoModifier));
    }
    return true;
  });
}

TEST(ProgramInWaylandSession, ListsActivatesAndTerminatesANativeWindow) {
  if (InGnomeSession()) {
    // GNOME starts its sessions in the Activities overview: the windows and the program come up
    // under it, as those of a user's programs started at login do.
    ASSERT_TRUE(GuiDriver::WaitFor([] { return GnomeOverviewShowing() == true; }))
        << "the session did not open the overview, or the shell does not say";
  }
  NativeWindow target("target");
  NativeWindow bystander("bystander");
  ASSERT_TRUE(target.Shown());
  ASSERT_TRUE(bystander.Shown());
  ASSERT_TRUE(GuiDriver::WaitFor(
      [&] { return CompositorLists(target.title()) && CompositorLists(bystander.title()); }));
  forms_test::RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForShownForm(), 0u) << "the program's window is shown on XWayland";
    ASSERT_TRUE(gui.WaitOnGui([&] { return RowTitled(target.title()) >= 0; }))
        << "the native window is listed; the list: "
        << gui.OnGui([] { return forms_test::EntryTexts("lstTASK").join(" | ").toStdString(); });

    // Activate: first the bystander, then the target, each one the compositor carries out.
    ASSERT_TRUE(PickFromMenu(gui, bystander.title(), Qt::Key_A, "a"));
    ASSERT_TRUE(GuiDriver::WaitFor([&] { return bystander.Active(); }));
    if (InGnomeSession()) {
      // The session starts in the Activities overview. The window stays active once the
      // overview has closed and the shell has given out the focus it held back under it.
      ASSERT_TRUE(GuiDriver::WaitFor([] { return GnomeOverviewShowing() == false; }))
          << "the overview still shows, or the shell does not say";
      EXPECT_TRUE(bystander.Active()) << "the bystander lost the focus as the overview closed";
    }
    ASSERT_TRUE(PickFromMenu(gui, target.title(), Qt::Key_A, "a"));
    EXPECT_TRUE(GuiDriver::WaitFor([&] { return target.Active(); }));

    // Terminate, confirmed with OK. It is asked by a double-click on the entry, not from the
    // menu: the compositor moves the focus away from the program's window some time after it
    // has activated another window, and a menu open at that moment closes, as any does when
    // its window loses the focus. A user clicks the program's window, focusing it, first.
    ASSERT_TRUE(DoubleClickEntry(gui, target.title()));
    ASSERT_TRUE(gui.WaitOnGui([] { return forms_test::ActiveMessageBox() != nullptr; }));
    const std::string question =
        gui.OnGui([] { return forms_test::ActiveMessageBox()->text().toStdString(); });
    if (OwnersUnknownHere()) {
      // No owner to pin: no prompt, but one box that says why nothing is ended.
      EXPECT_EQ(question.substr(0, question.find('\n')),
                "Nothing was ended: the program that owns the window cannot be told for certain.");
    } else {
      // The other program's title stands inside an isolate.
      ASSERT_TRUE(question.starts_with("Are you sure to terminate: \u2068" + target.title()))
          << "the box said: " << question;
    }
    ASSERT_TRUE(AnswerOk(gui));
    if (OwnersUnknownHere()) {
      // Nothing was ended, and the program goes on with its list.
      EXPECT_TRUE(target.child().StillRunning());
      EXPECT_TRUE(gui.WaitOnGui([&] { return RowTitled(target.title()) >= 0; }));
    } else {
      const int status = target.child().Wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_TRUE(bystander.child().StillRunning());
  });
}

// The compositor names the launcher that opened the window's connection and handed it on. The
// launcher runs on, standing for whichever program has the ID by now: Terminate ends neither it
// nor the window's program, and a box says why.
TEST(ProgramInWaylandSession, TerminateEndsNothingWhenTheNamedOwnerHandedItsConnectionOn) {
  quorvel_test::HandedOnWindow handed_on("quorvel program handed on " + std::to_string(::getpid()));
  ASSERT_TRUE(handed_on.Shown());
  ASSERT_TRUE(GuiDriver::WaitFor([&] { return CompositorLists(handed_on.title()); }));
  forms_test::RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForShownForm(), 0u);
    ASSERT_TRUE(gui.WaitOnGui([&] { return RowTitled(handed_on.title()) >= 0; }));
    ASSERT_TRUE(DoubleClickEntry(gui, handed_on.title()));
    ASSERT_TRUE(gui.WaitOnGui([] { return forms_test::ActiveMessageBox() != nullptr; }));
    const std::string said =
        gui.OnGui([] { return forms_test::ActiveMessageBox()->text().toStdString(); });
    EXPECT_EQ(said,
              "Nothing was ended: the program that owns the window cannot be told for certain.\n"
              "The list is loaded again.");
    ASSERT_TRUE(AnswerOk(gui));
    EXPECT_TRUE(handed_on.LauncherStillRunning());
    EXPECT_TRUE(handed_on.WindowStillRunning());
    EXPECT_TRUE(gui.WaitOnGui([&] { return RowTitled(handed_on.title()) >= 0; }));
  });
}

// ---- GNOME Shell stopped while the program asks it for its windows. ----

bool StopShellTestsRun() { return std::getenv("QUORVEL_STOP_SHELL") != nullptr; }

// The parent of a process, from its stat line; 0 where it cannot be read.
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) {
    return 0;
  }
  std::istringstream fields(line.substr(after_name + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The session's GNOME Shell, stopped for as long as this lives. It is this test's own: the
// session script that started this test started it, and is the parent of both.
class StoppedShell {
 public:
  StoppedShell() {
    const char* named = std::getenv("QUORVEL_SHELL_PID");
    const pid_t pid = named != nullptr ? static_cast<pid_t>(std::atoi(named)) : 0;
    if (pid > 0 && ParentOf(pid) == ::getppid() && ::kill(pid, SIGSTOP) == 0) {
      pid_ = pid;
    }
  }
  StoppedShell(const StoppedShell&) = delete;
  StoppedShell& operator=(const StoppedShell&) = delete;
  ~StoppedShell() { Resume(); }

  bool Stopped() const { return pid_ > 0; }
  void Resume() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

// Whether the window's thread takes an event within a second, again and again for a while: the
// window answers its user while the program waits for the shell. Far above what a user
// notices, far below the shell's silence.
bool WindowKeepsAnswering(GuiDriver& gui) {
  constexpr std::chrono::milliseconds kAnswerPatience{3000};
  constexpr int kPings = 10;
  for (int ping = 0; ping < kPings; ++ping) {
    std::future<bool> answer = gui.OnGuiLater([] { return true; });
    if (answer.wait_for(kAnswerPatience) != std::future_status::ready) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// Clicks Refresh without waiting for its handler, which loads the list.
void ClickRefreshLater(GuiDriver& gui) {
  gui.OnGuiLater([] { forms_test::Control<QPushButton>("btnCOM(3)").click(); });
}

std::string StatusText(GuiDriver& gui) {
  return gui.OnGui([] { return kStatus.Visible() ? kStatus.Caption() : std::string(); });
}

// The shell answers no call for longer than the program waits for one.
constexpr std::chrono::milliseconds kShellSilence{60000};

TEST(ShellStoppedTest, DuringAReloadTheWindowAnswersAndSaysSo) {
  if (!StopShellTestsRun()) {
    GTEST_SKIP() << "runs in a GNOME session of its own (QUORVEL_STOP_SHELL)";
  }
  NativeWindow target("listed again");
  ASSERT_TRUE(target.Shown());
  ASSERT_TRUE(GuiDriver::WaitFor([&] { return CompositorLists(target.title()); }));
  forms_test::RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForShownForm(), 0u);
    ASSERT_TRUE(gui.WaitOnGui([&] { return RowTitled(target.title()) >= 0; }));
    StoppedShell shell;
    ASSERT_TRUE(shell.Stopped()) << "the session's shell could not be stopped";
    ClickRefreshLater(gui);
    ASSERT_TRUE(WindowKeepsAnswering(gui)) << "the window stopped answering during the reload";
    std::string said;
    EXPECT_TRUE(
        GuiDriver::WaitFor([&] { return !(said = StatusText(gui)).empty(); }, kShellSilence))
        << "the status line said nothing";
    EXPECT_EQ(said, "GNOME Shell did not answer: no windows listed");
    shell.Resume();
    ClickRefreshLater(gui);
    EXPECT_TRUE(gui.WaitOnGui([&] { return RowTitled(target.title()) >= 0; }))
        << "the list did not come back once the shell answered";
    EXPECT_TRUE(gui.WaitOnGui([] { return !kStatus.Visible(); })) << "the notice stayed";
  });
}

TEST(ShellStoppedTest, AtStartTheWindowShowsAnswersAndSaysSo) {
  if (!StopShellTestsRun()) {
    GTEST_SKIP() << "runs in a GNOME session of its own (QUORVEL_STOP_SHELL)";
  }
  NativeWindow target("listed once the shell answers");
  ASSERT_TRUE(target.Shown());
  StoppedShell shell;
  ASSERT_TRUE(shell.Stopped()) << "the session's shell could not be stopped";
  forms_test::RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    // Whatever fails, the shell goes on before the program is closed.
    const std::unique_ptr<StoppedShell, void (*)(StoppedShell*)> resumed(
        &shell, [](StoppedShell* stopped) { stopped->Resume(); });
    ASSERT_TRUE(WindowKeepsAnswering(gui)) << "the window stopped answering during the start";
    // The window manager is the stopped shell, so the window is shown as far as the program
    // goes: it asked for it.
    EXPECT_TRUE(gui.WaitOnGui(
        [] { return forms::form::hWnd() != 0 && forms_test::FormWidget().isVisible(); },
        std::chrono::milliseconds(5000)))
        << "the window was not shown while the program waited for the shell";
    std::string said;
    EXPECT_TRUE(
        GuiDriver::WaitFor([&] { return !(said = StatusText(gui)).empty(); }, kShellSilence))
        << "the status line said nothing";
    // The shell is also the compositor: the first to be asked is the one that says nothing.
    EXPECT_TRUE(said == "The compositor did not answer: X11 windows only" ||
                said == "GNOME Shell did not answer: X11 windows only")
        << "the status line said: " << said;
    shell.Resume();
    ASSERT_NE(gui.WaitForShownForm(), 0u);
    ClickRefreshLater(gui);
    EXPECT_TRUE(gui.WaitOnGui([&] { return RowTitled(target.title()) >= 0; }))
        << "the shell's windows were not listed once it answered";
    EXPECT_TRUE(gui.WaitOnGui([] { return !kStatus.Visible(); })) << "the notice stayed";
  });
}

}  // namespace
