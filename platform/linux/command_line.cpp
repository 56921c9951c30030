#include "platform/linux/command_line.h"

#include <span>
#include <string_view>
#include <utility>

#include "quorvel_version.h"

namespace command_line {
namespace {

// Qt's standard options, as QGuiApplication, QApplication and the xcb platform take them. Qt
// accepts each with one dash or two.
constexpr std::string_view kQtOptionsWithValue[] = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "qwindowicon",
                                                    "qwindowtitle",
                                                    "session",
                                                    "display",
                                                    "geometry",
                                                    "title",
                                                    "icon",
                                                    "name",
                                                    "visual",
                                                    "style",
                                                    "stylesheet"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "sync",
                                         "nograb",  "dograb",      "testability"};
// Written as -option=value.
constexpr std::string_view kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  for (const std::string_view candidate : names) {
    if (name == candidate) {
      return true;
    }
  }
  return false;
}

bool IsJoinedQtOption(std::string_view name) {
  for (const std::string_view prefix : kQtJoinedOptions) {
    if (name.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

// The option's name without its leading dashes (one or two, as Qt allows).
std::string_view QtName(std::string_view argument) {
  argument.remove_prefix(1);
  if (argument.substr(0, 1) == "-") {
    argument.remove_prefix(1);
  }
  return argument;
}

Request Refusal(std::string error) {
  Request request;
  request.action = Action::Refuse;
  request.error = std::move(error) + " (see 'quorvel --help')";
  return request;
}

}  // namespace

Request Read(int argc, const char* const argv[]) {
  Request request;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--version") {
      return Request{.action = Action::ShowVersion};
    }
    if (argument == "--help" || argument == "-h") {
      return Request{.action = Action::ShowHelp};
    }
    if (argument.size() < 2 || argument[0] != '-') {
      return Refusal("quorvel: unexpected argument '" + std::string(argument) + "'");
    }
    const std::string_view name = QtName(argument);
    if (IsOneOf(name, kQtFlags) || IsJoinedQtOption(name)) {
      continue;
    }
    if (!IsOneOf(name, kQtOptionsWithValue)) {
      return Refusal("quorvel: unknown option '" + std::string(argument) + "'");
    }
    if (index + 1 == argc) {
      return Refusal("quorvel: option '" + std::string(argument) + "' needs a value");
    }
    ++index;
    if (name == "display") {
      request.display = argv[index];
    }
  }
  return request;
}

std::string VersionText() { return std::string("Quorvel ") + quorvel_version::kText + "\n"; }

std::string HelpText() {
  return "Usage: quorvel [OPTION]...\n"
         "A small task manager. Quorvel shows one window that stays above the others and lists\n"
         "either every titled top-level window or every running process of this user. For the\n"
         "selected entry it shows its key and text, brings its window to the front, ends the\n"
         "program that owns a window (after a confirmation) or asks a process to end cleanly.\n"
         "It needs an X11 session (XWayland will do).\n"
         "\n"
         "Options:\n"
         "  -display DISPLAY   use this X display instead of $DISPLAY\n"
         "  -platform NAME     use this Qt platform plugin (default: xcb)\n"
         "  -h, --help         show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "Qt's other standard options (-style, -stylesheet, -reverse, -geometry, ...) work as in\n"
         "every Qt program.\n";
}

}  // namespace command_line
