// Titles other programs give their windows, as bad as they come: 64 KiB long, invalid UTF-8,
// control bytes, a NUL inside. The walk lists each with its bytes, and the form shows, selects,
// activates and asks about each without breaking. Only windows this test creates are looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "form_entries.h"
#include "form_session.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_actions/display_text.h"
#include "tests/linux/os/child_process.h"

// Xlib after GoogleTest and the program's headers: its macros would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using quorvel_badinput::ShownEntry;

constexpr std::size_t k64KiB = 64 * 1024;

// How long the X server may take to pass an event on, on a loaded machine; only a failing
// test waits this long.
constexpr auto kPatience = std::chrono::seconds(15);

std::string Repeated(const std::string& piece, std::size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) {
    text += piece;
  }
  return text;
}

std::string Letters(std::size_t bytes) {
  std::string text(bytes, 'a');
  for (std::size_t at = 0; at < bytes; ++at) {
    text[at] = static_cast<char>('a' + at % 26);
  }
  return text;
}

bool IsValidUtf8(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u;
    } else {
      return false;
    }
    if (at + length > text.size()) {
      return false;
    }
    for (std::size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(text[at + next]);
      if ((byte & 0xC0u) != 0x80u) {
        return false;
      }
      code = (code << 6) | (byte & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

// The title as the program's list holds it: at most 4 KiB, a longer one cut before the character
// that the limit would split.
std::string ListedTitle(const std::string& title) {
  constexpr std::size_t kLimit = 4096;
  if (title.size() <= kLimit) {
    return title;
  }
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0u) == 0x80u) {
    --cut;
  }
  return title.substr(0, cut);
}

struct TitleCase {
  const char* description;
  const char* property;
  const char* type;
  std::string bytes;                  // what the other program wrote into the property
  std::optional<std::string> listed;  // the walk's title; nullopt: whatever the conversion makes
};

std::vector<TitleCase> TitleCases() {
  using namespace std::string_literals;
  return {
      {"64 KiB of letters", "_NET_WM_NAME", "UTF8_STRING", Letters(k64KiB), Letters(k64KiB)},
      {"64 KiB of three-byte characters", "_NET_WM_NAME", "UTF8_STRING",
       Repeated("\xE7\xAA\x93", k64KiB), Repeated("\xE7\xAA\x93", k64KiB)},
      {"64 KiB of bytes UTF-8 never uses", "_NET_WM_NAME", "UTF8_STRING",
       std::string(k64KiB, '\xFF'), std::string(k64KiB, '\xFF')},
      {"control bytes", "_NET_WM_NAME", "UTF8_STRING",
       "\x01\x02\a\b\t\n\v\f\r\x1B[31mred\x1B[0m\x7F end",
       "\x01\x02\a\b\t\n\v\f\r\x1B[31mred\x1B[0m\x7F end"},
      {"C1 controls and a direction override", "_NET_WM_NAME", "UTF8_STRING",
       "\xC2\x85\xC2\x9B\xE2\x80\xAE reversed", "\xC2\x85\xC2\x9B\xE2\x80\xAE reversed"},
      {"stray continuation bytes", "_NET_WM_NAME", "UTF8_STRING", "\x80\xBF stray",
       "\x80\xBF stray"},
      {"a sequence cut at the end", "_NET_WM_NAME", "UTF8_STRING", "cut \xE7\xAA", "cut \xE7\xAA"},
      {"overlong encodings", "_NET_WM_NAME", "UTF8_STRING", "\xC0\xAF\xE0\x80\xAF over",
       "\xC0\xAF\xE0\x80\xAF over"},
      {"an encoded surrogate", "_NET_WM_NAME", "UTF8_STRING", "\xED\xA0\x80 half",
       "\xED\xA0\x80 half"},
      {"a NUL inside", "_NET_WM_NAME", "UTF8_STRING", "before\0after"s, "before"},
      {"a NUL first", "_NET_WM_NAME", "UTF8_STRING", "\0hidden"s, ""},
      {"Latin-1 legacy name with control bytes", "WM_NAME", "STRING", "Caf\xE9\x01\x7F",
       "Caf\xC3\xA9\x01\x7F"},
      {"64 KiB Latin-1 legacy name", "WM_NAME", "STRING", std::string(k64KiB, '\xE9'),
       Repeated("\xC3\xA9", 2 * k64KiB)},
      {"legacy name of invalid UTF-8", "WM_NAME", "UTF8_STRING", "\xF8\x88\x80\x80\x80 five",
       "\xF8\x88\x80\x80\x80 five"},
      {"compound text that is not", "WM_NAME", "COMPOUND_TEXT", "\x1B$)A\xFF\xFE\x1B",
       std::nullopt},
  };
}

