#include "platform/linux/command_line.h"

#include <cstdint>
#include <cstdio>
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

// The length of the UTF-8 sequence that starts at text[at], and its code point; 0 for a byte
// that starts no valid sequence (a stray continuation byte, an overlong form, a surrogate).
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07u, smallest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < smallest || code > 0x10FFFF || surrogate ? 0 : length;
}

// Characters a terminal acts on or that change how the rest of the line reads: the C0 and C1
// controls, DEL, and the marks that reorder or hide text.
bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

std::string Escaped(const char* format, unsigned value) {
  char escape[12];
  std::snprintf(escape, sizeof escape, format, value);
  return escape;
}

// What an argument shows as: its text, how many characters that is, and how many of the
// argument's bytes it stands for. An escape is shown whole or not at all.
struct ShownPiece {
  std::string text;
  std::size_t characters = 0;
  std::size_t bytes = 0;
};

ShownPiece PieceAt(std::string_view argument, std::size_t at) {
  char32_t code = 0;
  const std::size_t length = Utf8Sequence(argument, at, code);
  if (length == 0) {
    return {Escaped("\\x%02X", static_cast<unsigned char>(argument[at])), 4, 1};
  }
  if (code == '\\') {
    return {"\\\\", 2, 1};
  }
  if (IsControl(code)) {
    return code < 0x80 ? ShownPiece{Escaped("\\x%02X", static_cast<unsigned>(code)), 4, length}
                       : ShownPiece{Escaped("\\u%04X", static_cast<unsigned>(code)), 6, length};
  }
  return {std::string(argument.substr(at, length)), 1, length};
}

// The Qt platform of the program's own window: its X11 windows are kept above the others and
// centred, which a Wayland compositor does not let a client do.
constexpr std::string_view kX11Platform = "xcb";

// The name of the first platform QT_QPA_PLATFORM lists ("wayland;xcb"), without its options
// ("xcb:nograb").
std::string_view FirstPlatformName(std::string_view platforms) {
  platforms = platforms.substr(0, platforms.find(';'));
  return platforms.substr(0, platforms.find(':'));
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
    // The end of the options: the program takes no other arguments.
    if (argument == "--") {
      if (index + 1 < argc) {
        return Refusal("quorvel: unexpected argument '" + Shown(argv[index + 1]) + "'");
      }
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      return Refusal("quorvel: unexpected argument '" + Shown(argument) + "'");
    }
    const std::string_view name = QtName(argument);
    if (IsOneOf(name, kQtFlags) || IsJoinedQtOption(name)) {
      continue;
    }
    if (!IsOneOf(name, kQtOptionsWithValue)) {
      return Refusal("quorvel: unknown option '" + Shown(argument) + "'");
    }
    if (index + 1 == argc) {
      return Refusal("quorvel: option '" + Shown(argument) + "' needs a value");
    }
    ++index;
    if (name == "display") {
      request.display = argv[index];
    } else if (name == "platform") {
      request.platform = argv[index];
    }
  }
  return request;
}

std::string Shown(std::string_view argument, std::size_t characters) {
  std::string shown;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < argument.size()) {
    const ShownPiece piece = PieceAt(argument, at);
    if (used + piece.characters > characters) {
      break;
    }
    shown += piece.text;
    used += piece.characters;
    at += piece.bytes;
  }
  if (at < argument.size()) {
    shown += "...";
  }
  return shown;
}

std::string PlatformToSet(std::string_view commandLinePlatform,
                          std::string_view environmentPlatform) {
  if (!commandLinePlatform.empty() || FirstPlatformName(environmentPlatform) == kX11Platform) {
    return {};
  }
  return std::string(kX11Platform);
}

std::string NoXDisplayLine(const char* display, std::string_view environmentPlatformSetAside) {
  std::string line = "quorvel: cannot open the X display ";
  line += display != nullptr ? "\"" + Shown(display) + "\"" : "(DISPLAY is not set)";
  line += "; Quorvel needs an X11 session (XWayland will do)";
  if (!environmentPlatformSetAside.empty()) {
    line += ", also where QT_QPA_PLATFORM asks for \"" + Shown(environmentPlatformSetAside) + "\"";
  }
  return line;
}

std::string VersionText() { return std::string("Quorvel ") + quorvel_version::kText + "\n"; }

std::string HelpText() {
  // Lines of at most 79 columns: a terminal of 80 shows each on one line.
  return "Usage: quorvel [OPTION]...\n"
         "A small task manager. Quorvel shows one window that stays above the others\n"
         "and lists either every titled top-level window or every running process\n"
         "whose executable it may read. For the selected entry it shows its key and\n"
         "text, brings its window to the front, ends the program that owns a window\n"
         "(after a confirmation) or asks a process to end cleanly. Its own window is\n"
         "an X11 window: it needs an X display, which XWayland gives in a Wayland\n"
         "session.\n"
         "\n"
         "Options:\n"
         "  -display DISPLAY   use this X display instead of $DISPLAY\n"
         "  -platform NAME     use this Qt platform plugin (default: xcb, also where\n"
         "                     QT_QPA_PLATFORM names another)\n"
         "  -h, --help         show this help and exit\n"
         "  --version          show the version and exit\n"
         "  --                 end the options (Quorvel takes no other arguments)\n"
         "\n"
         "Qt's other standard options (-style, -stylesheet, -reverse, -geometry, ...)\n"
         "work as in every Qt program. The keys, the exit statuses and the environment\n"
         "are described in quorvel(1).\n";
}

}  // namespace command_line
