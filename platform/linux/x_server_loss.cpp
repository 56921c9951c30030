#include "platform/linux/x_server_loss.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

QtMessageHandler qt_handler = nullptr;

// Both the provider's Xlib connections and Qt's own notice the loss, each with words of its
// own, and exit() would then run destructors that talk to the dead server and complain
// again. The first to notice says it once and ends the process on the spot. The connections
// live on more than one thread (Qt reads its own on a thread of its own), and they notice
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

// ---- While Qt sets up its connection. ----

// A server that goes in that moment makes Qt give up with a fatal message of several lines
// (it could not connect, no platform plugin could be started), and abort. What Qt says then
// is held back; should it give up while the server is gone, the one line is said instead.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

bool qtIsConnecting = false;
std::vector<HeldMessage> held;

// To the handler Qt had before, or as Qt itself writes messages where there was none.
void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (qt_handler != nullptr) {
    qt_handler(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

void PassOnHeldMessages() {
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    PassOn(message.type, context, message.text);
  }
  held.clear();
}

// Some of Qt's set-up reads replies a dead server never sent and crashes on them. The fault
// handler may only make system calls: it says the line, prepared beforehand, where nothing
// listens on the display's local socket any more, and otherwise lets the fault take its
// course.
std::string goneLine;
sockaddr_un displaySocket{};
socklen_t displaySocketLength = 0;
struct sigaction faultDefault {};

void PrepareForAFaultWhileQtConnects() {
  const char* name = std::getenv("DISPLAY");
  goneLine = std::string("quorvel: the X server ") + (name != nullptr ? "\"" : "") +
             (name != nullptr ? name : "") + (name != nullptr ? "\"" : "") +
             " went away; Quorvel ends\n";
  // A local display, ":N" or "unix:N", listens on /tmp/.X11-unix/XN.
  const std::string display = name != nullptr ? name : "";
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos || (colon != 0 && display.compare(0, colon, "unix") != 0)) {
    return;
  }
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  const std::string path = "/tmp/.X11-unix/X" + number;
  if (number.empty() || path.size() >= sizeof displaySocket.sun_path) {
    return;
  }
  displaySocket.sun_family = AF_UNIX;
  std::memcpy(displaySocket.sun_path, path.c_str(), path.size() + 1);
  displaySocketLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

bool DisplaySocketListens() {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    return true;
  }
  const bool listens =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&displaySocket), displaySocketLength) == 0;
  ::close(probe);
  return listens;
}

void OnFaultWhileQtConnects(int signal) {
  if (displaySocketLength != 0 && !DisplaySocketListens()) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, goneLine.data(), goneLine.size());
    ::_exit(EXIT_FAILURE);
  }
  ::sigaction(signal, &faultDefault, nullptr);
}

void CatchFaultsWhileQtConnects() {
  PrepareForAFaultWhileQtConnects();
  struct sigaction action {};
  action.sa_handler = &OnFaultWhileQtConnects;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigaction(SIGSEGV, &action, &faultDefault);
}

// Qt's xcb platform reports the loss as a warning and then exits; nothing else it says is
// touched, once it is connected.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
    SayTheServerWentAndEnd();
  }
  if (qtIsConnecting) {
    if (type != QtFatalMsg) {
      held.push_back({type, context.category != nullptr ? context.category : "", message});
      return;
    }
    if (!XServerAnswers()) {
      SayTheServerWentAndEnd();
    }
    PassOnHeldMessages();
  }
  PassOn(type, context, message);
}

}  // namespace

void EndInOneLineWhenTheXServerGoes() {
  // A write to a server that has closed the connection would end the program by SIGPIPE,
  // silently; ignored, the write fails and the connection's own error path says the line.
  ::signal(SIGPIPE, SIG_IGN);
  XSetIOErrorHandler(&OnXlibConnectionLost);
  qtIsConnecting = true;
  CatchFaultsWhileQtConnects();
  qt_handler = qInstallMessageHandler(&OnQtMessage);
}

void QtIsConnected() {
  // Qt's xcb platform puts an Xlib handler of its own in place as it connects, which ends
  // through Xlib's default words, once for each connection that notices the loss: the one line
  // is said by this program's handler again.
  XSetIOErrorHandler(&OnXlibConnectionLost);
  ::sigaction(SIGSEGV, &faultDefault, nullptr);
  qtIsConnecting = false;
  PassOnHeldMessages();
}

bool XServerAnswers() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return false;
  }
  XCloseDisplay(display);
  return true;
}

void EndIfTheXServerWentAway() {
  if (!XServerAnswers()) {
    SayTheServerWentAndEnd();
  }
}
