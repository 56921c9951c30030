// The program itself, its core with the Linux operating-system operations and the Qt runtime,
// driven as a user would drive it, on windows and processes the tests start themselves.
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "task_actions/display_text.h"
#include "tests/linux/forms/child_process.h"
#include "tests/linux/forms/gui_driver.h"

namespace forms_test {
namespace {

using forms::ControlId;
using testing::Contains;
using testing::Not;

const forms::ListBox kList{ControlId{form_rows::lstTASK}};
const forms::Label kStatus{ControlId{form_rows::lblMSG}};

// Writes down when a widget is shown ("S") and hidden ("H"): a handler that shows the status
// label while it works has ended once the label was shown and hidden again.
class VisibilityLog final : public QObject {
 public:
  explicit VisibilityLog(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }
  const std::string& Log() const { return log_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      log_ += 'S';
    } else if (event->type() == QEvent::Hide) {
      log_ += 'H';
    }
    return false;
  }

 private:
  std::string log_;
};

bool Listed(GuiDriver& gui, std::int32_t key) {
  return gui.OnGui([key] { return RowWithKey("lstTASK", key) >= 0; });
}

QString Caption(const char* control) {
  const QWidget& widget = Control(control);
  if (const auto* button = dynamic_cast<const QAbstractButton*>(&widget)) {
    return button->text();
  }
  return dynamic_cast<const QLabel&>(widget).text();
}

bool ActivateEnabled() { return forms::MenuItem(forms::MenuItemId{form_rows::mnuL_ACT}).Enabled(); }

// "Linux v" and the kernel's major, minor and patch level, as uname gives them.
std::string SystemVersionLabel() {
  utsname system{};
  if (uname(&system) != 0) {
    return "uname failed";
  }
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(system.release, "%u.%u.%u", &major, &minor, &patch);
  return "Linux v" + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(patch & 0xFFFFu);
}

TEST(Program, StartsWithTheWindowListLoadedAndTheFirstEntryShown) {
  const TestWindow other(UniqueTitle("listed"));
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    const QStringList entries = gui.OnGui([] { return EntryTexts("lstTASK"); });
    EXPECT_THAT(entries, Contains(QString::fromStdString(other.title)));
    EXPECT_THAT(entries, Contains(QString("Quorvel"))) << "the program lists its own window";
    EXPECT_EQ(
        gui.OnGui([&] { return RowWithKey("lstTASK", static_cast<std::int32_t>(other.window)); }),
        entries.indexOf(QString::fromStdString(other.title)))
        << "an entry's key is its window's handle";
    gui.OnGui([] {
      ASSERT_EQ(kList.ListIndex(), 0);
      EXPECT_EQ(forms::TextBox{ControlId{form_rows::txtHWND}}.Text(),
                std::to_string(kList.ItemData(0)));
      EXPECT_EQ(forms::TextBox{ControlId{form_rows::txtWIN}}.Text(),
                qRVL::IsolatedForDisplay(kList.Text()));
      EXPECT_EQ(forms::TextBox{ControlId{form_rows::txtWIN}}.ToolTipText(),
                qRVL::IsolatedForDisplay(kList.Text()));
      EXPECT_EQ(Control("txtHWND").toolTip().toStdString(), std::to_string(kList.ItemData(0)))
          << "the key can be read whole in its tooltip";
      EXPECT_EQ(Caption("lblWINVER").toStdString(), SystemVersionLabel());
      EXPECT_EQ(Control("btnCOM(1)").toolTip(), "Reboot Linux") << "it names the system";
      EXPECT_EQ(FocusedName(), "lstTASK");
      EXPECT_FALSE(kStatus.Visible());
    });
    EXPECT_THAT(gui.x().AtomNames(form, "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"))
        << "the window stays on top";
  });
}

