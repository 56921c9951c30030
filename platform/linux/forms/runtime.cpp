// Start and end of the program, the form's own facilities, time and text.
#include "platform/linux/forms/runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QString>
#include <QTime>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/forms.h"
#include "platform/linux/forms/form_window.h"
#include "platform/linux/os/logind_reboot.h"
#include "quorvel_version.h"

namespace forms_qt {
namespace {
FormWindow* activeForm = nullptr;
// The form whose showing a wait during its Load has asked for.
FormWindow* showScheduledFor = nullptr;
// Since the last yield that ran the pending events; invalid when the next one must run them.
QElapsedTimer sinceEventsRan;
}  // namespace

void RunFirstYieldInFull() { sinceEventsRan.invalidate(); }

FormWindow* ActiveForm() { return activeForm; }

FormWindow& RunningForm() {
  if (activeForm == nullptr) {
    throw std::logic_error("no form is running");
  }
  return *activeForm;
}

ActiveFormScope::ActiveFormScope(FormWindow& form) { activeForm = &form; }

ActiveFormScope::~ActiveFormScope() {
  activeForm = nullptr;
  showScheduledFor = nullptr;
}

QWidget* DialogOwner() {
  return activeForm != nullptr && !activeForm->Unloaded() ? activeForm : nullptr;
}

// The X server takes the program's windows down with its connection; nothing else of the
// program needs tearing down, and nothing of it may run any more.
void EndProgram(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// The reboot request's wait for the system bus, while the system may be asking the user for a
// password: the window goes on handling its events in a loop of its own until the socket is
// ready or the limit has passed. A notifier that fires stops watching at once: where another
// such wait runs inside this one (a second Reboot clicked meanwhile), the outer loop ends only
// once the inner one has, and a level-triggered notifier would otherwise fire on and on.
// How many waits for another program are running, nested; the wait's events run inside them.
int waitsRunning = 0;

// A wait for another program while the form loads (the window list asking GNOME Shell) shows
// the window once it has lasted a moment, so that the program is seen to have started and can
// be closed while the list waits. A load that waits only briefly shows the window with its
// list, as always: where the moment ends outside a wait, nothing is shown.
void ShowFormOnceLoadWaits() {
  constexpr int kMomentMs = 250;
  FormWindow* form = activeForm;
  if (form == nullptr || form == showScheduledFor || form->isVisible() || form->Unloaded()) {
    return;
  }
  showScheduledFor = form;
  QTimer::singleShot(kMomentMs, form, [form] {
    if (activeForm != form || form->isVisible() || form->Unloaded()) {
      return;
    }
    if (waitsRunning == 0) {
      showScheduledFor = nullptr;  // the next wait may ask again
      return;
    }
    form->ShowCentred();
  });
}

void WaitForBusHandlingEvents(int socket, bool forWriting, int limitMs) {
  ShowFormOnceLoadWaits();
  struct Running {
    Running() { ++waitsRunning; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { --waitsRunning; }
  } running;
  QEventLoop loop;
  QSocketNotifier readable(static_cast<qintptr>(socket), QSocketNotifier::Read);
  QSocketNotifier writable(static_cast<qintptr>(socket), QSocketNotifier::Write);
  writable.setEnabled(forWriting);
  const auto stop = [&] {
    readable.setEnabled(false);
    writable.setEnabled(false);
    loop.quit();
  };
  QObject::connect(&readable, &QSocketNotifier::activated, &loop, stop);
  QObject::connect(&writable, &QSocketNotifier::activated, &loop, stop);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, stop);
  if (limitMs >= 0) {
    limit.start(limitMs);
  }
  loop.exec();
}

// While the form runs, the bus is waited for with its events handled.
class BusWaitScope {
 public:
  BusWaitScope() : replaced_(os_linux::SetBusWait(&WaitForBusHandlingEvents)) {}
  BusWaitScope(const BusWaitScope&) = delete;
  BusWaitScope& operator=(const BusWaitScope&) = delete;
  ~BusWaitScope() { os_linux::SetBusWait(replaced_); }

 private:
  os_linux::BusWait replaced_;
};

}  // namespace

}  // namespace forms_qt

namespace forms {

int Run(const FormSpec& form, EventSink& sink) {
  // main() normally makes the application object; a caller that did not gets one here.
  static int argc = 1;
  static char programName[] = "quorvel";
  static char* argv[] = {programName, nullptr};
  std::optional<QApplication> ownApplication;
  if (QApplication::instance() == nullptr) {
    ownApplication.emplace(argc, argv);
  }
  // The program ends when its form is unloaded, whatever other windows come and go.
  QApplication::setQuitOnLastWindowClosed(false);

  forms_qt::FormWindow window(form, sink);
  const forms_qt::ActiveFormScope running(window);
  const forms_qt::BusWaitScope busWait;
  window.Handle();
  window.Raise(Event::Load, {EventSource::Kind::Form, -1});
  if (window.Unloaded()) {
    return 0;
  }
  if (!window.isVisible()) {
    window.ShowCentred();
  }
  return window.RunUntilUnloaded();
}

namespace form {

std::uint32_t hWnd() {
  forms_qt::FormWindow* form = forms_qt::ActiveForm();
  return form != nullptr ? form->Handle() : 0;
}

std::string Tag() { return forms_qt::RunningForm().Tag(); }

void SetTag(const std::string& tag) { forms_qt::RunningForm().SetTag(tag); }

void PopupMenu() { forms_qt::RunningForm().PopupMenu(); }

void PopupMenuAtSelectedEntry(ControlId list) {
  forms_qt::RunningForm().PopupMenuAtSelectedEntry(list.row);
}

void Unload() {
  if (forms_qt::FormWindow* form = forms_qt::ActiveForm()) {
    form->Unload();
  }
}

}  // namespace form

// The window list yields after every window it reads. Running the events more often than the
// screen can show them would only lay out and repaint the growing list again and again, which
// makes a long walk quadratic; so a yield within one frame of the last one of the same handler
// returns at once, and the events wait for the next yield or the event loop, at most a frame
// later. A handler's first yield always runs them.
void DoEvents() {
  constexpr qint64 kFrameMilliseconds = 16;
  using forms_qt::sinceEventsRan;
  if (sinceEventsRan.isValid() && sinceEventsRan.elapsed() < kFrameMilliseconds) {
    return;
  }
  QCoreApplication::processEvents();
  sinceEventsRan.start();
}

float Timer() {
  constexpr float kMillisecondsPerSecond = 1000.0f;
  return static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / kMillisecondsPerSecond;
}

void Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void End() { forms_qt::EndProgram(EXIT_SUCCESS); }

Version AppVersion() {
  return {quorvel_version::kMajor, quorvel_version::kMinor, quorvel_version::kRevision};
}

}  // namespace forms
