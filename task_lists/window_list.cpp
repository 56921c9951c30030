#include <algorithm>
#include <string>
#include <vector>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/list_load.h"
#include "task_lists/task_lists.h"

namespace {

// The window's title, read into a buffer sized by the length query of this very window. A
// title that grew since the query is cut to the queried length; empty when it cannot be read.
std::string WindowTitle(os::HWND window) {
  const int length = std::max(os::GetWindowTextLengthA(window), 0);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = os::GetWindowTextA(window, buffer.data(), length + 1);
  return std::string(buffer.data(), static_cast<std::size_t>(std::clamp(copied, 0, length)));
}

}  // namespace

void qRVL::LoadWindowList(frmQRVL& form) {
  const ListLoad load(form.lstTASK);
  os::HWND window = os::GetWindow(forms::form::hWnd(), os::GW_HWNDFIRST);
  while (window != 0) {
    const std::string title = WindowTitle(window);
    if (!title.empty()) {
      load.Append(title, static_cast<std::int32_t>(window));
    }
    window = os::GetWindow(window, os::GW_HWNDNEXT);
    forms::DoEvents();
    if (load.Superseded()) {
      return;
    }
  }
  load.SelectFirst();
}
