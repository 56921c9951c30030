// The Qt runtime shows the form as the Windows build does: captions that fit their labels, a
// status label that hides what it covers, the default button's look, detail boxes that can be
// read whole, message boxes that stay on the screen, the end of the program when its window is
// closed during a yield, and runtime errors of events that the program's own calls raise.
#include <sys/utsname.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "platform/forms.h"
#include "task_actions/display_text.h"
#include "tests/linux/forms/gui_driver.h"
#include "tests/linux/forms/recording_sink.h"

namespace forms_test {
namespace {

using forms::ControlId;
using forms::Event;
using forms::EventSource;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Handles on the form's list box and status label by their rows in the form description, usable
// from reactions that capture nothing.
const forms::ListBox kList{ControlId{form_rows::lstTASK}};
const forms::Label kStatus{ControlId{form_rows::lblMSG}};

// True only for an event from a control, never a menu item, at that row.
bool IsControl(EventSource source, int row) {
  return source.kind == EventSource::Kind::Control && source.row == row;
}

// Delivers queued events on the GUI thread first, so events a key or click has posted but not yet
// delivered reach the log before it is copied.
std::vector<std::string> LogAfterPendingEvents(GuiDriver& gui, RecordingSink& sink) {
  return gui.OnGui([&sink] {
    QCoreApplication::processEvents();
    return sink.log;
  });
}

// ---- Captions fit their labels. ----

struct LabelCaptions {
  int row;
  std::vector<std::string> captions;
};

// Puts every caption the program can show into each label and checks, on the GUI thread, that the
// label's size hint fits it, that the text stays inside the form, and that the label neither moves
// nor gets a bolder or larger font than its description.
TEST(FormLook, EveryCaptionFitsItsLabel) {
  const std::vector<LabelCaptions> labels{
      {form_rows::lblMSG,
       {"Initializing Kill...", "Killing the whole program...", "Terminating Process...",
        "Closing the Handle...", "Reloading List...", "Clean kill of the process..."}},
      {form_rows::lblTXT_0, {"hWnd", "pID"}},
      {form_rows::lblTXT_1, {"Window:"}},
      {form_rows::lblWINVER, {forms::SystemName() + " v6.18.44", "Win v10.0.19045"}},
      {form_rows::lblVER, {"v1.03.0012"}},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([&] {
      // The form's client rectangle, in the coordinates the widgets' positions use, as the labels
      // are children of the form.
      const QRect client = FormWidget().rect();
      for (const LabelCaptions& label : labels) {
        const forms::ControlSpec& spec =
            FormDescription().controls[static_cast<std::size_t>(label.row)];
        const forms::Label control{ControlId{label.row}};
        auto& widget = Control<QLabel>(QString::fromStdString(ControlName(label.row)));
        const QPoint corner = widget.pos();
        // Made visible so that a label hidden at start is measured as it is shown.
        control.SetVisible(true);
        for (const std::string& caption : label.captions) {
          SCOPED_TRACE(ControlName(label.row) + ": " + caption);
          control.SetCaption(caption);
          const QSize needed = widget.sizeHint();
          EXPECT_LE(needed.width(), widget.width()) << "the text is cut at the side";
          EXPECT_LE(needed.height(), widget.height()) << "the text is cut at the bottom";
          // The text's rectangle: the label's width and the height the text needs, from the
          // label's corner.
          const QRect text(widget.pos(), QSize(widget.width(), needed.height()));
          EXPECT_TRUE(client.contains(text)) << "the form's edge cuts the text";
          EXPECT_EQ(widget.pos(), corner) << "the label stays where it was put";
          const QFontInfo font(widget.font());
          EXPECT_EQ(font.bold(), spec.font.bold);
          // The 0.01 absorbs rounding of the point size; the font may come out smaller than
          // described, never larger.
          EXPECT_LE(font.pointSizeF(), spec.font.points + 0.01) << "never larger than described";
          EXPECT_GE(font.pixelSize(), 6) << "still legible";
        }
      }
    });
  });
}

// The long status caption reaches over the version label; the status label must lie above it,
// behind the buttons, and cover it entirely.
TEST(FormLook, StatusLabelHidesTheVersionLabelItCovers) {
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([] {
      const forms::Label version{ControlId{form_rows::lblVER}};
      auto& status = Control<QLabel>("lblMSG");
      auto& versionWidget = Control<QLabel>("lblVER");
      version.SetCaption("v1.03.0012");
      kStatus.SetCaption("Clean kill of the process...");
      kStatus.SetVisible(true);
      ASSERT_TRUE(status.geometry().intersects(versionWidget.geometry()))
          << "the long status text reaches over the version label";
      // Siblings are painted in their order among the form's children, so a later index lies on
      // top: the status label must come after the version label and before btnCOM(1).
      const QObjectList stacking = FormWidget().children();
      EXPECT_GT(stacking.indexOf(&status), stacking.indexOf(&versionWidget));
      EXPECT_LT(stacking.indexOf(&status), stacking.indexOf(&Control("btnCOM(1)")))
          << "labels stay behind the buttons";

      // Two grabs of the same area, with and without a version caption, must be equal while the
      // status label shows; hiding it must then change the area, so the grab did see the label.
      const QImage overVersion = FormWidget().grab(status.geometry()).toImage();
      version.SetCaption("");
      const QImage overNothing = FormWidget().grab(status.geometry()).toImage();
      EXPECT_EQ(overVersion, overNothing) << "nothing of the version label shows through";
      kStatus.SetVisible(false);
      EXPECT_NE(FormWidget().grab(status.geometry()).toImage(), overNothing)
          << "the status label is drawn there";
    });
  });
}

