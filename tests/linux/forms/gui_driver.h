// Drives a program that runs its window on this process's GUI thread: the test's scenario
// runs on a thread of its own, types and clicks through the X server like a user, and reads
// the window's state on the GUI thread, also while a message box or a menu waits for input.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "tests/linux/forms/x_session.h"

namespace forms_test {

// Long enough for a loaded machine; a wait that runs out is a failure, not a measurement.
inline constexpr std::chrono::milliseconds kPatience{20000};

class GuiDriver {
 public:
  XSession& x() { return x_; }

  // Runs the call on the GUI thread without waiting for it: for calls that wait for the user,
  // such as a message box.
  template <typename Call>
  auto OnGuiLater(Call call) -> std::future<std::invoke_result_t<Call&>> {
    using Result = std::invoke_result_t<Call&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(call));
    std::future<Result> result = task->get_future();
    QMetaObject::invokeMethod(
        qApp, [task] { (*task)(); }, Qt::QueuedConnection);
    return result;
  }

  // Runs the call on the GUI thread and returns what it returned (or throws what it threw).
  template <typename Call>
  auto OnGui(Call call) -> std::invoke_result_t<Call&> {
    return OnGuiLater(std::move(call)).get();
  }

  // Polls the condition, evaluated on the GUI thread, until it holds; false if it never did.
  bool WaitOnGui(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = kPatience);
  // The same for a condition evaluated here, on the scenario's thread.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kPatience);

  // Waits until the form is shown and has the keyboard focus; its X window, or 0.
  XWindowId WaitForActiveForm(std::chrono::milliseconds limit = kPatience);
  // Waits until the form is shown; its X window, or 0.
  XWindowId WaitForShownForm();
  // Waits until the form is shown and makes sure it has the keyboard focus, as the user would
  // by clicking it where the window manager did not give it the focus; its X window, or 0.
  XWindowId WaitForStartedForm();
  // Asks the window manager to activate the form, as often as it takes to get the keyboard
  // focus back from a window that has just appeared; false if it never came.
  bool ActivateForm(XWindowId form);
  // Waits until a message box is the active modal window and has the keyboard focus.
  bool WaitForActiveMessageBox();

  void ClickOn(const QString& control);
  void ClickOnEntry(const QString& list, int row);
  void DoubleClickOnEntry(const QString& list, int row);

 private:
  // The entry's centre on the screen, once the pointer rests there and the list itself sees it
  // over that very entry.
  QPoint PointerOverEntry(const QString& list, int row);

  XSession x_;
};

// Runs program() (which runs the form's event loop) on this thread and the scenario on a
// thread of its own. Whatever the scenario leaves open, a menu, a message box or the form,
// is closed after it (a message box by its close box, which never answers OK where there is
// a Cancel button), so that the program ends. Returns program()'s result.
int RunWithScenario(const std::function<int()>& program,
                    const std::function<void(GuiDriver&)>& scenario);

// ---- On the GUI thread: the running form and its controls. ----

// The running form's window; throws std::logic_error when there is none.
QWidget& FormWidget();
// GCC 14 and later warn of a reference kept from a function that was given a temporary (a
// control's name) by reference; the control outlives the name, which the attribute says.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(gnu::no_dangling)
#define QUORVEL_NO_DANGLING [[gnu::no_dangling]]
#endif
#endif
#ifndef QUORVEL_NO_DANGLING
#define QUORVEL_NO_DANGLING
#endif

// A control of the running form by its name: "lstTASK", "btnCOM(2)".
template <typename Widget = QWidget>
QUORVEL_NO_DANGLING Widget& Control(const QString& name) {
  auto* widget = FormWidget().findChild<Widget*>(name);
  if (widget == nullptr) {
    throw std::logic_error("the form has no such control: " + name.toStdString());
  }
  return *widget;
}
QPoint CentreOf(const QWidget& widget);
// The middle of a list's entry, scrolled into view.
QPoint EntryCentre(const QString& list, int row);
// The name of the widget with the keyboard focus, or an empty text.
QString FocusedName();
// The texts of the entries of a list, in order.
QStringList EntryTexts(const QString& list);
// The row of the entry whose key (ItemData) is the value, or -1.
int RowWithKey(const QString& list, std::int32_t key);
// The message box that is the active modal window, or null.
QMessageBox* ActiveMessageBox();

}  // namespace forms_test
