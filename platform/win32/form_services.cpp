// The runtime's services beside the form: message boxes, activation by title, time, the
// program's version and the system's lower-casing.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
// clang-format on

#include <string>

#include "platform/win32/forms_runtime.h"
#include "quorvel_version.h"

namespace {

constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerMinute = 60;
constexpr double kMillisecondsPerSecond = 1000;

// The first window of the desktop's stack, top first, that shows the title. A hidden window
// cannot be brought to the front, so only visible ones count.
HWND FindVisibleTopLevelWindow(const std::string& title) {
  for (HWND window = GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (IsWindowVisible(window) != FALSE && win32_forms::WindowText(window) == title) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

namespace forms {

int MsgBox(const std::string& prompt, int flags, const std::string& title) {
  return MessageBoxA(win32_forms::TheRuntime().window, prompt.c_str(), title.c_str(),
                     static_cast<UINT>(flags));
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

std::string LowerCase(const std::string& text) {
  std::string lower = text;
  if (!lower.empty()) {
    CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  }
  return lower;
}

}  // namespace forms
