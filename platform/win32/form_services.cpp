// The runtime's services beside the form: message boxes, activation by title, time, the
// program's version and the system's lower-casing.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
// clang-format on

#include <string>

#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"
#include "quorvel_version.h"

namespace {

constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerMinute = 60;
constexpr double kMillisecondsPerSecond = 1000;

// The program's list reads at most this much of a title, cut where a character ends; a title is
// read here the same way, so that the entry of a long title still finds its window.
constexpr std::size_t kTitleByteLimit = 4096;

std::string TitleAsListed(HWND window) {
  std::string title = win32::Utf8FromUtf16(win32::WindowTextW(window));
  title.resize(win32::Utf8PrefixLength(title, kTitleByteLimit));
  return title;
}

// The first window of the desktop's stack, top first, that shows the title exactly, as the list
// read it. A hidden window cannot be brought to the front, so only visible ones count.
HWND FindVisibleTopLevelWindow(const std::string& title) {
  for (HWND window = GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (IsWindowVisible(window) != FALSE && TitleAsListed(window) == title) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

namespace forms {

int MsgBox(const std::string& prompt, int flags, const std::string& title) {
  return MessageBoxW(win32_forms::TheRuntime().window, win32::Utf16FromUtf8(prompt).c_str(),
                     win32::Utf16FromUtf8(title).c_str(), static_cast<UINT>(flags));
}

void AppActivate(const std::string& title) {
  HWND window = title.empty() ? nullptr : FindVisibleTopLevelWindow(title);
  if (window == nullptr) {
    throw RuntimeError(kInvalidProcedureCall, "Invalid procedure call or argument");
  }
  if (IsIconic(window) != FALSE) {
    ShowWindow(window, SW_RESTORE);
  }
  SetForegroundWindow(window);
}

float Timer() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return static_cast<float>(now.wHour * kSecondsPerHour + now.wMinute * kSecondsPerMinute +
                            now.wSecond + now.wMilliseconds / kMillisecondsPerSecond);
}

void Sleep(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds > 0 ? milliseconds : 0)); }

Version AppVersion() {
  return {quorvel_version::kMajor, quorvel_version::kMinor, quorvel_version::kRevision};
}

std::string SystemName() { return "Win"; }

// As the system lower-cases text: every script, Ü to ü, Ж to ж, not byte by byte.
std::string LowerCase(const std::string& text) {
  std::wstring lower = win32::Utf16FromUtf8(text);
  if (lower.empty()) {
    return text;
  }
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  return win32::Utf8FromUtf16(lower);
}

}  // namespace forms
