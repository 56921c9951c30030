// A window with the title given as its argument, on whichever Qt platform the environment
// chooses: native Wayland (QT_QPA_PLATFORM=wayland) or X11 through XWayland (xcb). It writes
// "shown" once it is on screen. Asked with SIGUSR1, it answers "state active" or "state
// inactive": whether the compositor has activated it now, an answer that is never stale.
// With QUORVEL_TEST_UNDUMPABLE=1 in its environment the program protects itself first
// (PR_SET_DUMPABLE 0), as password managers do.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QString>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>

namespace {

class TestWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(0, 0, width(), height(), Qt::darkCyan);
  }
};

volatile std::sig_atomic_t asked = 0;

void OnAsked(int /*signal*/) { asked = 1; }

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* undumpable = std::getenv("QUORVEL_TEST_UNDUMPABLE");
  if (undumpable != nullptr && std::strcmp(undumpable, "1") == 0 &&
      prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "%s: cannot protect itself\n", argv[0]);
    return 1;
  }
  QGuiApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  TestWindow window;
  window.setTitle(QString::fromUtf8(argv[1]));
  window.resize(320, 200);
  std::signal(SIGUSR1, OnAsked);
  // The handler may only set a flag; the answer is written from the event loop.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&window] {
    if (asked != 0) {
      asked = 0;
      Say(window.isActive() ? "state active" : "state inactive");
    }
  });
  answer.start(10);
  QObject::connect(&window, &QWindow::visibleChanged, [&window] {
    if (window.isVisible()) {
      Say("shown");
    }
  });
  window.show();
  return QGuiApplication::exec();
}
