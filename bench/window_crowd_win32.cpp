// The window list's workload under Wine: COUNT titled, shown top-level windows
// ("Crowd window 0001", ...), kept until the program is ended. With a COUNT of 1 it is also the
// floor for a Windows program's start-up: one empty window, named apart from a crowd that may
// already be on the server ("Empty window 0001"). With "front" after the name, the windows are
// shown as the program shows its own: made topmost before they are shown, then shown and
// activated. What that costs is the system's (Wine's), whatever the program.
//
//   window_crowd_win32.exe COUNT [NAME [front]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSide = 40;
constexpr int kColumns = 30;
constexpr char kClassName[] = "QuorvelBenchCrowdWindow";

LRESULT CALLBACK CrowdWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterCrowdClass(HINSTANCE instance) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = CrowdWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kClassName;
  return RegisterClassA(&windowClass) != 0;
}

bool ShowCrowd(HINSTANCE instance, int count, const char* name, bool front) {
  for (int index = 0; index < count; ++index) {
    char title[64];
    std::snprintf(title, sizeof title, "%.40s %04d", name, index + 1);
    const HWND window =
        CreateWindowExA(0, kClassName, title, WS_OVERLAPPED | WS_CAPTION,
                        (index % kColumns) * kSide, (index / kColumns % kColumns) * kSide,
                        kSide * 3, kSide * 2, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
      return false;
    }
    if (front) {
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
      ShowWindow(window, SW_SHOW);
      UpdateWindow(window);
    } else {
      ShowWindow(window, SW_SHOWNOACTIVATE);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int count = argc >= 2 && argc <= 4 ? std::atoi(argv[1]) : 0;
  const char* name = argc >= 3 ? argv[2] : "Crowd window";
  const bool front = argc == 4 && std::strcmp(argv[3], "front") == 0;
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  if (count <= 0 || !RegisterCrowdClass(instance) || !ShowCrowd(instance, count, name, front)) {
    return EXIT_FAILURE;
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return EXIT_SUCCESS;
}