TEST(Program, EnterSwitchesTheListingModeAndEscRefreshesTheList) {
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);

    const TestWindow lateWindow(UniqueTitle("refresh"));
    // A window that starts may take the focus; the keys of the scenario are the program's.
    ASSERT_TRUE(gui.ActivateForm(form));
    EXPECT_FALSE(Listed(gui, static_cast<std::int32_t>(lateWindow.window)));
    gui.x().PressKeys({"Escape"});
    EXPECT_TRUE(gui.WaitOnGui([&] {
      return RowWithKey("lstTASK", static_cast<std::int32_t>(lateWindow.window)) >= 0;
    })) << "Esc reloads the window list";

    gui.x().PressKeys({"Return"});
    EXPECT_TRUE(gui.WaitOnGui([] { return Caption("btnCOM(0)") == "Win &Mode"; }));
    gui.OnGui([] {
      EXPECT_EQ(Caption("lblTXT(0)"), "pID");
      EXPECT_FALSE(ActivateEnabled());
      EXPECT_GE(RowWithKey("lstTASK", getpid()), 0) << "EXE Mode lists this very process";
    });

    const TestWindow lateProcess(UniqueTitle("process"));
    ASSERT_TRUE(gui.ActivateForm(form));
    EXPECT_FALSE(Listed(gui, lateProcess.process.Pid()));
    gui.x().PressKeys({"Escape"});
    EXPECT_TRUE(gui.WaitOnGui([&] {
      return RowWithKey("lstTASK", lateProcess.process.Pid()) >= 0;
    })) << "Esc reloads the process list";
    EXPECT_EQ(gui.OnGui([] { return Caption("btnCOM(0)"); }), "Win &Mode") << "Esc keeps the mode";

    gui.x().PressKeys({"Return"});
    // The window list loads while the window goes on answering events.
    EXPECT_TRUE(gui.WaitOnGui([] { return EntryTexts("lstTASK").contains("Quorvel"); }));
    gui.OnGui([] {
      EXPECT_EQ(Caption("btnCOM(0)"), "Exe &Mode");
      EXPECT_EQ(Caption("lblTXT(0)"), "hWnd");
      EXPECT_TRUE(ActivateEnabled());
    });
  });
}

enum class Refusal { EscapeKey, CancelButton, CloseBox };

TEST(Program, RebootConfirmationAnsweredWithoutOkChangesNothing) {
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    for (const Refusal refusal : {Refusal::EscapeKey, Refusal::CancelButton, Refusal::CloseBox}) {
      SCOPED_TRACE(static_cast<int>(refusal));
      gui.x().PressKeys({"Alt_L", "o"});
      ASSERT_TRUE(gui.WaitForActiveMessageBox());
      struct Seen {
        QString title, text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        XWindowId window;
        QPoint cancel;
      };
      const Seen box = gui.OnGui([] {
        auto* shown = ActiveMessageBox();
        return Seen{shown->windowTitle(),
                    shown->text(),
                    shown->icon(),
                    shown->standardButtons(),
                    shown->standardButton(shown->defaultButton()),
                    shown->winId(),
                    CentreOf(*shown->button(QMessageBox::Cancel))};
      });
      // Never answered with OK: only a box that is the reboot confirmation is answered at all.
      ASSERT_EQ(box.title, "Quorvel") << "the box said: " << box.text.toStdString();
      ASSERT_EQ(box.text, "Are you sure to Reboot Linux?")
          << "in a box titled " << box.title.toStdString();
      EXPECT_EQ(box.icon, QMessageBox::Question);
      EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
      const std::vector<XWindowId> stacked = gui.x().StackedClients();
      EXPECT_GT(std::find(stacked.begin(), stacked.end(), box.window) - stacked.begin(),
                std::find(stacked.begin(), stacked.end(), form) - stacked.begin())
          << "the box stays above the window that stays on top";
      switch (refusal) {
        case Refusal::EscapeKey:
          gui.x().PressKeys({"Escape"});
          break;
        case Refusal::CancelButton:
          gui.x().Click(box.cancel.x(), box.cancel.y());
          break;
        case Refusal::CloseBox:
          gui.x().RequestClose(box.window);
          break;
      }
      ASSERT_EQ(gui.WaitForActiveForm(), form) << "the box closed and the program goes on";
      EXPECT_EQ(gui.OnGui([] { return Caption("btnCOM(0)"); }), "Exe &Mode");
    }
  });
}

enum class Confirmation { Ok, Cancel };

// The prompt's second line: the test window's own executable and process ID.
std::string ProgramLine(const TestWindow& window) {
  return "Program: " +
         qRVL::IsolatedForDisplay(std::filesystem::canonical(QUORVEL_FORMS_TEST_WINDOW).string()) +
         " (PID " + std::to_string(window.process.Pid()) + ")";
}