class BadTitles : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "run inside with-x-session";
    // Activation requests go to the root window; this connection hears them.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    for (const TitleCase& title : cases_) {
      windows_.push_back(WindowTitled(title));
    }
    XSync(display_, False);
  }

  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  os::HWND WindowTitled(const TitleCase& title) {
    const ::Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 80, 60, 0, 0, 0);
    XChangeProperty(display_, window, XInternAtom(display_, title.property, False),
                    XInternAtom(display_, title.type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.bytes.data()),
                    static_cast<int>(title.bytes.size()));
    return static_cast<os::HWND>(window);
  }

  // Whether a request to activate the window reaches the root window before patience ends.
  bool ActivationRequestedFor(os::HWND window) {
    const ::Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(display_, False);
      while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == active &&
            event.xclient.window == window) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void ForgetEarlierEvents() { XSync(display_, True); }

  // Maps every test window and waits until the window manager has shown each: activation goes
  // to a window the user can see, never to one that was never shown.
  bool ShowWindows() {
    for (const os::HWND window : windows_) {
      XMapWindow(display_, static_cast<::Window>(window));
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto viewable = [&](os::HWND window) {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display_, static_cast<::Window>(window), &attributes) != 0 &&
             attributes.map_state == IsViewable;
    };
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(display_, False);
      if (std::all_of(windows_.begin(), windows_.end(), viewable)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The listed title of the case, where the case fixes one.
  static bool ListedWithBytes(const TitleCase& title) {
    return title.listed.has_value() && !title.listed->empty();
  }

  Display* display_ = nullptr;
  const std::vector<TitleCase> cases_ = TitleCases();
  std::vector<os::HWND> windows_;
};

struct Visit {
  int length = -1;
  std::string title;
};

// What the walk gives for the window: its title's length and the copied title.
std::optional<Visit> VisitInWalk(os::HWND wanted) {
  for (os::HWND window = os::GetWindow(wanted, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    if (window != wanted) {
      continue;
    }
    Visit visit;
    visit.length = os::GetWindowTextLengthA(window);
    std::vector<char> buffer(static_cast<std::size_t>(std::max(visit.length, 0)) + 1, 'x');
    const int copied = os::GetWindowTextA(window, buffer.data(), visit.length + 1);
    visit.title.assign(buffer.data(), static_cast<std::size_t>(std::max(copied, 0)));
    return visit;
  }
  return std::nullopt;
}

TEST_F(BadTitles, TheWalkGivesEachTitleWithItsBytes) {
  for (std::size_t index = 0; index < cases_.size(); ++index) {
    const TitleCase& title = cases_[index];

    const auto visit = VisitInWalk(windows_[index]);

    ASSERT_TRUE(visit.has_value()) << title.description;
    EXPECT_EQ(static_cast<std::size_t>(visit->length), visit->title.size()) << title.description;
    if (title.listed) {
      EXPECT_TRUE(visit->title == ListedTitle(*title.listed)) << title.description;
    }
    os::DWORD owner = 0;
    os::GetWindowThreadProcessId(windows_[index], &owner);
    EXPECT_EQ(owner, static_cast<os::DWORD>(::getpid())) << title.description;
  }
}

// The list shows each window the walk finds titled under its own handle; selecting the entry
// fills the detail boxes with the handle and with the entry's text shown isolated; the entry's
// text is the title itself (up to 4 KiB) wherever the title is valid UTF-8.
TEST_F(BadTitles, TheFormListsAndSelectsEachUnderItsOwnHandle) {
  std::vector<std::string> walked;
  for (const os::HWND window : windows_) {
    const auto visit = VisitInWalk(window);
    ASSERT_TRUE(visit.has_value());
    walked.push_back(visit->title);
  }
  frmQRVL form;
  std::vector<std::optional<ShownEntry>> shown;

  quorvel_test::RunFormScenario(form, [&] {
    quorvel_badinput::ClickRefresh(form);
    for (const os::HWND window : windows_) {
      shown.push_back(quorvel_badinput::SelectEntryWithKey(static_cast<std::int32_t>(window)));
    }
  });

  ASSERT_EQ(shown.size(), cases_.size());
  for (std::size_t index = 0; index < cases_.size(); ++index) {
    const char* description = cases_[index].description;
    if (walked[index].empty()) {
      EXPECT_FALSE(shown[index].has_value()) << description << ": untitled, not listed";
      continue;
    }
    ASSERT_TRUE(shown[index].has_value()) << description;
    EXPECT_EQ(shown[index]->handle_box, std::to_string(windows_[index])) << description;
    EXPECT_TRUE(shown[index]->details_box == qRVL::IsolatedForDisplay(shown[index]->text))
        << description;
    EXPECT_FALSE(shown[index]->text.empty()) << description;
    if (IsValidUtf8(walked[index])) {
      EXPECT_TRUE(shown[index]->text == ListedTitle(walked[index])) << description;
    }
  }
}

// Found while writing these tests: the Window box is a Qt line edit, which keeps at most
// 32767 characters, so a longer title shows cut there while the list has it whole. Enable
// once the box takes any length.
TEST_F(BadTitles, TheWindowBoxHoldsTheWholeTitleOfTheSelectedEntry) {
  frmQRVL form;
  std::vector<std::optional<ShownEntry>> shown;

  quorvel_test::RunFormScenario(form, [&] {
    for (const os::HWND window : windows_) {
      shown.push_back(quorvel_badinput::SelectEntryWithKey(static_cast<std::int32_t>(window)));
    }
  });

  for (std::size_t index = 0; index < shown.size(); ++index) {
    if (shown[index]) {
      EXPECT_TRUE(shown[index]->details_box == qRVL::IsolatedForDisplay(shown[index]->text))
          << cases_[index].description;
    }
  }
}

// Activation goes by the entry's text: a title in valid UTF-8, however long or odd, finds its
// window again.
TEST_F(BadTitles, ActivationFindsTheWindowByItsUtf8Title) {
  frmQRVL form;
  ASSERT_TRUE(ShowWindows());
  std::vector<std::size_t> activated;

  quorvel_test::RunFormScenario(form, [&] {
    for (std::size_t index = 0; index < cases_.size(); ++index) {
      if (!ListedWithBytes(cases_[index]) || !IsValidUtf8(*cases_[index].listed)) {
        continue;
      }
      ForgetEarlierEvents();
      quorvel_badinput::ActivateEntryWithKey(form, static_cast<std::int32_t>(windows_[index]));
      if (ActivationRequestedFor(windows_[index])) {
        activated.push_back(index);
      } else {
        ADD_FAILURE() << cases_[index].description << ": no activation request";
      }
    }
  });

  EXPECT_FALSE(activated.empty());
}

// Found while writing these tests: the Qt list keeps its entries as Unicode text, so the bytes
// of a title in invalid UTF-8 come back from the entry replaced (U+FFFD) and activation by
// the entry's text cannot find the window any more. Enable once the list keeps the bytes.
TEST_F(BadTitles, ActivationFindsTheWindowByAnInvalidUtf8Title) {
  frmQRVL form;
  ASSERT_TRUE(ShowWindows());

  quorvel_test::RunFormScenario(form, [&] {
    for (std::size_t index = 0; index < cases_.size(); ++index) {
      if (!ListedWithBytes(cases_[index]) || IsValidUtf8(*cases_[index].listed)) {
        continue;
      }
      ForgetEarlierEvents();
      quorvel_badinput::ActivateEntryWithKey(form, static_cast<std::int32_t>(windows_[index]));
      EXPECT_TRUE(ActivationRequestedFor(windows_[index])) << cases_[index].description;
    }
  });
}

// A message box keeps within the screen: a prompt too long for it keeps its start and its end,
// and the middle it leaves out is marked with an ellipsis. Anything else is the prompt whole.
bool ShownWhole(const std::string& shown, const std::string& prompt) {
  const std::string ellipsis = "\u2026";
  const std::size_t mark = shown.find(ellipsis);
  if (shown == prompt || mark == std::string::npos) {
    return shown == prompt;
  }
  const std::string start = shown.substr(0, mark);
  const std::string end = shown.substr(mark + ellipsis.size());
  return shown.size() < prompt.size() && prompt.starts_with(start) && prompt.ends_with(end);
}

// The confirmation names the window by its title; the answer here is always Cancel, and the
// windows belong to children of this test.
TEST(BadTitlesOfChildren, TheTerminationPromptCarriesTheTitle) {
  const std::vector<std::string> titles = {
      "tab\there, escape \x1B[2J, bell \a, delete \x7F",
      "carriage\rreturn and line\r\nbreak",
      Letters(k64KiB),
  };
  std::vector<std::unique_ptr<quorvel_test::ChildProcess>> children;
  std::vector<os::HWND> windows;
  for (const std::string& title : titles) {
    children.push_back(std::make_unique<quorvel_test::ChildProcess>(
        QUORVEL_TITLED_WINDOW_CHILD, std::vector<std::string>{title}));
    windows.push_back(static_cast<os::HWND>(std::stoul(children.back()->ReadLine().value_or("0"))));
    ASSERT_NE(windows.back(), 0u);
  }
  frmQRVL form;
  std::vector<std::optional<std::string>> prompts;

  quorvel_test::RunFormScenario(form, [&] {
    quorvel_badinput::ClickRefresh(form);
    for (const os::HWND window : windows) {
      prompts.push_back(
          quorvel_badinput::CancelledTerminationPrompt(form, static_cast<std::int32_t>(window)));
    }
  });

  ASSERT_EQ(prompts.size(), titles.size());
  for (std::size_t index = 0; index < titles.size(); ++index) {
    // The title's own line breaks and controls show as symbols, inside an isolate.
    const std::string expected =
        "Are you sure to terminate: " + qRVL::IsolatedForDisplay(ListedTitle(titles[index])) +
        "   hWnd:" + std::to_string(windows[index]) + "\nProgram: " +
        qRVL::IsolatedForDisplay(std::filesystem::canonical(QUORVEL_TITLED_WINDOW_CHILD).string()) +
        " (PID " + std::to_string(children[index]->pid()) + ")";
    ASSERT_TRUE(prompts[index].has_value()) << index;
    EXPECT_TRUE(ShownWhole(*prompts[index], expected)) << index;
    EXPECT_TRUE(children[index]->StillRunning()) << index << ": Cancel terminates nothing";
  }
}

}  // namespace
