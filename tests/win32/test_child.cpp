// A program that the black-box test starts and ends itself: one visible top-level window with
// the title given as its whole command line after the program's name, in any script, and a
// message loop that ends, with status 0, when the thread's quit message arrives.
// clang-format off
#include <windows.h>
// clang-format on

namespace {

constexpr wchar_t kClassName[] = L"QuorvelTestChild";

LRESULT CALLBACK ChildWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The command line after the program's name (quoted or not) and the blanks that follow it.
const wchar_t* ArgumentsOf(const wchar_t* commandLine) {
  const wchar_t* at = commandLine;
  if (*at == L'"') {
    ++at;
    while (*at != L'\0' && *at != L'"') {
      ++at;
    }
    if (*at == L'"') {
      ++at;
    }
  } else {
    while (*at != L'\0' && *at != L' ' && *at != L'\t') {
      ++at;
    }
  }
  while (*at == L' ' || *at == L'\t') {
    ++at;
  }
  return at;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ChildWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  CreateWindowExW(0, kClassName, ArgumentsOf(GetCommandLineW()), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                  40, 40, 320, 120, nullptr, nullptr, instance, nullptr);

  MSG message{};
  BOOL received = 0;
  while ((received = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return received == 0 ? static_cast<int>(message.wParam) : 1;
}