TEST(Program, TerminateInWindowModeEndsTheWindowsOwnerOnlyAfterOk) {
  for (const Confirmation answer : {Confirmation::Ok, Confirmation::Cancel}) {
    SCOPED_TRACE(answer == Confirmation::Ok ? "OK" : "Cancel");
    TestWindow victim(UniqueTitle("terminated"));
    const auto key = static_cast<std::int32_t>(victim.window);
    RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
      const XWindowId form = gui.WaitForStartedForm();
      ASSERT_NE(form, 0u);
      const int row = gui.OnGui([key] { return RowWithKey("lstTASK", key); });
      ASSERT_GE(row, 0);
      gui.DoubleClickOnEntry("lstTASK", row);
      ASSERT_TRUE(gui.WaitForActiveMessageBox());
      const auto [title, text] = gui.OnGui([] {
        auto* shown = ActiveMessageBox();
        return std::pair(shown->windowTitle().toStdString(), shown->text().toStdString());
      });
      // Only the confirmation for this very window is ever answered with OK.
      ASSERT_EQ(title, "Terminating process") << "the box said: " << text;
      ASSERT_EQ(text, "Are you sure to terminate: " + qRVL::IsolatedForDisplay(victim.title) +
                          "   hWnd:" + std::to_string(key) + "\n" + ProgramLine(victim))
          << "in a box titled " << title;
      EXPECT_EQ(gui.OnGui([] { return kStatus.Visible() ? kStatus.Caption() : ""; }),
                "Initializing Kill...");

      if (answer == Confirmation::Ok) {
        gui.x().PressKeys({"Return"});
        const std::optional<int> status = victim.process.WaitForEnd(kPatience);
        ASSERT_TRUE(status) << "the window's owner was not ended";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        EXPECT_TRUE(gui.WaitOnGui([] { return !kStatus.Visible() && kStatus.Caption().empty(); }))
            << "the status label is hidden at the end";
        // The X server destroys a killed client's windows once it sees the connection close,
        // which may come after the reload right behind the kill: once it has, a refresh (Esc)
        // no longer lists the window.
        ASSERT_TRUE(GuiDriver::WaitFor([&] { return !gui.x().Exists(victim.window); }))
            << "the X server kept the killed client's window";
        ASSERT_TRUE(gui.ActivateForm(form)) << "the keys are the program's";
        gui.x().PressKeys({"Escape"});
        EXPECT_TRUE(gui.WaitOnGui([key] { return RowWithKey("lstTASK", key) < 0; }))
            << "the reloaded list no longer has the window";
      } else {
        gui.x().PressKeys({"Escape"});
        ASSERT_TRUE(gui.WaitOnGui([] {
          return QApplication::activeModalWidget() == nullptr && !kStatus.Visible() &&
                 kStatus.Caption().empty();
        }));
        EXPECT_FALSE(victim.process.Status()) << "Cancel ends nothing";
        EXPECT_TRUE(Listed(gui, key));
      }
    });
  }
}

// The title changes between the load, the prompt and OK: what is ended is the program the prompt
// named, not a title.
TEST(Program, TerminateEndsAWindowWhoseTitleChangesEveryMillisecond) {
  TestWindow victim(UniqueTitle("progress"), TestWindow::OnTerm::End, TestWindow::Shown::Yes,
                    TestWindow::Title::ChangingEveryMillisecond);
  const auto key = static_cast<std::int32_t>(victim.window);
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    const int row = gui.OnGui([key] { return RowWithKey("lstTASK", key); });
    ASSERT_GE(row, 0);
    gui.DoubleClickOnEntry("lstTASK", row);
    ASSERT_TRUE(gui.WaitForActiveMessageBox());
    const auto [title, text] = gui.OnGui([] {
      auto* shown = ActiveMessageBox();
      return std::pair(shown->windowTitle().toStdString(), shown->text().toStdString());
    });
    ASSERT_EQ(title, "Terminating process") << "the box said: " << text;
    ASSERT_THAT(text, testing::StartsWith("Are you sure to terminate: \u2068" + victim.title));
    ASSERT_THAT(text,
                testing::EndsWith("   hWnd:" + std::to_string(key) + "\n" + ProgramLine(victim)));
    gui.x().PressKeys({"Return"});
    const std::optional<int> status = victim.process.WaitForEnd(kPatience);
    ASSERT_TRUE(status) << "the window's owner was not ended";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(gui.WaitOnGui([] { return !kStatus.Visible() && kStatus.Caption().empty(); }));
  });
}

