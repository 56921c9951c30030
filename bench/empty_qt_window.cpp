// The floor the toolkit sets: an empty Qt window, started the way the program starts, with the
// same probe. Reports when it was first shown and its resident set then, and ends.
#include <QApplication>
#include <QString>
#include <QWidget>

#include "bench/measure.h"

int main(int argc, char* argv[]) {
  bench::UseX11UnlessChosen();
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Empty Qt window"));
  bench::WhenFirstShown([] {
    bench::Report("shown_at_us", bench::RealtimeMicroseconds());
    bench::Report("rss_kb", bench::ResidentKilobytes());
    bench::EndRun();
  });
  window.show();
  return application.exec();
}
