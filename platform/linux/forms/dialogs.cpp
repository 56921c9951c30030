// Message boxes: the program's own, and the report of a runtime error no handler trapped.
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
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

QString ProgramTitle() {
  FormWindow* form = ActiveForm();
  return form != nullptr ? form->windowTitle() : QCoreApplication::applicationName();
}

}  // namespace

void ReportUntrappedErrorAndEnd(int number, const std::string& description) {
  QMessageBox box(QMessageBox::Critical, ProgramTitle(),
                  QStringLiteral("Run-time error '%1':\n\n%2")
                      .arg(number)
                      .arg(QString::fromStdString(description)),
                  QMessageBox::Ok, DialogOwner());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  EndProgram(EXIT_FAILURE);
}

}  // namespace forms_qt

namespace forms {

int MsgBox(const std::string& prompt, int flags, const std::string& title) {
  using forms_qt::Choice;
  const std::vector<Choice> choices = forms_qt::ChoicesFor(flags);
  QMessageBox box(forms_qt::IconFor(flags), QString::fromStdString(title),
                  forms_qt::PromptText(prompt), QMessageBox::NoButton, forms_qt::DialogOwner());
  box.setTextFormat(Qt::PlainText);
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