TEST(Program, CleanKillInExeModeAsksTheProcessToEnd) {
  for (const TestWindow::OnTerm onTerm : {TestWindow::OnTerm::End, TestWindow::OnTerm::Survive}) {
    const bool ends = onTerm == TestWindow::OnTerm::End;
    SCOPED_TRACE(ends ? "ends on SIGTERM" : "survives SIGTERM");
    TestWindow child(UniqueTitle("clean kill"), onTerm);
    const pid_t pid = child.process.Pid();
    RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
      ASSERT_NE(gui.WaitForStartedForm(), 0u);
      gui.x().PressKeys({"Return"});
      ASSERT_TRUE(gui.WaitOnGui([pid] {
        return Caption("btnCOM(0)") == "Win &Mode" && RowWithKey("lstTASK", pid) >= 0;
      }));
      // The entry is selected by the program rather than by a click: EXE Mode asks no
      // question, so nothing but the child's own entry may be the one acted on.
      VisibilityLog* status = gui.OnGui([pid] {
        kList.SetListIndex(RowWithKey("lstTASK", pid));
        return new VisibilityLog(Control("lblMSG"));
      });
      ASSERT_EQ(gui.OnGui([] { return kList.ItemData(kList.ListIndex()); }), pid);

      gui.ClickOn("btnWORK");
      ASSERT_TRUE(gui.WaitOnGui([] { return QApplication::activePopupWidget() != nullptr; }));
      ASSERT_EQ(gui.OnGui([] { return kList.ItemData(kList.ListIndex()); }), pid);
      gui.x().PressKeys({"t"});
      ASSERT_TRUE(gui.WaitOnGui([status] { return status->Log() == "SH"; }))
          << "the status label shows while the handler works and hides at its end";

      if (ends) {
        const std::optional<int> end = child.process.WaitForEnd(kPatience);
        ASSERT_TRUE(end);
        EXPECT_TRUE(WIFSIGNALED(*end) && WTERMSIG(*end) == SIGTERM);
      } else {
        EXPECT_EQ(child.process.ReadLine(kPatience), "TERM") << "the request arrived";
        EXPECT_FALSE(child.process.Status()) << "and the process went on";
        EXPECT_TRUE(Listed(gui, pid)) << "so the reloaded list still has it";
      }
    });
  }
}

TEST(Program, ActivateFromThePopupMenuActivatesTheSelectedWindow) {
  const TestWindow target(UniqueTitle("activated"));
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    const int row =
        gui.OnGui([&] { return RowWithKey("lstTASK", static_cast<std::int32_t>(target.window)); });
    ASSERT_GE(row, 0);
    gui.ClickOnEntry("lstTASK", row);
    ASSERT_TRUE(gui.WaitOnGui([&] {
      return forms::TextBox{ControlId{form_rows::txtWIN}}.Text() ==
             qRVL::IsolatedForDisplay(target.title);
    }));
    ASSERT_NE(gui.x().ActiveWindow(), target.window);

    gui.ClickOn("btnWORK");
    ASSERT_TRUE(gui.WaitOnGui([] { return QApplication::activePopupWidget() != nullptr; }));
    gui.x().PressKeys({"a"});
    EXPECT_TRUE(GuiDriver::WaitFor([&] { return gui.x().ActiveWindow() == target.window; }));
  });
}

// Whether the screen, as the X server shows it, has the colour somewhere in the widget's area.
// The root window's image is read, as screenshot tools that use GetImage read it; xwd -root
// instead shows a popup that lies wholly inside the form as a black box, whatever it shows.
bool ScreenShowsColourOver(const QWidget& widget, const QColor& colour) {
  const QRect area = widget.geometry();
  const QImage shot = widget.screen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.pixelColor(x, y).rgb() == colour.rgb()) {
        return true;
      }
    }
  }
  return false;
}

