// The forms provider tests run the real Qt runtime on the X server of with-x-session.
#include <QApplication>
#include <QByteArray>
#include <cstdlib>

#include "gtest/gtest.h"

int main(int argc, char* argv[]) {
  // A reboot confirmation is only ever answered with Cancel here; should one be confirmed by
  // mistake all the same, the request finds no system bus to go to.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-tests-have-no-system-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  // Death tests start afresh in a new process rather than fork one that has GUI threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
