// The Qt forms runtime with the program's own form description and a form that only writes
// down the events it gets: the window, its controls, keyboard and mouse, menus and dialogs.
#include <QAction>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "quorvel_version.h"
#include "tests/linux/forms/child_process.h"
#include "tests/linux/forms/gui_driver.h"
#include "tests/linux/forms/recording_sink.h"
#include "tests/scripted/lower_case.h"

namespace forms_test {
namespace {

using forms::ControlId;
using forms::ControlKind;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

constexpr double kTestDpi = 96.0;
constexpr int kClientWidth = 352;
constexpr int kClientHeight = 245;

const forms::ListBox kList{ControlId{form_rows::lstTASK}};

QString NameOf(const forms::ControlSpec& control) {
  return control.arrayIndex < 0
             ? QString::fromUtf8(control.name.data(), static_cast<qsizetype>(control.name.size()))
             : QStringLiteral("%1(%2)")
                   .arg(QString::fromUtf8(control.name.data(),
                                          static_cast<qsizetype>(control.name.size())))
                   .arg(control.arrayIndex);
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The frame of the window (title bar and border included) in the middle of the screen.
bool FrameIsCentred(const XSession& x, XWindowId window) {
  const std::optional<FrameExtents> frame = x.Frame(window);
  if (!frame) {
    return false;
  }
  const ScreenRect client = x.ClientRect(window);
  const ScreenRect screen = x.Screen();
  const long left = client.x - frame->left;
  const long right = client.x + client.width + frame->right;
  const long top = client.y - frame->top;
  const long bottom = client.y + client.height + frame->bottom;
  return std::labs(left + right - screen.width) <= 1 &&
         std::labs(top + bottom - screen.height) <= 1;
}

// Where the window and its frame are, for a failure to say what it saw.
std::string Placement(const XSession& x, XWindowId window) {
  const ScreenRect client = x.ClientRect(window);
  const std::optional<FrameExtents> frame = x.Frame(window);
  std::string text = "the window is " + std::to_string(client.width) + "x" +
                     std::to_string(client.height) + " at " + std::to_string(client.x) + "," +
                     std::to_string(client.y) + ", ";
  if (!frame) {
    return text + "with no frame extents";
  }
  return text + "its frame extents (left, right, top, bottom) " + std::to_string(frame->left) +
         ", " + std::to_string(frame->right) + ", " + std::to_string(frame->top) + ", " +
         std::to_string(frame->bottom);
}

// The sizes of the images in _NET_WM_ICON: width, height, then width * height pixels each.
std::vector<std::pair<long, long>> IconSizes(const std::vector<long>& icon) {
  std::vector<std::pair<long, long>> sizes;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    sizes.emplace_back(icon[at], icon[at + 1]);
    at += 2 + static_cast<std::size_t>(icon[at] * icon[at + 1]);
  }
  return sizes;
}

void ExpectRuntimeError(const std::function<void()>& call, int number,
                        const std::string& description) {
  try {
    call();
    ADD_FAILURE() << "no runtime error " << number;
  } catch (const forms::RuntimeError& error) {
    EXPECT_EQ(error.Number(), number);
    EXPECT_EQ(std::string(error.what()), description);
  }
}

std::vector<std::string> LogAfterPendingEvents(GuiDriver& gui, RecordingSink& sink) {
  return gui.OnGui([&sink] {
    QCoreApplication::processEvents();
    return sink.log;
  });
}

TEST(FormsRuntime, WindowHasTheDescribedPropertiesAndIsCentred) {
  RecordingSink sink;
  const int status = RunDescribedForm(sink, [](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    ASSERT_EQ(gui.OnGui([] { return QGuiApplication::primaryScreen()->logicalDotsPerInch(); }),
              kTestDpi)
        << "the pixel sizes below hold at 96 dots per inch";
    const XSession& x = gui.x();

    const ScreenRect client = x.ClientRect(form);
    EXPECT_EQ(client.width, kClientWidth);
    EXPECT_EQ(client.height, kClientHeight);
    const SizeHints hints = x.NormalHints(form);
    EXPECT_TRUE(hints.hasMinimum && hints.hasMaximum)
        << "a fixed size is told to the window manager";
    EXPECT_EQ(hints.minWidth, kClientWidth);
    EXPECT_EQ(hints.maxWidth, kClientWidth);
    EXPECT_EQ(hints.minHeight, kClientHeight);
    EXPECT_EQ(hints.maxHeight, kClientHeight);
    EXPECT_EQ(x.Utf8Property(form, "_NET_WM_NAME"), "Quorvel");

    const std::vector<std::string> allowed = x.AtomNames(form, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_THAT(allowed, Contains("_NET_WM_ACTION_MINIMIZE"));
    EXPECT_THAT(allowed, Contains("_NET_WM_ACTION_CLOSE"));
    EXPECT_THAT(allowed, Not(Contains("_NET_WM_ACTION_MAXIMIZE_HORZ")));
    EXPECT_THAT(allowed, Not(Contains("_NET_WM_ACTION_MAXIMIZE_VERT")));
    EXPECT_THAT(allowed, Not(Contains("_NET_WM_ACTION_RESIZE")));

    EXPECT_TRUE(GuiDriver::WaitFor([&] { return FrameIsCentred(x, form); }))
        << "the whole window, frame included, is centred on the screen: " << Placement(x, form);
    const auto iconSizes = IconSizes(x.Cardinals(form, "_NET_WM_ICON"));
    EXPECT_THAT(iconSizes, Contains(std::pair<long, long>(16, 16)));
    EXPECT_THAT(iconSizes, Contains(std::pair<long, long>(32, 32)));
    EXPECT_TRUE(gui.OnGui([] { return FormWidget().findChildren<QMenuBar*>().isEmpty(); }));
  });
  EXPECT_EQ(status, 0);
}

TEST(FormsRuntime, ControlsFollowTheirDescription) {
  RecordingSink sink;
  RunDescribedForm(sink, [](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([] {
      ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), kTestDpi);
      const QObjectList stacking = FormWidget().children();
      for (const forms::ControlSpec& control : FormDescription().controls) {
        SCOPED_TRACE(NameOf(control).toStdString());
        QWidget& widget = Control(NameOf(control));
        const int px = forms::kTwipsPerPixelAt96Dpi;
        const QRect described(control.left / px, control.top / px, control.width / px,
                              control.height / px);
        if (control.autoSize) {
          EXPECT_EQ(widget.pos(), described.topLeft());
        } else {
          EXPECT_EQ(widget.geometry(), described);
        }
        if (!control.font.face.empty()) {
          // A label may take a smaller size of its face where the described one would not fit.
          if (control.kind == ControlKind::Label) {
            EXPECT_LE(QFontInfo(widget.font()).pointSizeF(), control.font.points + 0.01);
          } else {
            EXPECT_DOUBLE_EQ(widget.font().pointSizeF(), control.font.points);
          }
          EXPECT_EQ(widget.font().bold(), control.font.bold);
        }
        EXPECT_EQ(widget.toolTip(), Text(control.toolTip));
        EXPECT_EQ(!widget.isHidden(), control.visible);
        EXPECT_EQ(widget.focusPolicy() != Qt::NoFocus, control.tabOrder >= 0);
        const Qt::Alignment align = control.align == forms::TextAlign::Center  ? Qt::AlignHCenter
                                    : control.align == forms::TextAlign::Right ? Qt::AlignRight
                                                                               : Qt::AlignLeft;
        if (control.kind == ControlKind::Label) {
          auto& label = dynamic_cast<QLabel&>(widget);
          EXPECT_EQ(label.text(), Text(control.caption));
          EXPECT_EQ(label.alignment() & Qt::AlignHorizontal_Mask, align);
          EXPECT_EQ(label.autoFillBackground(), !control.transparentBack);
        }
        if (control.kind == ControlKind::TextBox) {
          auto& box = dynamic_cast<QLineEdit&>(widget);
          EXPECT_EQ(box.isReadOnly(), control.locked);
          EXPECT_EQ(box.hasFrame(), control.border);
          EXPECT_EQ(box.alignment() & Qt::AlignHorizontal_Mask, align);
          if (control.buttonFaceBack) {
            EXPECT_EQ(box.palette().color(QPalette::Base), box.palette().color(QPalette::Button));
          }
        }
        if (control.kind == ControlKind::CommandButton) {
          auto& button = dynamic_cast<QPushButton&>(widget);
          EXPECT_EQ(button.text(), Text(control.caption));
          EXPECT_EQ(button.isDefault(), control.isDefault);
        }
        if (control.kind == ControlKind::Frame) {
          // A decoration: below every button it shares its place with, and deaf to the mouse.
          EXPECT_TRUE(widget.testAttribute(Qt::WA_TransparentForMouseEvents));
          for (const char* button : {"btnCOM(0)", "btnCOM(1)", "btnCOM(2)", "btnCOM(3)"}) {
            EXPECT_LT(stacking.indexOf(&widget), stacking.indexOf(&Control(button))) << button;
          }
        }
      }
      const QPixmap picture = Control<QLabel>("btnWORK").pixmap();
      EXPECT_EQ(picture.size(), QSize(16, 16)) << "the picture shows its image at its own size";
    });
  });
}

TEST(FormsRuntime, FocusStartsOnTheListAndTabFollowsTheFocusOrder) {
  RecordingSink sink;
  RunDescribedForm(sink, [](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    EXPECT_EQ(gui.OnGui(FocusedName), "lstTASK");
    for (const char* next :
         {"btnCOM(0)", "btnCOM(1)", "btnCOM(2)", "btnCOM(3)", "txtHWND", "txtWIN", "lstTASK"}) {
      gui.x().PressKeys({"Tab"});
      EXPECT_TRUE(gui.WaitOnGui([next] { return FocusedName() == next; }))
          << "Tab should have moved to " << next << ", not "
          << gui.OnGui(FocusedName).toStdString();
    }
  });
}

struct KeyCase {
  const char* focus;
  std::vector<std::string> keys;
  const char* clicked;
};

TEST(FormsRuntime, KeysClickTheDefaultTheCancelAndTheAccessKeyButtons) {
  const std::vector<KeyCase> cases{
      {"lstTASK", {"Return"}, "btnCOM(0)"},
      {"lstTASK", {"KP_Enter"}, "btnCOM(0)"},
      {"txtWIN", {"Return"}, "btnCOM(0)"},
      {"btnCOM(1)", {"Return"}, "btnCOM(1)"},  // a command button with the focus takes Enter
      {"btnCOM(3)", {"Return"}, "btnCOM(3)"},
      {"lstTASK", {"Escape"}, "btnCOM(3)"},
      {"btnCOM(2)", {"Escape"}, "btnCOM(3)"},
      {"txtHWND", {"Escape"}, "btnCOM(3)"},
      {"lstTASK", {"Alt_L", "m"}, "btnCOM(0)"},
      {"lstTASK", {"Alt_L", "o"}, "btnCOM(1)"},
      {"lstTASK", {"Alt_L", "c"}, "btnCOM(2)"},
      {"txtWIN", {"Alt_L", "r"}, "btnCOM(3)"},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    for (const KeyCase& key : cases) {
      SCOPED_TRACE(std::string(key.focus) + " + " + testing::PrintToString(key.keys));
      gui.OnGui([&] {
        sink.log.clear();
        Control(key.focus).setFocus();
      });
      ASSERT_TRUE(gui.WaitOnGui([&] { return FocusedName() == key.focus; }));
      gui.x().PressKeys(key.keys);
      ASSERT_TRUE(gui.WaitOnGui([&] { return !sink.log.empty(); }));
      EXPECT_THAT(LogAfterPendingEvents(gui, sink),
                  ElementsAre("Click " + std::string(key.clicked)));
    }
  });
}

