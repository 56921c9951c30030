#include <algorithm>
#include <string>
#include <vector>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/list_load.h"
#include "task_lists/task_lists.h"

// The buffer is sized by the length query of this very window, up to the limit. A title that
// grew since the query is cut to the queried length.
std::string qRVL::WindowTitle(os::HWND window) {
  const auto reported = static_cast<std::size_t>(std::max(os::GetWindowTextLengthA(window), 0));
  const std::size_t length = std::min(reported, kTitleByteLimit);
  std::vector<char> buffer(length + 1, '\0');
  const int copied = os::GetWindowTextA(window, buffer.data(), static_cast<int>(length + 1));
  std::string title(buffer.data(), std::min(static_cast<std::size_t>(std::max(copied, 0)), length));
  if (reported > length) {
    forms::DropUtf8CharacterCutShort(title);
  }
  return title;
}

void qRVL::LoadWindowList(frmQRVL& form) {
  const ListLoad load(form.lstTASK);
  os::HWND window = os::GetWindow(forms::form::hWnd(), os::GW_HWNDFIRST);
  // The system may wait for another program (a compositor, GNOME Shell) with the window's
  // events handled, so a command may have started another load before the first window is in.
  if (load.Superseded()) {
    return;
  }
  while (window != 0) {
    const std::string title = qRVL::WindowTitle(window);
    if (!title.empty()) {
      load.Append(title, static_cast<std::int32_t>(window));
    }
    window = os::GetWindow(window, os::GW_HWNDNEXT);
    forms::DoEvents();
    if (load.Superseded()) {
      return;
    }
  }
  load.Finish();
}