// ---- The default button. ----

struct FocusStep {
  std::vector<std::string> keys;
  const char* focus;
  const char* defaultLook;  // the one command button drawn as the default button
};

// Joins the names of every button drawn as default with " and ", so two default buttons show up as
// a mismatch; an empty result means none.
QString ButtonWithDefaultLook() {
  QString shown;
  for (const char* name : {"btnCOM(0)", "btnCOM(1)", "btnCOM(2)", "btnCOM(3)"}) {
    if (Control<QPushButton>(name).isDefault()) {
      shown += shown.isEmpty() ? name : QStringLiteral(" and ") + name;
    }
  }
  return shown;
}

// Walks the focus round the form: a command button with the focus takes the default look, and any
// other control gives it back to btnCOM(0). Each step starts where the previous one left the
// focus, so the table's order matters.
TEST(FormLook, DefaultButtonShowsWheneverNoOtherButtonHasTheFocus) {
  const std::vector<FocusStep> steps{
      {{}, "lstTASK", "btnCOM(0)"},
      {{"Tab"}, "btnCOM(0)", "btnCOM(0)"},
      {{"Shift_L", "Tab"}, "lstTASK", "btnCOM(0)"},
      {{"Tab"}, "btnCOM(0)", "btnCOM(0)"},
      {{"Tab"}, "btnCOM(1)", "btnCOM(1)"},
      {{"Tab"}, "btnCOM(2)", "btnCOM(2)"},
      {{"Tab"}, "btnCOM(3)", "btnCOM(3)"},
      {{"Tab"}, "txtHWND", "btnCOM(0)"},
      {{"Tab"}, "txtWIN", "btnCOM(0)"},
      {{"Tab"}, "lstTASK", "btnCOM(0)"},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    for (const FocusStep& step : steps) {
      SCOPED_TRACE(testing::PrintToString(step.keys) + " to " + step.focus);
      if (!step.keys.empty()) {
        gui.x().PressKeys(step.keys);
      }
      ASSERT_TRUE(gui.WaitOnGui([&] { return FocusedName() == step.focus; }))
          << "the focus is on " << gui.OnGui(FocusedName).toStdString();
      EXPECT_EQ(gui.OnGui(ButtonWithDefaultLook), step.defaultLook);
    }
    // Cleared on the GUI thread, where the sink is written, so only the Return press is logged.
    gui.OnGui([&] { sink.log.clear(); });
    gui.x().PressKeys({"Return"});
    // Waits for a first entry; LogAfterPendingEvents then delivers whatever is still queued, so a
    // second click would also show.
    ASSERT_TRUE(gui.WaitOnGui([&] { return !sink.log.empty(); }));
    EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAre("Click btnCOM(0)"))
        << "Enter still clicks the default button after the focus went round";
  });
}

// ---- Runtime errors of events that the program's own calls raise. ----

struct RaisingCall {
  const char* what;
  int caller;                         // the control whose Click makes the call
  std::vector<std::string> userKeys;  // after a click on the caller; none: the keys click it
  std::vector<std::string> log;
};