TEST(FormsRuntime, ListBoxFollowsTheProgramsCalls) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([&] {
      kList.Clear();
      EXPECT_EQ(kList.ListCount(), 0);
      EXPECT_EQ(kList.ListIndex(), -1);
      EXPECT_EQ(kList.NewIndex(), -1);
      EXPECT_EQ(kList.Text(), "");
      for (const char* text : {"first", "second", "drítt"}) {
        kList.AddItem(text);
      }
      EXPECT_EQ(kList.ListCount(), 3);
      EXPECT_EQ(kList.NewIndex(), 2);
      EXPECT_EQ(kList.ItemData(1), 0) << "an entry's key starts at 0";
      kList.SetItemData(0, std::numeric_limits<std::int32_t>::min());
      kList.SetItemData(2, -1);
      EXPECT_EQ(kList.ItemData(0), std::numeric_limits<std::int32_t>::min());
      EXPECT_EQ(kList.ItemData(1), 0);
      EXPECT_EQ(kList.ItemData(2), -1);
      EXPECT_EQ(kList.ListIndex(), -1) << "appending selects nothing";
      EXPECT_THAT(sink.log, ElementsAre("Load frmQRVL"));

      sink.log.clear();
      kList.SetListIndex(2);
      EXPECT_EQ(kList.ListIndex(), 2);
      EXPECT_EQ(kList.Text(), "drítt");
      kList.SetListIndex(2);
      EXPECT_THAT(sink.log, ElementsAre("Click lstTASK", "Click lstTASK"))
          << "every setting of the index raises Click, also to the same entry";

      sink.log.clear();
      kList.SetListIndex(-1);
      EXPECT_EQ(kList.ListIndex(), -1);
      EXPECT_EQ(kList.Text(), "");
      EXPECT_THAT(sink.log, ElementsAre("Click lstTASK")) << "-1 takes the selection away";
      kList.SetListIndex(1);
      EXPECT_EQ(kList.Text(), "second") << "plain ASCII comes back from the shown text";

      sink.log.clear();
      kList.Clear();
      EXPECT_THAT(sink.log, IsEmpty()) << "clearing raises nothing";
      EXPECT_EQ(kList.ListIndex(), -1);
      EXPECT_EQ(kList.Text(), "");
      EXPECT_EQ(kList.NewIndex(), -1);
      EXPECT_EQ(kList.ListCount(), 0);
    });
  });
}

