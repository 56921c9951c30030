// A window with the title given as its argument, on whichever Qt platform the environment
// chooses: native Wayland (QT_QPA_PLATFORM=wayland) or X11 through XWayland (xcb). It writes
// "shown" once it is on screen and "active" or "inactive" each time the compositor gives or
// takes its activation, so that a test can wait for these to happen.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QString>
#include <cstdio>

namespace {

class TestWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(0, 0, width(), height(), Qt::darkCyan);
  }
};

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  TestWindow window;
  window.setTitle(QString::fromUtf8(argv[1]));
  window.resize(320, 200);
  QObject::connect(&window, &QWindow::activeChanged,
                   [&window] { Say(window.isActive() ? "active" : "inactive"); });
  QObject::connect(&window, &QWindow::visibleChanged, [&window] {
    if (window.isVisible()) {
      Say("shown");
    }
  });
  window.show();
  return QGuiApplication::exec();
}
