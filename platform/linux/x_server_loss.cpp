#include "platform/linux/x_server_loss.h"

#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

QtMessageHandler qt_handler = nullptr;

// Both the provider's Xlib connections and Qt's own notice the loss, each with words of its
// own, and exit() would then run destructors that talk to the dead server and complain
// again. The first to notice says it once and ends the process on the spot. The connections
// live on more than one thread (the window manager's watcher has its own), and they notice
// at the same moment: any other thread waits here for that end, since ending the process
// itself could cut the first one off before its line is written. It waits a while only, in
// case the first is stuck writing to an error output that nobody reads.
[[noreturn]] void SayTheServerWentAndEnd() {
  static std::timed_mutex saying;
  // Never released: the process ends while the first to come holds it.
  if (!saying.try_lock_for(std::chrono::seconds(2))) {
    ::_exit(EXIT_FAILURE);
  }
  const char* name = std::getenv("DISPLAY");
  std::fprintf(stderr, "quorvel: the X server %s%s%s went away; Quorvel ends\n",
               name != nullptr ? "\"" : "", name != nullptr ? name : "",
               name != nullptr ? "\"" : "");
  std::fflush(stderr);
  ::_exit(EXIT_FAILURE);
}

int OnXlibConnectionLost(Display* /*display*/) { SayTheServerWentAndEnd(); }

// Qt's xcb platform reports the loss as a warning and then exits; nothing else it says is
// touched.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
    SayTheServerWentAndEnd();
  }
  if (qt_handler != nullptr) {
    qt_handler(type, context, message);
  }
}

}  // namespace

void EndInOneLineWhenTheXServerGoes() {
  XSetIOErrorHandler(&OnXlibConnectionLost);
  qt_handler = qInstallMessageHandler(&OnQtMessage);
}
