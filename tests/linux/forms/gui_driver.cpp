#include "tests/linux/forms/gui_driver.h"

#include <QCursor>
#include <QListWidget>
#include <QMessageBox>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "platform/forms.h"

namespace forms_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{20};

void CloseWhatIsOpen() {
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
  }
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    return;
  }
  forms::form::Unload();
}

}  // namespace

bool GuiDriver::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

bool GuiDriver::WaitOnGui(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return WaitFor([&] { return OnGui(condition); }, limit);
}

XWindowId GuiDriver::WaitForActiveForm(std::chrono::milliseconds limit) {
  XWindowId form = 0;
  // Qt learns of a lost focus only later than the X server: both must agree.
  const bool active = WaitFor(
      [&] {
        form = OnGui([] {
          QWidget* window = QWidget::find(static_cast<WId>(forms::form::hWnd()));
          return window != nullptr && window->isVisible() && window->isActiveWindow()
                     ? window->winId()
                     : WId{0};
        });
        return form != 0 && x_.FocusWindow() == form && x_.ActiveWindow() == form;
      },
      limit);
  return active ? form : 0;
}

XWindowId GuiDriver::WaitForShownForm() {
  XWindowId form = 0;
  const bool shown = WaitFor([&] {
    form = OnGui([] {
      QWidget* window = QWidget::find(static_cast<WId>(forms::form::hWnd()));
      return window != nullptr && window->isVisible() ? window->winId() : WId{0};
    });
    return form != 0 && x_.IsShown(form);
  });
  return shown ? form : 0;
}

XWindowId GuiDriver::WaitForStartedForm() {
  // Where the window manager left the focus where it was, the user would click the window.
  constexpr std::chrono::milliseconds kFocusOnItsOwn{3000};
  const XWindowId form = WaitForShownForm();
  if (form == 0 || WaitForActiveForm(kFocusOnItsOwn) == form || ActivateForm(form)) {
    return form;
  }
  return 0;
}

bool GuiDriver::ActivateForm(XWindowId form) {
  constexpr std::chrono::milliseconds kAnswerTime{500};
  return WaitFor([&] {
    x_.RequestActivation(form);
    return WaitForActiveForm(kAnswerTime) == form;
  });
}

bool GuiDriver::WaitForActiveMessageBox() {
  return WaitFor([this] {
    const WId box = OnGui([] {
      auto* shown = ActiveMessageBox();
      return shown != nullptr && shown->isVisible() && shown->isActiveWindow() ? shown->winId()
                                                                               : WId{0};
    });
    return box != 0 && x_.FocusWindow() == box;
  });
}

void GuiDriver::ClickOn(const QString& control) {
  const QPoint centre = OnGui([&] { return CentreOf(Control(control)); });
  x_.Click(centre.x(), centre.y());
}

// The list lays its entries out and scrolls lazily, and the window manager may still be placing
// the form: a position worked out once can point at a neighbouring entry by the time the press
// arrives. So the pointer is put there and the list asked which entry it sees under it, until
// the two agree.
QPoint GuiDriver::PointerOverEntry(const QString& list, int row) {
  QPoint centre;
  const bool over = WaitFor([&] {
    centre = OnGui([&] { return EntryCentre(list, row); });
    x_.MovePointer(centre.x(), centre.y());
    return OnGui([&] {
      auto& widget = Control<QListWidget>(list);
      const QPoint here = widget.viewport()->mapFromGlobal(QCursor::pos());
      return widget.itemAt(here) == widget.item(row);
    });
  });
  if (!over) {
    ADD_FAILURE() << "the pointer never came to rest over entry " << row;
  }
  return centre;
}

void GuiDriver::ClickOnEntry(const QString& list, int row) {
  const QPoint centre = PointerOverEntry(list, row);
  x_.Click(centre.x(), centre.y());
}

void GuiDriver::DoubleClickOnEntry(const QString& list, int row) {
  // Qt takes a press soon after an earlier one at the same place, also one in an earlier
  // window, for the second of a double-click: a click on the bare form comes first.
  constexpr int kFormMargin = 2;
  const QPoint bare =
      OnGui([] { return FormWidget().mapToGlobal(QPoint(kFormMargin, kFormMargin)); });
  x_.Click(bare.x(), bare.y());
  const QPoint centre = PointerOverEntry(list, row);
  x_.DoubleClick(centre.x(), centre.y());
}

// The program's Load walks the windows, and a walk ends where the window it stands on vanishes:
// the windows of an earlier scenario of the test, its form and message boxes, must be gone,
// and their frames too, before the next program starts.
// In a Wayland session the X windows are managed by the compositor, which takes no frame-extents
// request to answer; its window list does not come from X frames either, so there is nothing to
// wait for.
void LetEarlierWindowsGo() {
  QGuiApplication::sync();
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return;
  }
  if (!XSession().WindowManagerCaughtUp(kPatience)) {
    ADD_FAILURE() << "the window manager did not answer";
  }
}

int RunWithScenario(const std::function<int()>& program,
                    const std::function<void(GuiDriver&)>& scenario) {
  LetEarlierWindowsGo();
  std::atomic<bool> programEnded{false};
  std::atomic<bool> scenarioEnded{false};
  std::jthread driver([&] {
    {
      GuiDriver gui;
      try {
        scenario(gui);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "the scenario stopped on an exception: " << error.what();
      }
      while (!programEnded) {
        gui.OnGui(CloseWhatIsOpen);
        std::this_thread::sleep_for(kPollStep);
      }
    }
    scenarioEnded = true;
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
  });
  const int status = program();
  programEnded = true;
  // The scenario may still read the X server or call on this thread.
  while (!scenarioEnded) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return status;
}

QWidget& FormWidget() {
  QWidget* form = QWidget::find(static_cast<WId>(forms::form::hWnd()));
  if (form == nullptr) {
    throw std::logic_error("no form is running");
  }
  return *form;
}

QMessageBox* ActiveMessageBox() {
  return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

QPoint CentreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

QPoint EntryCentre(const QString& list, int row) {
  auto& widget = Control<QListWidget>(list);
  QListWidgetItem* entry = widget.item(row);
  if (entry == nullptr) {
    throw std::logic_error("the list has no entry " + std::to_string(row));
  }
  widget.scrollToItem(entry);
  return widget.viewport()->mapToGlobal(widget.visualItemRect(entry).center());
}

QString FocusedName() {
  const QWidget* focused = QApplication::focusWidget();
  return focused != nullptr ? focused->objectName() : QString();
}

QStringList EntryTexts(const QString& list) {
  const auto& widget = Control<QListWidget>(list);
  QStringList texts;
  for (int row = 0; row < widget.count(); ++row) {
    texts << widget.item(row)->text();
  }
  return texts;
}

int RowWithKey(const QString& list, std::int32_t key) {
  const auto& widget = Control<QListWidget>(list);
  for (int row = 0; row < widget.count(); ++row) {
    if (widget.item(row)->data(Qt::UserRole).toInt() == key) {
      return row;
    }
  }
  return -1;
}

}  // namespace forms_test
