// The floor the toolkit sets: an empty Qt window, started the way the program starts, with the
// same probe. Reports when it was first shown and its resident set then, and ends.
// With the argument "label" the window shows one line of text: the first text a Qt program
// draws sets up the fonts (fontconfig's configuration and caches, FreeType, HarfBuzz), which
// an empty window never pays for.
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <cstring>

#include "bench/measure.h"

int main(int argc, char* argv[]) {
  bench::UseX11UnlessChosen();
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Empty Qt window"));
  QLabel label(&window);
  if (argc > 1 && std::strcmp(argv[argc - 1], "label") == 0) {
    label.setText(QStringLiteral("Window:"));
  } else {
    label.hide();
  }
  bench::WhenFirstShown([] {
    bench::Report("shown_at_us", bench::RealtimeMicroseconds());
    bench::Report("rss_kb", bench::ResidentKilobytes());
    bench::EndRun();
  });
  window.show();
  return application.exec();
}