// The keyboard's two ways to the menu, each as a keyboard sends it: the Menu key, which reaches
// the list twice (as a key and as a context-menu request), and Shift+F10. Either opens the menu
// once, at the selected entry, drawn on the screen with its first item chosen, and one Esc
// closes it and ends the handler that opened it.
TEST(Program, TheMenuKeysOpenThePopupMenuOnceAndItShowsOnTheScreen) {
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.ClickOnEntry("lstTASK", 0);
    ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "lstTASK"; }));
    // Read and written on the GUI thread only.
    auto shown = std::make_shared<int>(0);
    gui.OnGui([shown] {
      QObject::connect(&Control<QMenu>("mnuLIST"), &QMenu::aboutToShow, [shown] { ++*shown; });
    });

    const std::vector<std::vector<std::string>> menuKeys = {{"Menu"}, {"Shift_L", "F10"}};
    for (const std::vector<std::string>& keys : menuKeys) {
      SCOPED_TRACE("keys: " + keys.front() + (keys.size() > 1 ? "+" + keys.back() : ""));
      ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "lstTASK"; }));
      gui.OnGui([shown] { *shown = 0; });

      gui.x().PressKeys(keys);
      ASSERT_TRUE(gui.WaitOnGui([] {
        const auto& menu = Control<QMenu>("mnuLIST");
        return QApplication::activePopupWidget() == &menu && menu.activeAction() != nullptr;
      }));
      EXPECT_TRUE(gui.WaitOnGui([] {
        const auto& menu = Control<QMenu>("mnuLIST");
        return ScreenShowsColourOver(menu, menu.palette().color(QPalette::Highlight)) &&
               ScreenShowsColourOver(menu, menu.palette().color(QPalette::HighlightedText));
      })) << "the menu's chosen item is drawn on the screen";
      EXPECT_TRUE(gui.OnGui([] {
        const auto& list = Control<QListWidget>("lstTASK");
        const QRect entry = list.visualItemRect(list.item(0));
        return list.viewport()->mapToGlobal(entry.bottomLeft()).y() + 1 ==
               Control<QMenu>("mnuLIST").geometry().top();
      })) << "the menu opened below the selected entry";
      EXPECT_EQ(gui.OnGui([shown] { return *shown; }), 1);

      gui.x().PressKeys({"Escape"});
      EXPECT_TRUE(gui.WaitOnGui([] {
        return QApplication::activePopupWidget() == nullptr &&
               !Control<QMenu>("mnuLIST").isVisible();
      }));
      EXPECT_EQ(gui.OnGui([shown] { return *shown; }), 1);
    }
  });
}

// The program's form, with one thing more: as Refresh starts, the window is closed from its
// title bar, so that the close comes in the first yield of the walk. Should the Refresh ever
// return, it says so and ends the process with a status of its own.
class ClosedDuringRefresh final : public forms::EventSink {
 public:
  void Raise(forms::Event event, forms::EventSource source) override {
    const bool refresh = event == forms::Event::Click &&
                         source.kind == forms::EventSource::Kind::Control &&
                         source.row == form_rows::btnCOM_3;
    if (refresh) {
      QCoreApplication::postEvent(FormWidget().windowHandle(), new QCloseEvent);
    }
    form_.Raise(event, source);
    if (refresh) {
      std::fprintf(stderr, "the Refresh ran on after the window was closed\n");
      std::_Exit(9);
    }
  }

 private:
  frmQRVL form_;
};

void CloseTheProgramDuringARefresh() {
  ClosedDuringRefresh form;
  RunWithScenario([&form] { return forms::Run(FormDescription(), form); },
                  [](GuiDriver& gui) {
                    const XWindowId window = gui.WaitForStartedForm();
                    if (window == 0) {
                      std::fprintf(stderr, "the program did not start\n");
                      std::_Exit(3);
                    }
                    gui.x().PressKeys({"Escape"});
                    // The process ends meanwhile.
                    GuiDriver::WaitFor([&] { return !gui.x().IsShown(window); });
                  });
  std::fprintf(stderr, "the program ran on to its end\n");
  std::_Exit(5);
}

TEST(ProgramDeathTest, ClosingTheWindowDuringTheWalkOfARefreshEndsTheProgramAtOnce) {
  EXPECT_EXIT(CloseTheProgramDuringARefresh(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

}  // namespace
}  // namespace forms_test
