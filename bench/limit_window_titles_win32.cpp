// The window list's limit under Wine: the least work that finds the titled windows the
// Windows program finds. Walks the top-level windows with GetWindow and reads each title with
// GetWindowTextW. Prints how many titled windows it found and the walk's time in
// milliseconds, measured inside the program ("titled N", "walk_ms T").
//
//   limit_window_titles_win32.exe
#include <windows.h>

#include <cstdio>

int main() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  int titled = 0;
  wchar_t title[512];
  for (HWND window = GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (GetWindowTextW(window, title, 512) > 0) {
      ++titled;
    }
  }
  QueryPerformanceCounter(&end);
  const double milliseconds = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                              static_cast<double>(frequency.QuadPart);
  std::printf("titled %d\nwalk_ms %.3f\n", titled, milliseconds);
  return 0;
}