TEST(FormsRuntime, ListBoxIndexesOutsideTheListAreRuntimeErrors) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([] {
      kList.Clear();
      kList.AddItem("only one");
      kList.AddItem("and two");
    });
    for (const int index : {-1, 2, 100, std::numeric_limits<int>::min()}) {
      SCOPED_TRACE(index);
      ExpectRuntimeError([&] { gui.OnGui([index] { return kList.ItemData(index); }); }, 381,
                         "Invalid property array index");
      ExpectRuntimeError([&] { gui.OnGui([index] { kList.SetItemData(index, 7); }); }, 381,
                         "Invalid property array index");
    }
    for (const int index : {-2, 2, 100}) {
      SCOPED_TRACE(index);
      ExpectRuntimeError([&] { gui.OnGui([index] { kList.SetListIndex(index); }); }, 380,
                         "Invalid property value");
    }
    EXPECT_THAT(gui.OnGui([&] { return sink.log; }), ElementsAre("Load frmQRVL"))
        << "no Click for an index that was not set";
    EXPECT_EQ(gui.OnGui([] { return kList.ItemData(1); }), 0) << "nothing was written";
  });
}

TEST(FormsRuntime, UserSelectionRaisesClickOnlyWhenTheSelectionChanges) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([&] {
      kList.Clear();
      for (int i = 0; i < 5; ++i) {
        kList.AddItem("entry " + std::to_string(i));
      }
      kList.SetListIndex(0);
      sink.log.clear();
    });
    auto entryCentre = [&](int row) {
      return gui.OnGui([row] { return EntryCentre("lstTASK", row); });
    };
    const QPoint emptyPart = gui.OnGui([] {
      auto& list = Control<QListWidget>("lstTASK");
      return list.viewport()->mapToGlobal(
          QPoint(list.viewport()->width() / 2, list.viewport()->height() - 4));
    });

    // Clicks far enough apart not to make a double-click of two of them.
    const QPoint third = entryCentre(2);
    constexpr int kApart = 40;
    gui.x().Click(third.x() - kApart, third.y());
    ASSERT_TRUE(gui.WaitOnGui([&] { return kList.ListIndex() == 2 && !sink.log.empty(); }));
    gui.x().Click(third.x(), third.y());                        // the same entry again
    gui.x().Click(third.x() + kApart, third.y(), "Control_L");  // Ctrl+click on the selection
    gui.x().Click(emptyPart.x(), emptyPart.y());                // below the entries
    gui.x().PressKeys({"Escape"});  // a known event after the clicks: they are handled by then
    ASSERT_TRUE(gui.WaitOnGui([&] { return sink.log.size() >= 2; }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click lstTASK", "Click btnCOM(3)"));
    EXPECT_EQ(gui.OnGui([] { return kList.ListIndex(); }), 2) << "the user cannot unselect";

    gui.x().PressKeys({"Down"});
    ASSERT_TRUE(gui.WaitOnGui([&] { return kList.ListIndex() == 3 && sink.log.size() >= 3; }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink),
                ElementsAre("Click lstTASK", "Click btnCOM(3)", "Click lstTASK"));

    gui.OnGui([&] { sink.log.clear(); });
    const QPoint second = entryCentre(1);
    gui.x().DoubleClick(second.x(), second.y());
    ASSERT_TRUE(gui.WaitOnGui([&] { return sink.log.size() >= 2; }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click lstTASK", "DblClick lstTASK"))
        << "a double-click selects its entry first";
    EXPECT_EQ(gui.OnGui([] { return kList.Text(); }), "entry 1");
  });
}

struct MenuChoice {
  std::vector<std::string> keys;
  bool activateEnabled;
  std::vector<std::string> log;
};

TEST(FormsRuntime, PictureOpensThePopupMenuWhoseChoiceRunsBeforePopupMenuReturns) {
  const std::vector<MenuChoice> choices{
      {{"a"}, true, {"Click btnWORK", "Click mnuL_ACT", "PopupMenu returned"}},
      {{"t"}, true, {"Click btnWORK", "Click mnuL_KILL", "PopupMenu returned"}},
      {{"c"}, true, {"Click btnWORK", "Click mnuL_END", "PopupMenu returned"}},
      {{"Escape"}, true, {"Click btnWORK", "PopupMenu returned"}},
      {{"a", "Escape"}, false, {"Click btnWORK", "PopupMenu returned"}},
  };
  RecordingSink sink;
  sink.reaction = [&sink](forms::Event event, forms::EventSource source) {
    if (event == forms::Event::Click && source.kind == forms::EventSource::Kind::Control &&
        source.row == form_rows::btnWORK) {
      forms::form::PopupMenu();
      sink.log.emplace_back("PopupMenu returned");
    }
  };
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    for (const MenuChoice& choice : choices) {
      SCOPED_TRACE(testing::PrintToString(choice.keys));
      gui.OnGui([&] {
        sink.log.clear();
        forms::MenuItem(forms::MenuItemId{form_rows::mnuL_ACT}).SetEnabled(choice.activateEnabled);
      });
      gui.ClickOn("btnWORK");
      ASSERT_TRUE(gui.WaitOnGui([] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
      }));
      gui.OnGui([&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 4);
        EXPECT_EQ(items[0]->text(), "&Terminate");
        EXPECT_EQ(items[1]->text(), "&Activate");
        EXPECT_TRUE(items[2]->isSeparator());
        EXPECT_EQ(items[3]->text(), "&Cancel");
        EXPECT_EQ(items[1]->isEnabled(), choice.activateEnabled);
        EXPECT_TRUE(items[0]->isEnabled() && items[3]->isEnabled());
        EXPECT_EQ(menu->pos(), QCursor::pos()) << "the menu opens at the mouse pointer";
      });
      for (const std::string& key : choice.keys) {
        gui.x().PressKeys({key});
      }
      ASSERT_TRUE(gui.WaitOnGui(
          [&] { return !sink.log.empty() && sink.log.back() == "PopupMenu returned"; }));
      EXPECT_EQ(LogAfterPendingEvents(gui, sink), choice.log);
    }
  });
}

