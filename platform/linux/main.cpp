// The Linux program's entry: Qt on the X server, then the main window until it is unloaded.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

#include "main_window/frmQRVL.h"
#include "platform/linux/x_server_loss.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// The program lists, activates and ends X11 windows, so its own window lives on the X server
// too, also in a Wayland session (through XWayland). A platform the user chose is kept.
void UseX11UnlessChosen() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
  }
}

bool CanOpenXDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return false;
  }
  XCloseDisplay(display);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  UseX11UnlessChosen();
  EndInOneLineWhenTheXServerGoes();
  if (!CanOpenXDisplay()) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "quorvel: cannot open the X display %s%s%s; Quorvel needs an X11 session "
                 "(XWayland will do)\n",
                 name != nullptr ? "\"" : "", name != nullptr ? name : "(DISPLAY is not set)",
                 name != nullptr ? "\"" : "");
    return EXIT_FAILURE;
  }
  QApplication application(argc, argv);
  return RunQuorvel();
}
