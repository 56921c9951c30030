// The Linux program's entry: the command line, Qt on the X server, then the main window until it
// is unloaded.
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "main_window/frmQRVL.h"
#include "platform/linux/command_line.h"
#include "platform/linux/platform_start.h"
#include "platform/linux/x_server_loss.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include "platform/linux/os/x_connection.h"

namespace {

// Usage errors end with status 2, as in other command-line programs.
constexpr int kUsageError = 2;

// Writes an answer to standard output; false where it could not be written whole (a full disk,
// a closed pipe), which is said on standard error.
bool Print(const std::string& text, const char* what) {
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (!written) {
    std::fprintf(stderr, "quorvel: cannot write the %s: %s\n", what,
                 errno != 0 ? std::strerror(errno) : "write error");
  }
  return written;
}

// Answers --version, --help and a command line it cannot take, without any display.
int Answer(const command_line::Request& request) {
  switch (request.action) {
    case command_line::Action::ShowVersion:
      return Print(command_line::VersionText(), "version") ? EXIT_SUCCESS : EXIT_FAILURE;
    case command_line::Action::ShowHelp:
      return Print(command_line::HelpText(), "help") ? EXIT_SUCCESS : EXIT_FAILURE;
    default:
      std::fprintf(stderr, "%s\n", request.error.c_str());
      return kUsageError;
  }
}

// -display names the X server for Qt; the X providers and the check below open the display
// from the environment, so they are sent to the same server.
void UseDisplayNamed(const std::string& display) {
  if (!display.empty()) {
    setenv("DISPLAY", display.c_str(), 1);
  }
}

// The program's own window lives on the X server, also in a Wayland session (through
// XWayland): only there is it kept above the others and centred. A platform named on the
// command line is kept. Returns what the environment asked for where it was set aside.
std::string UseX11UnlessChosenOnTheCommandLine(const command_line::Request& request) {
  const std::string asked = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
  const std::string platform = command_line::PlatformToSet(request.platform, asked);
  if (platform.empty()) {
    return {};
  }
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
  return asked;
}

// The platform plugin Qt is about to start: -platform, else the environment's choice.
std::string ChosenPlatform(const command_line::Request& request) {
  return request.platform.empty() ? qEnvironmentVariable("QT_QPA_PLATFORM").toStdString()
                                  : request.platform;
}

void ReportNoXDisplay(const std::string& environmentPlatformSetAside) {
  std::fprintf(
      stderr, "%s\n",
      command_line::NoXDisplayLine(std::getenv("DISPLAY"), environmentPlatformSetAside).c_str());
}

// The display is checked by opening the connection that the operations on windows use: the
// check and their first use share it, where a probe of its own would make one more connection
// to the X server at every start.
bool TheXServerAnswers() { return os_linux::XConnection::Instance() != nullptr; }

}  // namespace

int main(int argc, char* argv[]) {
  const command_line::Request request = command_line::Read(argc, argv);
  if (request.action != command_line::Action::Run) {
    return Answer(request);
  }
  UseDisplayNamed(request.display);
  const std::string setAside = UseX11UnlessChosenOnTheCommandLine(request);
  EndInOneLineWhenTheXServerGoes();
  if (!TheXServerAnswers()) {
    ReportNoXDisplay(setAside);
    return EXIT_FAILURE;
  }
  std::optional<PlatformStartWatch> starting(std::in_place, ChosenPlatform(request));
  QApplication application(argc, argv);
  starting.reset();
  QtIsConnected();
  // Launchers match the window to its desktop entry by this name (the Wayland app_id, and
  // _KDE_NET_WM_DESKTOP_FILE on X11), and end their start-up feedback with it.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));
  return RunQuorvel();
}