TEST(FormsRuntime, PictureClicksOnlyWhenTheButtonIsReleasedOverIt) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    const QPoint picture = gui.OnGui([&] {
      sink.log.clear();
      return CentreOf(Control("btnWORK"));
    });
    constexpr int kOutside = 40;
    gui.x().Drag(picture.x(), picture.y(), picture.x() + kOutside, picture.y());
    gui.x().PressKeys({"Escape"});  // a known event after the drag: it is handled by then
    ASSERT_TRUE(gui.WaitOnGui([&] { return !sink.log.empty(); }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click btnCOM(3)"));

    gui.OnGui([&] { sink.log.clear(); });
    gui.x().Drag(picture.x() - 4, picture.y() - 4, picture.x() + 4, picture.y() + 4);
    ASSERT_TRUE(gui.WaitOnGui([&] { return !sink.log.empty(); }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click btnWORK"));
  });
}

enum class Answer { Return, Escape, CloseBox, CancelButton };

struct BoxCase {
  int flags;
  Answer answer;
  int result;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

TEST(FormsRuntime, MessageBoxesShowTheirFlagsAndAnswerWithTheButtonPressed) {
  using B = QMessageBox::StandardButton;
  const std::vector<BoxCase> cases{
      {0, Answer::Return, forms::vbOK, QMessageBox::NoIcon, B::Ok},
      {0, Answer::Escape, forms::vbOK, QMessageBox::NoIcon, B::Ok},
      {0, Answer::CloseBox, forms::vbOK, QMessageBox::NoIcon, B::Ok},
      {33, Answer::Return, forms::vbOK, QMessageBox::Question, B::Ok | B::Cancel},
      {33, Answer::Escape, forms::vbCancel, QMessageBox::Question, B::Ok | B::Cancel},
      {33, Answer::CloseBox, forms::vbCancel, QMessageBox::Question, B::Ok | B::Cancel},
      {33, Answer::CancelButton, forms::vbCancel, QMessageBox::Question, B::Ok | B::Cancel},
      {48, Answer::Return, forms::vbOK, QMessageBox::Warning, B::Ok},
      {48, Answer::Escape, forms::vbOK, QMessageBox::Warning, B::Ok},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    for (const BoxCase& box : cases) {
      SCOPED_TRACE("flags " + std::to_string(box.flags) + ", answer " +
                   std::to_string(static_cast<int>(box.answer)));
      std::future<int> pressed = gui.OnGuiLater(
          [&box] { return forms::MsgBox("First line\r\nsecond line", box.flags, "A title"); });
      ASSERT_TRUE(gui.WaitForActiveMessageBox());
      struct Seen {
        QString title, text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        XWindowId window;
        QPoint cancel;
      };
      const Seen seen = gui.OnGui([] {
        auto* shown = ActiveMessageBox();
        QAbstractButton* cancel = shown->button(QMessageBox::Cancel);
        return Seen{shown->windowTitle(),
                    shown->text(),
                    shown->icon(),
                    shown->standardButtons(),
                    shown->standardButton(shown->defaultButton()),
                    shown->winId(),
                    cancel != nullptr ? CentreOf(*cancel) : QPoint()};
      });
      EXPECT_EQ(seen.title, "A title");
      EXPECT_EQ(seen.text, "First line\nsecond line");
      EXPECT_EQ(seen.icon, box.icon);
      EXPECT_EQ(seen.buttons, box.buttons);
      EXPECT_EQ(seen.defaultButton, B::Ok);
      EXPECT_EQ(gui.x().TransientFor(seen.window), form) << "the form owns its message boxes";
      const std::vector<XWindowId> stacked = gui.x().StackedClients();
      EXPECT_GT(std::find(stacked.begin(), stacked.end(), seen.window) - stacked.begin(),
                std::find(stacked.begin(), stacked.end(), form) - stacked.begin())
          << "a message box stays above its form";
      switch (box.answer) {
        case Answer::Return:
          gui.x().PressKeys({"Return"});
          break;
        case Answer::Escape:
          gui.x().PressKeys({"Escape"});
          break;
        case Answer::CloseBox:
          gui.x().RequestClose(seen.window);
          break;
        case Answer::CancelButton:
          gui.x().Click(seen.cancel.x(), seen.cancel.y());
          break;
      }
      ASSERT_EQ(pressed.wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(pressed.get(), box.result);
    }
  });
}

TEST(FormsRuntime, AppActivateActivatesTheWindowWithExactlyThatTitle) {
  const TestWindow target(UniqueTitle("activation"));
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    ASSERT_NE(gui.x().ActiveWindow(), target.window);
    gui.OnGui([&] { forms::AppActivate(target.title); });
    EXPECT_TRUE(GuiDriver::WaitFor([&] { return gui.x().ActiveWindow() == target.window; }));

    for (const std::string& title : {std::string(), target.title.substr(0, target.title.size() - 1),
                                     target.title + " ", std::string("no window has this title")}) {
      SCOPED_TRACE("title \"" + title + "\"");
      ExpectRuntimeError([&] { gui.OnGui([&] { forms::AppActivate(title); }); }, 5,
                         "Invalid procedure call or argument");
    }
  });
}

