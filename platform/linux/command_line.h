// What the command line asks of the Linux program, read before Qt sees it. Qt's own options
// (-platform, -display, -style, ...) are recognised and left in place for QApplication.
#pragma once

#include <string>

namespace command_line {

enum class Action { Run, ShowVersion, ShowHelp, Refuse };

struct Request {
  Action action = Action::Run;
  // The X display named by -display, empty where none was named.
  std::string display;
  // Why the command line is refused: one line, without the line end.
  std::string error;
};

Request Read(int argc, const char* const argv[]);

// What --version and --help print.
std::string VersionText();
std::string HelpText();

}  // namespace command_line
