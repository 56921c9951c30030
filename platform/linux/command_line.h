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
// controls of a terminal written as escapes, and cut after so many characters, so that the
// message stays one line.
std::string Shown(std::string_view argument, std::size_t characters = 60);

// What --version and --help print.
std::string VersionText();
std::string HelpText();

}  // namespace command_line