// Each caller's Click makes a call that raises another event, whose handler throws error 5. That
// error must come back out of the call into the caller's try, so the log ends in "trapped 5",
// never "returned", and the form stays active with no error box.
TEST(FormLook, RuntimeErrorOfAnEventRaisedByACallReachesTheTrapOfTheCaller) {
  const std::vector<RaisingCall> calls{
      {"setting the list's index",
       form_rows::btnCOM_3,
       {},
       {"Click btnCOM(3)", "Click lstTASK", "trapped 5"}},
      {"choosing from the popup menu",
       form_rows::btnWORK,
       {"a"},
       {"Click btnWORK", "Click mnuL_ACT", "trapped 5"}},
  };
  RecordingSink sink;
  // The caller traps errors around its call; the event that the call raises fails.
  sink.reaction = [&sink](Event event, EventSource source) {
    // Runs the call and logs either that it returned or the number of the runtime error it threw.
    auto trapped = [&sink](void (*call)()) {
      try {
        call();
        sink.log.emplace_back("returned");
      } catch (const forms::RuntimeError& error) {
        sink.log.push_back("trapped " + std::to_string(error.Number()));
      }
    };
    // Only clicks react; any other event passes with nothing logged here.
    if (event != Event::Click) {
      return;
    }
    if (IsControl(source, form_rows::btnCOM_3)) {
      trapped([] { kList.SetListIndex(0); });
    } else if (IsControl(source, form_rows::btnWORK)) {
      trapped([] { forms::form::PopupMenu(); });
    } else if (IsControl(source, form_rows::lstTASK) ||
               (source.kind == EventSource::Kind::MenuItem && source.row == form_rows::mnuL_ACT)) {
      // Thrown inside the event that the call raised, so it must travel back through the call to
      // the trap around it; the expected logs give its number as 5.
      throw forms::RuntimeError(forms::kInvalidProcedureCall, "Invalid procedure call or argument");
    }
  };
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    ASSERT_NE(form, 0u);
    // An entry gives SetListIndex(0) an index to select, so the call raises the list's Click.
    gui.OnGui([] { kList.AddItem("an entry"); });
    for (const RaisingCall& call : calls) {
      SCOPED_TRACE(call.what);
      gui.OnGui([&] { sink.log.clear(); });
      // Escape is the key that clicks btnCOM(3), as its expected log shows.
      if (call.userKeys.empty()) {
        gui.x().PressKeys({"Escape"});
      } else {
        // The caller is clicked with the mouse, and its popup must be open before the keys that
        // choose from it are typed.
        gui.ClickOn(QString::fromStdString(ControlName(call.caller)));
        ASSERT_TRUE(gui.WaitOnGui([] { return QApplication::activePopupWidget() != nullptr; }));
        gui.x().PressKeys(call.userKeys);
      }
      ASSERT_TRUE(gui.WaitOnGui([&] { return sink.log.size() >= call.log.size(); }));
      EXPECT_THAT(LogAfterPendingEvents(gui, sink), ElementsAreArray(call.log));
      // The active window must be the form itself, not a message box.
      EXPECT_EQ(gui.WaitForActiveForm(), form) << "the program goes on, with no error box";
    }
  });
}

// ---- The menu picture shows on any palette. ----

