// The Linux program's start-up choices that need no display: how a refused argument is shown,
// which Qt platform its window starts on, and the line said where there is no X display.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/linux/command_line.h"

namespace {

std::string Times(std::size_t count, const std::string& piece) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) {
    text += piece;
  }
  return text;
}

// The characters of shown text: each UTF-8 sequence is one.
std::size_t CharactersOf(const std::string& text) {
  std::size_t count = 0;
  for (const char byte : text) {
    count += (static_cast<unsigned char>(byte) & 0xC0) == 0x80 ? 0u : 1u;
  }
  return count;
}

struct ShownCase {
  const char* name;
  std::string argument;
  std::string shown;
};

// What the default of 60 characters shows of each argument: escapes count with all their
// characters, and one that would pass the limit is left out whole.
TEST(ShownArgument, IsCutWhereWhatIsShownEscapesIncludedReachesTheLimit) {
  const ShownCase cases[] = {
      {"empty", "", ""},
      {"plain text that fits", "--bogus", "--bogus"},
      {"plain text one over", Times(61, "x"), Times(60, "x") + "..."},
      {"plain text at the limit", Times(60, "x"), Times(60, "x")},
      {"escapes of four", Times(100, "\x1b"), Times(15, "\\x1B") + "..."},
      {"escapes of six", Times(100, "\u202e"), Times(10, "\\u202E") + "..."},
      {"invalid bytes", Times(20, "\xff"), Times(15, "\\xFF") + "..."},
      {"backslashes", Times(40, "\\"), Times(30, "\\\\") + "..."},
      {"an escape that just fits", Times(56, "x") + "\x1b", Times(56, "x") + "\\x1B"},
      {"an escape that would pass the limit", Times(57, "x") + "\x1b" + "y",
       Times(57, "x") + "..."},
      {"characters beyond ASCII count once", Times(70, "\u4e2d"), Times(60, "\u4e2d") + "..."},
      {"a terminal's colour sequence", "--bad\x1b[31mred\nsecond line",
       "--bad\\x1B[31mred\\x0Asecond line"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = command_line::Shown(c.argument);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(CharactersOf(shown), 60u + 3u) << "the limit and the three dots";
  }
}

TEST(ShownArgument, TakesTheLimitItIsGiven) {
  EXPECT_EQ(command_line::Shown(Times(10, "\x7f"), 9), "\\x7F\\x7F...");
  EXPECT_EQ(command_line::Shown("abc", 0), "...");
}

struct PlatformCase {
  const char* name;
  std::string commandLine;  // -platform's value, empty where not given
  std::string environment;  // QT_QPA_PLATFORM, empty where not set
  std::string set;          // what QT_QPA_PLATFORM is set to, empty where left as it is
};

TEST(WindowPlatform, IsX11UnlessTheCommandLineOrAnXcbEnvironmentChoosesIt) {
  const PlatformCase cases[] = {
      {"nothing chosen", "", "", "xcb"},
      {"the environment asks for Wayland, as sway users set it", "", "wayland", "xcb"},
      {"the environment lists Wayland first", "", "wayland;xcb", "xcb"},
      {"the environment asks for another plugin", "", "offscreen", "xcb"},
      {"the environment asks for xcb", "", "xcb", ""},
      {"the environment asks for xcb with options", "", "xcb:nograb", ""},
      {"the environment lists xcb first", "", "xcb;wayland", ""},
      {"-platform wayland stands", "wayland", "", ""},
      {"-platform wayland stands over the environment", "wayland", "xcb", ""},
      {"-platform xcb stands", "xcb", "wayland", ""},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_line::PlatformToSet(c.commandLine, c.environment), c.set);
  }
}

TEST(NoXDisplay, IsOneLineThatNamesTheDisplayAndThePlatformSetAside) {
  EXPECT_EQ(command_line::NoXDisplayLine(nullptr, ""),
            "quorvel: cannot open the X display (DISPLAY is not set); Quorvel needs an X11 "
            "session (XWayland will do)");
  EXPECT_EQ(command_line::NoXDisplayLine(":4711", "wayland"),
            "quorvel: cannot open the X display \":4711\"; Quorvel needs an X11 session "
            "(XWayland will do), also where QT_QPA_PLATFORM asks for \"wayland\"");
  const std::string line = command_line::NoXDisplayLine(":1\n\x1b[2J", "wayland\r");
  EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

}  // namespace
