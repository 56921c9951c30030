// Message boxes: the program's own, and the report of a runtime error no handler trapped.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "platform/forms.h"
#include "platform/linux/forms/form_window.h"
#include "platform/linux/forms/runtime.h"

namespace forms_qt {
namespace {

// The answers a message box gives besides OK and Cancel.
enum MoreResults : int { kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7 };

struct Choice {
  QMessageBox::StandardButton button;
  int result;
};

constexpr int kButtonSetMask = 0x7;
constexpr int kIconMask = 0x70;
constexpr int kDefaultButtonShift = 8;
constexpr int kDefaultButtonMask = 0x3;

// By the low three bits of the flags.
std::vector<Choice> ChoicesFor(int flags) {
  using B = QMessageBox::StandardButton;
  switch (flags & kButtonSetMask) {
    case 1:
      return {{B::Ok, forms::vbOK}, {B::Cancel, forms::vbCancel}};
    case 2:
      return {{B::Abort, kAbort}, {B::Retry, kRetry}, {B::Ignore, kIgnore}};
    case 3:
      return {{B::Yes, kYes}, {B::No, kNo}, {B::Cancel, forms::vbCancel}};
    case 4:
      return {{B::Yes, kYes}, {B::No, kNo}};
    case 5:
      return {{B::Retry, kRetry}, {B::Cancel, forms::vbCancel}};
    default:
      return {{B::Ok, forms::vbOK}};
  }
}

QMessageBox::Icon IconFor(int flags) {
  switch (flags & kIconMask) {
    case 16:
      return QMessageBox::Critical;
    case forms::vbQuestion:
      return QMessageBox::Question;
    case forms::vbExclamation:
      return QMessageBox::Warning;
    case 64:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// Esc and the close box answer Cancel where there is a Cancel button, and OK where OK is the
// only one.
QMessageBox::StandardButton EscapeFor(const std::vector<Choice>& choices) {
  for (const Choice& choice : choices) {
    if (choice.result == forms::vbCancel) {
      return choice.button;
    }
  }
  return choices.size() == 1 ? choices.front().button : QMessageBox::NoButton;
}

QString PromptText(const std::string& prompt) {
  QString text = QString::fromStdString(prompt);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// ---- Fitting a long prompt on the screen. ----

// The box wraps its text, and Qt keeps it narrower than the screen. What would make it taller
// than the screen is left out of the middle of the text, marked by an ellipsis: the start and
// the end of a prompt (the question, and the key it names) stay in sight, and the box's
// buttons stay on the screen.
constexpr QChar kEllipsis(0x2026);

// A box is never narrower than this much of the screen's width, minus its icon and margins;
// measuring at this width gives at least as many lines as the box will show.
constexpr int kNarrowestTextWidthDivisor = 2;
constexpr int kIconAndMargins = 150;
// The text may take this part of the screen's height; the rest is left to the title bar, the
// margins and the buttons.
constexpr int kTextHeightDivisor = 2;
// The ending keeps up to this part of the lines that are shown.
constexpr int kEndLinesDivisor = 3;

struct TextRoom {
  QFont font;
  int width = 0;
  int lines = 0;
};

TextRoom RoomOnScreen(const QMessageBox& box) {
  const QWidget* owner = DialogOwner();
  const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen->availableGeometry();
  const QFontMetrics metrics(box.font());
  const int width = std::max(available.width() / kNarrowestTextWidthDivisor - kIconAndMargins,
                             metrics.averageCharWidth());
  const int lines =
      std::max(available.height() / kTextHeightDivisor / std::max(metrics.lineSpacing(), 1), 3);
  return {box.font(), width, lines};
}

// Lays the text out in lines of the room's width, wrapping at word boundaries where it can and
// anywhere else where it must, as the box does; line breaks of the text break lines too.
class WrappedText {
 public:
  WrappedText(const QString& text, const TextRoom& room) : layout_(LineBreaksOf(text), room.font) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.beginLayout();
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
      line.setLineWidth(room.width);
      starts_.push_back(line.textStart());
    }
    layout_.endLayout();
  }
  int LineCount() const { return static_cast<int>(starts_.size()); }
  // Where the line starts in the text; the text's length past the last line.
  qsizetype LineStart(int line) const {
    return line < LineCount() ? starts_[static_cast<std::size_t>(line)] : layout_.text().size();
  }

 private:
  static QString LineBreaksOf(QString text) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
  }

  QTextLayout layout_;
  std::vector<qsizetype> starts_;
};

// Not inside a surrogate pair.
qsizetype CharacterBoundary(const QString& text, qsizetype at) {
  return at > 0 && at < text.size() && text[at].isLowSurrogate() ? at - 1 : at;
}

// Each character takes at least a pixel: no more than this many fit the lines.
qsizetype MostCharactersIn(const TextRoom& room, int lines) {
  return static_cast<qsizetype>(room.width) * lines;
}

QString FittedOnScreen(const QString& text, const TextRoom& room) {
  const qsizetype candidates = MostCharactersIn(room, room.lines);
  if (text.size() <= candidates && WrappedText(text, room).LineCount() <= room.lines) {
    return text;
  }
  // One line is kept for the ellipsis and the joint of the two parts.
  const int endLines = std::max((room.lines - 1) / kEndLinesDivisor, 1);
  const int startLines = std::max(room.lines - 1 - endLines, 1);

  const QString head = text.left(CharacterBoundary(text, MostCharactersIn(room, startLines + 1)));
  const qsizetype headLength =
      CharacterBoundary(text, WrappedText(head, room).LineStart(startLines));

  const qsizetype tailFrom = std::max(
      headLength, CharacterBoundary(text, text.size() - MostCharactersIn(room, endLines + 1)));
  const QString tail = text.mid(tailFrom);
  const WrappedText tailLines(tail, room);
  const qsizetype skipped =
      CharacterBoundary(tail, tailLines.LineStart(std::max(tailLines.LineCount() - endLines, 0)));
  return text.left(headLength) + kEllipsis + tail.mid(skipped);
}

QString ProgramTitle() {
  FormWindow* form = ActiveForm();
  return form != nullptr ? form->windowTitle() : QCoreApplication::applicationName();
}

}  // namespace

void ReportUntrappedErrorAndEnd(int number, const std::string& description) {
  QMessageBox box(QMessageBox::Critical, ProgramTitle(), QString(), QMessageBox::Ok, DialogOwner());
  box.setTextFormat(Qt::PlainText);
  box.setText(FittedOnScreen(QStringLiteral("Run-time error '%1':\n\n%2")
                                 .arg(number)
                                 .arg(QString::fromStdString(description)),
                             RoomOnScreen(box)));
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  EndProgram(EXIT_FAILURE);
}

}  // namespace forms_qt

namespace forms {

int MsgBox(const std::string& prompt, int flags, const std::string& title) {
  using forms_qt::Choice;
  const std::vector<Choice> choices = forms_qt::ChoicesFor(flags);
  QMessageBox box(forms_qt::IconFor(flags), QString::fromStdString(title), QString(),
                  QMessageBox::NoButton, forms_qt::DialogOwner());
  box.setTextFormat(Qt::PlainText);
  box.setText(forms_qt::FittedOnScreen(forms_qt::PromptText(prompt), forms_qt::RoomOnScreen(box)));
  std::vector<QPushButton*> buttons;
  for (const Choice& choice : choices) {
    buttons.push_back(box.addButton(choice.button));
  }
  const auto defaultIndex = static_cast<std::size_t>((flags >> forms_qt::kDefaultButtonShift) &
                                                     forms_qt::kDefaultButtonMask);
  box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0]);
  if (const QMessageBox::StandardButton escape = forms_qt::EscapeFor(choices);
      escape != QMessageBox::NoButton) {
    box.setEscapeButton(escape);
  }
  box.exec();

  const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
  for (const Choice& choice : choices) {
    if (choice.button == pressed) {
      return choice.result;
    }
  }
  return vbCancel;
}

}  // namespace forms
