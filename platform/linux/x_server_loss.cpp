#include "platform/linux/x_server_loss.h"

#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

QtMessageHandler qt_handler = nullptr;

// Both the provider's Xlib connections and Qt's own notice the loss, each with words of its
// own, and exit() would then run destructors that talk to the dead server and complain
// again. The first to notice says it once and ends the process on the spot.
[[noreturn]] void SayTheServerWentAndEnd() {
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (!said.test_and_set()) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "quorvel: the X server %s%s%s went away; Quorvel ends\n",
                 name != nullptr ? "\"" : "", name != nullptr ? name : "",
                 name != nullptr ? "\"" : "");
    std::fflush(stderr);
  }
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