double Luminance(QRgb pixel) {
  // Relative luminance of an sRGB colour: each channel is made linear (a straight line up to
  // 0.04045, a 2.4 power above) and weighted, green most, so black gives 0 and white 1.
  const auto linear = [](int channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
         0.0722 * linear(qBlue(pixel));
}

double Contrast(QRgb first, QRgb second) {
  const double a = Luminance(first);
  const double b = Luminance(second);
  // Lighter over darker, each plus 0.05, so the ratio runs from 1 for equal colours to (1 + 0.05)
  // / (0 + 0.05) = 21 for black on white.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

struct PaletteCase {
  const char* name;
  QRgb window;
  QRgb text;
};

// Sets each palette's window and text colours on the whole application and grabs btnWORK; every
// pixel that differs from the window colour counts as the picture, and each must reach 3:1. The
// grey text on grey is only about 1.25:1, so a picture drawn in the text colour would fail.
TEST(FormLook, MenuPictureStandsOutFromItsBackgroundOnLightAndDarkPalettes) {
  const std::vector<PaletteCase> palettes{
      {"light", qRgb(239, 239, 239), qRgb(0, 0, 0)},
      // A dark desktop theme's window and text colours (KDE Breeze Dark).
      {"dark", qRgb(42, 46, 50), qRgb(252, 252, 252)},
      // A theme whose text colour hardly stands out from its window colour.
      {"grey on grey", qRgb(128, 128, 128), qRgb(112, 112, 112)},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    // Kept so that each case starts from it and the end of the test restores it.
    const QPalette original = gui.OnGui([] { return QApplication::palette(); });
    for (const PaletteCase& colours : palettes) {
      SCOPED_TRACE(colours.name);
      const QImage shot = gui.OnGui([&] {
        QPalette palette = original;
        palette.setColor(QPalette::Window, QColor::fromRgb(colours.window));
        palette.setColor(QPalette::WindowText, QColor::fromRgb(colours.text));
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        // Converted so every pixel compares as plain RGB; the mask below also drops the alpha
        // byte.
        return Control("btnWORK").grab().toImage().convertToFormat(QImage::Format_RGB32);
      });
      int glyph = 0;
      // 21 is the highest contrast there is, so any picture pixel can only lower it.
      double least = 21.0;
      for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
          const QRgb pixel = shot.pixel(x, y);
          // Any pixel not exactly the window colour counts, so antialiased edges must reach 3:1 as
          // well.
          if ((pixel & 0xFFFFFFu) != (colours.window & 0xFFFFFFu)) {
            ++glyph;
            least = std::min(least, Contrast(pixel, colours.window));
          }
        }
      }
      // The three bars and the arrow cover about fifty pixels at 16 by 16.
      EXPECT_GE(glyph, 40) << "the picture is drawn";
      EXPECT_GE(least, 3.0) << "every pixel of the picture stands out from the background by 3:1";
    }
    gui.OnGui([&] { QApplication::setPalette(original); });
  });
}

// ---- The detail boxes can be read whole. ----

// The room a line edit gives its text: its contents less its text margins and the two pixels
// it keeps free on each side.
int TextRoom(const QLineEdit& box) {
  // Example: contents 100 wide with text margins of 1 and 1 leave 100 - 1 - 1 - 4 = 94 pixels for
  // the text.
  constexpr int kLineEditSideMargin = 2;
  const QMargins margins = box.textMargins();
  return box.contentsRect().width() - margins.left() - margins.right() - 2 * kLineEditSideMargin;
}

TEST(FormLook, KeyBoxShowsEveryKeyWholeInItselfAndSelectsItAllOnFocus) {
  const forms::TextBox keyBox{ControlId{form_rows::txtHWND}};
  const forms::TextBox textBox{ControlId{form_rows::txtWIN}};
  // Process IDs, X window IDs of eight and nine digits (a server's 29 bits), and the widest key.
  const std::vector<std::string> keys{"4194304", "14680064", "536870911", "-2147483648"};
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    gui.OnGui([&] {
      auto& box = Control<QLineEdit>("txtHWND");
      const QRect client = FormWidget().rect();
      for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        keyBox.SetText(key);
        EXPECT_LE(box.fontMetrics().horizontalAdvance(box.text()), TextRoom(box))
            << "the key is cut in its box";
        EXPECT_TRUE(client.contains(box.geometry())) << "the box stays inside the form";
      }
      for (const char* label : {"lblTXT(0)", "lblTXT(1)", "txtWIN"}) {
        // Each neighbour is narrowed by one pixel at either side, so boxes that only touch at an
        // edge still pass.
        EXPECT_FALSE(box.geometry().intersects(Control(label).geometry().adjusted(1, 0, -1, 0)))
            << "the key box overlaps " << label;
      }
      textBox.SetText("a window's title");
      textBox.SetToolTipText("the program's own tooltip");
      // The last key set is the widest; the box's tooltip shows its text, while ToolTipText, what
      // the program set, stays empty.
      EXPECT_EQ(box.toolTip(), "-2147483648") << "the tooltip follows the key";
      EXPECT_EQ(keyBox.ToolTipText(), "") << "the program gave the key box no tooltip";
      EXPECT_EQ(Control("txtWIN").toolTip(), "the program's own tooltip");
      // The focus goes to btnCOM(3), from which one Tab reaches the key box, as the focus walk
      // above shows.
      Control("btnCOM(3)").setFocus();
    });
    ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "btnCOM(3)"; }));
    gui.x().PressKeys({"Tab"});
    EXPECT_TRUE(gui.WaitOnGui([] {
      return FocusedName() == "txtHWND" &&
             Control<QLineEdit>("txtHWND").selectedText() == "-2147483648";
    })) << "Tab selects the whole key";

    for (const char* name : {"txtWIN", "txtHWND"}) {
      SCOPED_TRACE(name);
      // The focus is moved away first, so that the click is what brings it back.
      gui.OnGui([] { Control("lstTASK").setFocus(); });
      ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "lstTASK"; }));
      gui.ClickOn(name);
      const QString whole = gui.OnGui([name] { return Control<QLineEdit>(name).text(); });
      EXPECT_TRUE(gui.WaitOnGui([&] {
        return FocusedName() == name && Control<QLineEdit>(name).selectedText() == whole;
      })) << "a click that brings the focus selects the whole text, not "
          << gui.OnGui([name] { return Control<QLineEdit>(name).selectedText(); }).toStdString();
    }
  });
}