struct DesktopCase {
  const char* name;
  unsigned long windowDesktop;     // where the window is put before it is activated
  unsigned long userDesktopAfter;  // where the user is after the activation
};

// The window is brought wherever it is: from another desktop the user is taken there (several
// window managers only mark such a window as wanting attention, unless asked by a pager that
// switched first); a window on every desktop is shown where the user already is.
TEST(FormsRuntime, AppActivateBringsTheWindowFromAnyDesktop) {
  for (const DesktopCase& desktop : {DesktopCase{"on another desktop", 1, 1},
                                     DesktopCase{"on every desktop", XSession::kEveryDesktop, 0}}) {
    SCOPED_TRACE(desktop.name);
    // Each case starts where the user starts: on the first desktop.
    const XSession session;
    session.RequestCurrentDesktop(0);
    ASSERT_TRUE(GuiDriver::WaitFor([&] { return session.CurrentDesktop() == 0u; }));
    const TestWindow target(UniqueTitle("desktop"));
    RecordingSink sink;
    RunDescribedForm(sink, [&](GuiDriver& gui) {
      XSession& x = gui.x();
      ASSERT_NE(gui.WaitForStartedForm(), 0u);
      if (x.DesktopCount() < 2) {
        x.RequestDesktopCount(2);
      }
      ASSERT_TRUE(GuiDriver::WaitFor([&] { return x.DesktopCount() >= 2; }))
          << "the window manager gave no second desktop";
      ASSERT_EQ(x.CurrentDesktop(), 0u);
      x.RequestMoveToDesktop(target.window, desktop.windowDesktop);
      ASSERT_TRUE(GuiDriver::WaitFor([&] {
        return x.Desktop(target.window) == desktop.windowDesktop;
      })) << "the window manager did not move the window";
      ASSERT_TRUE(GuiDriver::WaitFor([&] { return x.ActiveWindow() != target.window; }));

      gui.OnGui([&] { forms::AppActivate(target.title); });

      EXPECT_TRUE(GuiDriver::WaitFor([&] { return x.ActiveWindow() == target.window; }))
          << "the active window is " << x.ActiveWindow();
      EXPECT_EQ(x.CurrentDesktop(), desktop.userDesktopAfter);
      EXPECT_EQ(x.Desktop(target.window), desktop.windowDesktop) << "the window stays where it is";
    });
  }
}

