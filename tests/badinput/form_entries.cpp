/*
 * Drives the form as a user would, by raising its click events directly and reading back its
 * controls. SelectEntryWithKey walks the task list for the first entry whose item data equals the
 * key, selects it, and reads the list text and both detail boxes. The menu helpers select first
 * and raise their command only when an entry was found. CancellingUser is built before the
 * Terminate click, so its timer is already polling when the confirmation box opens.
 */
#include "form_entries.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"

namespace quorvel_badinput {
namespace {

constexpr int kDialogPollMs = 10;

void Click(frmQRVL& form, int row) {
  form.Raise(forms::Event::Click, {forms::EventSource::Kind::Control, row});
}

void ClickMenuItem(frmQRVL& form, int row) {
  form.Raise(forms::Event::Click, {forms::EventSource::Kind::MenuItem, row});
}

// Answers the next message box with Cancel, as a user would, and keeps its text.
class CancellingUser {
 public:
  CancellingUser() {
    timer_.setInterval(kDialogPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerOpenBox(); });
    timer_.start();
  }

  const std::optional<std::string>& prompt() const { return prompt_; }

 private:
  void AnswerOpenBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      return;
    }
    // The timer stops before the answer, so only the first box is answered and its text is kept.
    timer_.stop();
    prompt_ = box->text().toStdString();
    if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) {
      cancel->click();
    } else {
      // A box without a Cancel button is closed by rejecting it instead.
      box->reject();
    }
  }

  QTimer timer_;
  std::optional<std::string> prompt_;
};

}  // namespace

std::optional<ShownEntry> SelectEntryWithKey(std::int32_t key) {
  const forms::ListBox& list = frmQRVL::lstTASK;
  for (int index = 0; index < list.ListCount(); ++index) {
    if (list.ItemData(index) == key) {
      // The selection comes before the reads, so the detail boxes show this entry's details.
      list.SetListIndex(index);
      return ShownEntry{list.Text(), frmQRVL::txtHWND.Text(), frmQRVL::txtWIN.Text()};
    }
  }
  return std::nullopt;
}

void ClickRefresh(frmQRVL& form) { Click(form, form_rows::btnCOM_3); }

void ClickModeSwitch(frmQRVL& form) { Click(form, form_rows::btnCOM_0); }

void ActivateEntryWithKey(frmQRVL& form, std::int32_t key) {
  if (SelectEntryWithKey(key)) {
    ClickMenuItem(form, form_rows::mnuL_ACT);
  }
}

std::optional<std::string> CancelledTerminationPrompt(frmQRVL& form, std::int32_t key) {
  if (!SelectEntryWithKey(key)) {
    return std::nullopt;
  }
  const CancellingUser user;
  ClickMenuItem(form, form_rows::mnuL_KILL);
  return user.prompt();
}

bool InWindowMode() { return forms::form::Tag() == "0"; }

}  // namespace quorvel_badinput