enum class CopyBy { ControlC, ContextMenu, XSelection };

struct CopyWay {
  CopyBy way;
  std::vector<std::vector<std::string>> keys;  // pressed one after the other
  QClipboard::Mode mode;
};

// Three ways of copying the window box's text must each give the title as set, without the
// isolating characters the box shows around it.
TEST(FormLook, CopyingFromTheWindowBoxGivesTheTitleItself) {
  const forms::TextBox textBox{ControlId{form_rows::txtWIN}};
  const std::string title = "A title \u05e9\u05dc\u05d5\u05dd and more";
  const std::vector<CopyWay> ways{
      {CopyBy::ControlC, {{"Control_L", "c"}}, QClipboard::Clipboard},
      {CopyBy::ContextMenu, {{"Menu"}, {"c"}}, QClipboard::Clipboard},
      {CopyBy::XSelection, {}, QClipboard::Selection},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    for (const CopyWay& way : ways) {
      SCOPED_TRACE(static_cast<int>(way.way));
      const QString shown = gui.OnGui([&] {
        // The clipboard holds another text first, so a copy that does nothing fails instead of
        // finding the title of an earlier case.
        QGuiApplication::clipboard()->setText("before", way.mode);
        textBox.SetText(qRVL::IsolatedForDisplay(title));
        Control("lstTASK").setFocus();
        return Control<QLineEdit>("txtWIN").text();
      });
      ASSERT_EQ(shown.front(), QChar(0x2068)) << "the box shows the title isolated";
      ASSERT_TRUE(gui.WaitOnGui([] { return FocusedName() == "lstTASK"; }));
      // Shift+Tab from the list reaches txtWIN and the focus selects all its text; for the X
      // selection, that selection is the whole copy.
      gui.x().PressKeys({"Shift_L", "Tab"});
      ASSERT_TRUE(gui.WaitOnGui([&] {
        return FocusedName() == "txtWIN" && Control<QLineEdit>("txtWIN").selectedText() == shown;
      })) << "the focus selects the whole text";
      for (const std::vector<std::string>& keys : way.keys) {
        gui.x().PressKeys(keys);
        // After the Menu key the box's menu must be open before the next key is typed.
        if (keys.front() == "Menu") {
          ASSERT_TRUE(gui.WaitOnGui([] { return QApplication::activePopupWidget() != nullptr; }))
              << "the box's menu opens";
        }
      }
      EXPECT_TRUE(gui.WaitOnGui([&] {
        return QGuiApplication::clipboard()->text(way.mode) == QString::fromStdString(title);
      })) << "copied: "
          << gui.OnGui([&] { return QGuiApplication::clipboard()->text(way.mode); }).toStdString();
    }
  });
}

// ---- Message boxes stay on the screen. ----

constexpr std::size_t kMegabyte = 1 << 20;

std::string Repeated(const std::string& piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  // Whole pieces are appended until size is reached, so the text may end up to one piece longer,
  // which the reserve allows for.
  while (text.size() < size) {
    text += piece;
  }
  return text;
}

struct LongPrompt {
  const char* what;
  std::string prompt;
  const char* start;  // what the box's text starts with
  const char* end;    // and ends with
};