// The form has a fixed size. A window manager may maximize it all the same when asked to
// (fluxbox does): the form takes its own size back.
TEST(FormsRuntime, TheFixedSizeWindowKeepsItsSizeWhenAskedToMaximize) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    XSession& x = gui.x();
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    const auto ownSize = [&] {
      const ScreenRect client = x.ClientRect(form);
      const std::vector<std::string> states = x.AtomNames(form, "_NET_WM_STATE");
      return client.width == kClientWidth && client.height == kClientHeight &&
             std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT") ==
                 states.end() &&
             std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") ==
                 states.end();
    };
    ASSERT_TRUE(ownSize());

    x.RequestMaximize(form);
    ASSERT_TRUE(x.WindowManagerCaughtUp(kPatience));

    EXPECT_TRUE(GuiDriver::WaitFor(ownSize))
        << "the window is " << x.ClientRect(form).width << "x" << x.ClientRect(form).height;
    ASSERT_TRUE(x.WindowManagerCaughtUp(kPatience));
    EXPECT_TRUE(ownSize()) << "and keeps it";
    EXPECT_EQ(gui.OnGui([] { return FormWidget().size(); }), QSize(kClientWidth, kClientHeight));
  });
}

// Where the window walk (the list's order) reaches the window; -1 where it does not.
int WalkPosition(XWindowId wanted) {
  int position = 0;
  for (os::HWND window = os::GetWindow(0, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT), ++position) {
    if (window == wanted) {
      return position;
    }
  }
  return -1;
}

TEST(FormsRuntime, AppActivatePassesOverHiddenWindowsOfThatTitle) {
  const std::string title = UniqueTitle("twins");
  const TestWindow shown(title);
  // Made after the shown one, so higher in the stacking order.
  const TestWindow hidden(title, TestWindow::OnTerm::End, TestWindow::Shown::Never);
  const TestWindow hiddenAlone(UniqueTitle("hidden"), TestWindow::OnTerm::End,
                               TestWindow::Shown::Never);
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    ASSERT_NE(gui.x().ActiveWindow(), shown.window);
    const int hiddenAt = WalkPosition(hidden.window);
    ASSERT_GE(hiddenAt, 0) << "the walk lists hidden windows";
    ASSERT_LT(hiddenAt, WalkPosition(shown.window)) << "the hidden window comes first";

    gui.OnGui([&] { forms::AppActivate(title); });
    EXPECT_TRUE(GuiDriver::WaitFor([&] { return gui.x().ActiveWindow() == shown.window; }))
        << "the visible window of that title is activated";
    ExpectRuntimeError([&] { gui.OnGui([&] { forms::AppActivate(hiddenAlone.title); }); }, 5,
                       "Invalid procedure call or argument");
  });
}

