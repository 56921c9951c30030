// A program that the black-box test starts and ends itself: one visible top-level window with
// the title given as its whole command line, and a message loop that ends, with status 0, when
// the thread's quit message arrives.
// clang-format off
#include <windows.h>
// clang-format on

namespace {

constexpr char kClassName[] = "QuorvelTestChild";

LRESULT CALLBACK ChildWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR commandLine,
                   int /*showCommand*/) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ChildWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);
  CreateWindowExA(0, kClassName, commandLine, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 120,
                  nullptr, nullptr, instance, nullptr);

  MSG message{};
  BOOL received = 0;
  while ((received = GetMessageA(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return received == 0 ? static_cast<int>(message.wParam) : 1;
}
