// Bad input from other programs, through the real Linux providers and the program's own form
// on the Qt runtime, on the X server of with-x-session.
#include <QApplication>
#include <QByteArray>
#include <cstdlib>

#include "gtest/gtest.h"

int main(int argc, char* argv[]) {
  // No test here presses Reboot; should one all the same, the request finds no system bus.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-tests-have-no-system-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
