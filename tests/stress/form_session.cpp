/*
 * Finds the form's window and task list by name among Qt's top-level widgets. It runs the form
 * through the forms runtime while a 5 ms timer watches, from inside that run's event loop, for the
 * window to become visible.
 */
#include "form_session.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"

namespace quorvel_test {
namespace {

constexpr int kShownPollMs = 5;

}  // namespace

QWidget* FormWidget() {
  const QString name = QString::fromUtf8(FormDescription().name.data(),
                                         static_cast<qsizetype>(FormDescription().name.size()));
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name) {
      return widget;
    }
  }
  return nullptr;
}

QListWidget* TaskList() {
  QWidget* form = FormWidget();
  return form != nullptr ? form->findChild<QListWidget*>(QStringLiteral("lstTASK")) : nullptr;
}

int RunForm(frmQRVL& form, const std::function<void()>& onceShown) {
  QTimer shown;
  shown.setInterval(kShownPollMs);
  QObject::connect(&shown, &QTimer::timeout, [&] {
    const QWidget* window = FormWidget();
    if (window != nullptr && window->isVisible()) {
      // Stopping the timer before the call lets onceShown run only once, even if it spins an event
      // loop of its own.
      shown.stop();
      onceShown();
    }
  });
  shown.start();
  return forms::Run(FormDescription(), form);
}

int RunFormScenario(frmQRVL& form, const std::function<void()>& scenario) {
  return RunForm(form, [&] {
    scenario();
    forms::form::Unload();
  });
}

}  // namespace quorvel_test