TEST(FormsRuntime, LabelsTextBoxesAndButtonsKeepWhatTheProgramSets) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([] {
      const forms::Label status{ControlId{form_rows::lblMSG}};
      QWidget& label = Control("lblMSG");
      const QPoint anchor = label.pos();
      EXPECT_FALSE(status.Visible());
      status.SetCaption("Killing the whole program...");
      status.SetVisible(true);
      EXPECT_TRUE(status.Visible());
      EXPECT_EQ(status.Caption(), "Killing the whole program...");
      const int wide = label.width();
      EXPECT_GE(wide, label.fontMetrics().horizontalAdvance("Killing the whole program..."));
      status.SetCaption("Short");
      EXPECT_LT(label.width(), wide) << "the status label's width follows its text";
      EXPECT_EQ(label.pos(), anchor) << "its left edge stays";

      const forms::TextBox box{ControlId{form_rows::txtWIN}};
      const std::string title = "A window title far longer than the box that shows it, <b>x</b>";
      box.SetText(title);
      box.SetToolTipText(title);
      EXPECT_EQ(box.Text(), title);
      EXPECT_EQ(box.ToolTipText(), title);
      EXPECT_EQ(Control<QLineEdit>("txtWIN").cursorPosition(), 0) << "the start of the text shows";

      const forms::CommandButton button{ControlId{form_rows::btnCOM_0}};
      button.SetCaption("&Switch");
      EXPECT_EQ(button.Caption(), "&Switch");
    });

    // The user may select the detail text but not change it; the new access key works.
    gui.OnGui([&] {
      sink.log.clear();
      Control("txtWIN").setFocus();
    });
    ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "txtWIN"; }));
    gui.x().PressKeys({"End"});
    gui.x().PressKeys({"x"});
    gui.x().PressKeys({"BackSpace"});
    gui.x().PressKeys({"Alt_L", "s"});
    ASSERT_TRUE(gui.WaitOnGui([&] { return !sink.log.empty(); }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click btnCOM(0)"));
    EXPECT_EQ(gui.OnGui([] { return forms::TextBox{ControlId{form_rows::txtWIN}}.Text(); }),
              "A window title far longer than the box that shows it, <b>x</b>");
  });
}

TEST(FormsRuntime, ClosingFromTheTitleBarUnloadsTheFormAndRunReturnsZero) {
  RecordingSink sink;
  XWindowId form = 0;
  const int status = RunDescribedForm(sink, [&](GuiDriver& gui) {
    form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    gui.x().RequestClose(form);
    EXPECT_TRUE(gui.WaitOnGui([] { return forms::form::hWnd() == 0; }))
        << "Run returns by itself once the form is closed";
  });
  EXPECT_EQ(status, 0);
  EXPECT_THAT(sink.log, ElementsAre("Load frmQRVL")) << "closing raises no event of its own";
  const XSession x;
  EXPECT_FALSE(x.IsShown(form));
}

struct LowerCasing {
  std::string text;
  std::string lower;
};

// Valid UTF-8 lower-cased by Unicode's mapping, every other byte kept as it is.
const std::vector<LowerCasing> kLowerCasings = {
    {"", ""},
    {"ABC xyz", "abc xyz"},
    {"/Usr/Local/BIN/", "/usr/local/bin/"},
    {"@AZ[`az{", "@az[`az{"},  // the neighbours of A to Z are kept
    {"ÄÖÜ ÉÈ ĞŞ ΣΑ", "äöü éè ğş σα"},
    {"/opt/Ünïcode测试/", "/opt/ünïcode测试/"},
    {"ΆΈΉΊΌΎΏ ΑΒΓΔ ΩΫ", "άέήίόύώ αβγδ ωϋ"},
    {"ЁЖИЗНЬ Ѣ Ґ Ӂ Ԁ", "ёжизнь ѣ ґ ӂ ԁ"},
    {"ĀĲĹŊŹ Ÿ Þ ×", "āĳĺŋź ÿ þ ×"},
    {"INFO İ ı", "info i ı"},  // never a dotless ı for I, whatever the locale
    {"测试 😀 ß ẞ", "测试 😀 ß ß"},
    {"A\xFF\xFE"
     "B",
     "a\xFF\xFE"
     "b"},                       // bytes that are never UTF-8
    {"\xC4RGER/", "\xC4rger/"},  // a Latin-1 Ä stays that byte
    {"\xC3", "\xC3"},            // a sequence cut short at the end
    {"\xE2\x82"
     "A",
     "\xE2\x82"
     "a"},                                       // ... and in the middle
    {"\xC0\xC1\xC3\x84", "\xC0\xC1\xC3\xA4"},    // overlong lead bytes, then a valid Ä
    {"\xED\xA0\x80Z", "\xED\xA0\x80z"},          // an encoded surrogate
    {"\xF4\x90\x80\x80Q", "\xF4\x90\x80\x80q"},  // past U+10FFFF
    {"\x80\xBFX", "\x80\xBFx"},                  // continuation bytes alone
};

