// What the command line asks of the Linux program, read before Qt sees it. Qt's own options
// (-platform, -display, -style, ...) are recognised and left in place for QApplication.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace command_line {

enum class Action { Run, ShowVersion, ShowHelp, Refuse };

struct Request {
  Action action = Action::Run;
  // The X display named by -display, empty where none was named.
  std::string display;
  // The Qt platform plugin named by -platform, empty where none was named.
  std::string platform;
  // Why the command line is refused: one line, without the line end.
  std::string error;
};

Request Read(int argc, const char* const argv[]);

// An argument as an error message may show it: control characters, invalid UTF-8 and the
// controls of a terminal written as escapes, and cut where what is shown, escapes included,
// would pass so many characters ("..." then says that more was left out), so that the message
// stays one line.
std::string Shown(std::string_view argument, std::size_t characters = 60);

// What QT_QPA_PLATFORM is set to before Qt starts; empty where it is left as it is. The
// program's own window is an X11 window (through XWayland in a Wayland session), also where
// only the environment asks for another platform, as sway and Hyprland users often set
// QT_QPA_PLATFORM=wayland for every program; -platform on the command line stands, and so does
// an environment that asks for xcb with options of its own.
std::string PlatformToSet(std::string_view commandLinePlatform,
                          std::string_view environmentPlatform);

// The one line said where the X display cannot be opened. display: DISPLAY, or null where it
// is not set. environmentPlatformSetAside: what QT_QPA_PLATFORM asked for where the program set
// it aside, else empty.
std::string NoXDisplayLine(const char* display, std::string_view environmentPlatformSetAside);

// What --version and --help print.
std::string VersionText();
std::string HelpText();

}  // namespace command_line