// Each prompt is about a megabyte; the box must fit the screen, keep the prompt's start and end,
// and mark what it leaves out with an ellipsis. In the lines case the expected texts show each CR
// LF as one line feed. Escape answers Cancel.
TEST(FormLook, MessageBoxWithAMegabytePromptStaysOnTheScreen) {
  const std::vector<LongPrompt> prompts{
      {"one unbroken word", std::string(kMegabyte, 'x'), "xxxxxxxxxx", "xxxxxxxxxx"},
      {"many words", Repeated("word ", kMegabyte) + "end", "word word", "word end"},
      {"many lines", "first\r\n" + Repeated("a line\r\n", kMegabyte) + "last", "first\na line",
       "a line\nlast"},
      {"a prompt about a long title",
       "Are you sure to terminate: " + std::string(kMegabyte, 'T') + "   hWnd:4194311",
       "Are you sure to terminate: TTT", "TTT   hWnd:4194311"},
  };
  RecordingSink sink;
  RunDescribedForm(sink, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    const ScreenRect screen = gui.x().Screen();
    for (const LongPrompt& prompt : prompts) {
      SCOPED_TRACE(prompt.what);
      // Queued on the GUI thread because MsgBox waits there until answered; the future brings the
      // answer back after Escape.
      std::future<int> answer = gui.OnGuiLater(
          [&] { return forms::MsgBox(prompt.prompt, forms::vbOKCancel, "Quorvel"); });
      ASSERT_TRUE(gui.WaitForActiveMessageBox()) << "the box shows";
      // Read on the GUI thread while the box is still open.
      const auto [window, text] = gui.OnGui([] {
        auto* box = ActiveMessageBox();
        return std::pair(box->winId(), box->text());
      });
      // The client rectangle as the X server gives it, so any resizing by the window manager
      // counts.
      const ScreenRect shown = gui.x().ClientRect(window);
      EXPECT_LE(shown.width, screen.width) << "no wider than the screen";
      EXPECT_LE(shown.height, screen.height) << "its buttons stay on the screen";
      EXPECT_GE(shown.x, 0);
      EXPECT_GE(shown.y, 0);
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(prompt.start))) << text.left(80).toStdString();
      EXPECT_TRUE(text.endsWith(QString::fromUtf8(prompt.end))) << text.right(80).toStdString();
      EXPECT_TRUE(text.contains(QChar(0x2026))) << "an ellipsis marks what is left out";
      gui.x().PressKeys({"Escape"});
      ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(answer.get(), forms::vbCancel);
    }
  });
}

// ---- Closing from the title bar during a yield. ----

// A Refresh whose handler yields until the program ends; should it ever go on, it says so and
// ends the process with a status of its own.
void CloseTheFormWhileAHandlerYields() {
  // Atomic because the reaction sets it while the driver's code reads it through
  // GuiDriver::WaitFor.
  std::atomic<bool> yielding{false};
  RecordingSink sink;
  sink.reaction = [&yielding](Event event, EventSource source) {
    if (event != Event::Click || !IsControl(source, form_rows::btnCOM_3)) {
      return;
    }
    yielding = true;
    // Yields for twice the test's patience, so the lines after the loop are reached only by a
    // program that ran on after the close.
    const auto deadline = std::chrono::steady_clock::now() + 2 * kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      forms::DoEvents();
      forms::Sleep(1);
    }
    std::fprintf(stderr, "the handler ran on after the window was closed\n");
    // _Exit ends the process at once, running no destructors and no atexit handlers, so the status
    // is exactly the one given: this 9, or the 3, 4 or 5 below, each fails the death test, which
    // expects 0.
    std::_Exit(9);
  };
  RunDescribedForm(sink, [&yielding](GuiDriver& gui) {
    const XWindowId form = gui.WaitForStartedForm();
    if (form == 0) {
      std::fprintf(stderr, "the form did not start\n");
      std::_Exit(3);
    }
    // Escape clicks btnCOM(3), whose reaction starts the yield.
    gui.x().PressKeys({"Escape"});
    if (!GuiDriver::WaitFor([&yielding] { return yielding.load(); })) {
      std::fprintf(stderr, "the handler did not start\n");
      std::_Exit(4);
    }
    // The close arrives while the handler is inside DoEvents, so the program has to end from
    // within that yield.
    gui.x().RequestClose(form);
    // The process ends meanwhile; should the window only be hidden, the handler runs on.
    GuiDriver::WaitFor([&] { return !gui.x().IsShown(form); });
  });
  // Reached only once RunDescribedForm has returned, a failure in this test.
  std::fprintf(stderr, "the program ran on to its end\n");
  std::_Exit(5);
}

TEST(FormLookDeathTest, ClosingFromTheTitleBarDuringAYieldEndsTheProgramAtOnce) {
  // The death test runs the function in a child process and passes only on exit status 0; every
  // exit in the function itself is non-zero, so the 0 has to come from the program ending on the
  // close.
  EXPECT_EXIT(CloseTheFormWhileAHandlerYields(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

}  // namespace
}  // namespace forms_test