void ExpectLowerCasings() {
  for (const LowerCasing& casing : kLowerCasings) {
    EXPECT_EQ(forms::LowerCase(casing.text), casing.lower) << casing.text;
  }
}

TEST(FormsRuntimeText, LowerCasesValidUtf8AndKeepsEveryOtherByte) { ExpectLowerCasings(); }

// Lower-casing that followed the locale would turn I into a dotless ı under a Turkish one, and
// a folder would then be listed under a name it does not have.
TEST(FormsRuntimeText, LowerCasingIsTheSameUnderATurkishLocale) {
  ASSERT_EQ(setenv("LOCPATH", QUORVEL_TEST_LOCALES, 1), 0);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr) << "the tests' own Turkish locale";
  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
  ASSERT_EQ(std::towlower(L'I'), L'\u0131') << "the C library lower-cases the Turkish way now";
  ASSERT_EQ(QLocale().toLower(QStringLiteral("I")), QStringLiteral("\u0131"))
      << "and so does Qt's locale";
  ExpectLowerCasings();
}

// The scripted runtime of the behaviour tests lower-cases without Qt; over the blocks it covers
// it must map as this runtime does, or the behaviour tests would pin a lower-casing that the
// program lacks.
TEST(FormsRuntimeText, ScriptedLowerCasingMapsAsThisRuntimeDoesOverTheBlocksItCovers) {
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x0000, 0x017F},  // ASCII, Latin-1, Latin Extended-A
      {0x0370, 0x03FF},  // Greek and Coptic
      {0x0400, 0x052F},  // Cyrillic and its supplement
  };
  for (const auto& [first, last] : blocks) {
    for (char32_t codePoint = first; codePoint <= last; ++codePoint) {
      const std::string text = QString::fromUcs4(&codePoint, 1).toStdString();
      EXPECT_EQ(scripted::LowerCaseUtf8(text), forms::LowerCase(text))
          << "U+" << std::hex << static_cast<std::uint32_t>(codePoint);
    }
  }
}

TEST(FormsRuntime, TextTimeAndVersionServices) {
  const forms::Version version = forms::AppVersion();
  EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                std::to_string(version.revision),
            QUORVEL_PROJECT_VERSION);

  const int before = QTime::currentTime().msecsSinceStartOfDay();
  const float seconds = forms::Timer();
  const int after = QTime::currentTime().msecsSinceStartOfDay();
  if (after >= before) {  // not across midnight
    EXPECT_GE(seconds, static_cast<float>(before) / 1000.0f - 0.01f);
    EXPECT_LE(seconds, static_cast<float>(after) / 1000.0f + 0.01f);
  }

  // Sleep leaves pending events alone; DoEvents runs them.
  bool ran = false;
  QMetaObject::invokeMethod(
      qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
  forms::Sleep(20);
  EXPECT_FALSE(ran);
  forms::DoEvents();
  EXPECT_TRUE(ran);
}

// The death test's own process reports what the message box showed on standard error.
// Writes what the error box shows to standard error, where the death test reads it, and
// answers the box; the runtime then ends the process.
void ReportTheErrorBoxAndAnswerIt(GuiDriver& gui) {
  if (!gui.WaitForActiveMessageBox()) {
    std::fprintf(stderr, "no message box\n");
    std::exit(3);
  }
  const std::string seen = gui.OnGui([] {
    auto* box = ActiveMessageBox();
    QString text = box->text();
    text.replace('\n', '|');
    return QStringLiteral("box [%1] icon %2 [%3]")
        .arg(box->windowTitle())
        .arg(box->icon())
        .arg(text)
        .toStdString();
  });
  std::fprintf(stderr, "%s\n", seen.c_str());
  std::fflush(stderr);
  gui.x().PressKeys({"Return"});
  std::this_thread::sleep_for(kPatience);  // the process ends meanwhile
}

void RunFormWhoseLoadFails() {
  struct FailingLoad final : forms::EventSink {
    void Raise(forms::Event event, forms::EventSource) override {
      if (event == forms::Event::Load) {
        throw forms::RuntimeError(5, "Invalid procedure call or argument");
      }
    }
  } sink;
  RunWithScenario([&] { return forms::Run(FormDescription(), sink); },
                  ReportTheErrorBoxAndAnswerIt);
  std::exit(4);  // the runtime ends the program before Run could return
}

TEST(FormsRuntimeDeathTest, UntrappedRuntimeErrorIsShownAndEndsTheProgramWithFailure) {
  EXPECT_EXIT(RunFormWhoseLoadFails(), testing::ExitedWithCode(EXIT_FAILURE),
              "box \\[Quorvel\\] icon 3 \\[Run-time error '5':\\|\\|Invalid procedure call or "
              "argument\\]");
}

}  // namespace
}  // namespace forms_test
