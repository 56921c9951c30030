#include <algorithm>
#include <string>
#include <vector>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/list_load.h"
#include "task_lists/task_lists.h"

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

// How many bytes the UTF-8 sequence that this byte starts takes; 1 for a byte that starts none.
std::size_t SequenceLength(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0u && byte <= 0xF7u) {
    return 4;
  }
  if (byte >= 0xE0u) {
    return byte <= 0xEFu ? 3 : 1;
  }
  return byte >= 0xC0u ? 2 : 1;
}

// Drops the last character of text that was cut short, so that a cut never splits one. Bytes
// that were never UTF-8 are left as they are.
void DropCharacterCutShort(std::string& text) {
  constexpr std::size_t kLongestSequence = 4;
  const std::size_t searched = std::min(text.size(), kLongestSequence);
  for (std::size_t back = 1; back <= searched; ++back) {
    const std::size_t at = text.size() - back;
    if (!IsContinuationByte(text[at])) {
      if (SequenceLength(text[at]) > back) {
        text.resize(at);
      }
      return;
    }
  }
}

}  // namespace

// The buffer is sized by the length query of this very window, up to the limit. A title that
// grew since the query is cut to the queried length.
std::string qRVL::WindowTitle(os::HWND window) {
  const auto reported = static_cast<std::size_t>(std::max(os::GetWindowTextLengthA(window), 0));
  const std::size_t length = std::min(reported, kTitleByteLimit);
  std::vector<char> buffer(length + 1, '\0');
  const int copied = os::GetWindowTextA(window, buffer.data(), static_cast<int>(length + 1));
  std::string title(buffer.data(), std::min(static_cast<std::size_t>(std::max(copied, 0)), length));
  if (reported > length) {
    DropCharacterCutShort(title);
  }
  return title;
}

void qRVL::LoadWindowList(frmQRVL& form) {
  const ListLoad load(form.lstTASK);
  os::HWND window = os::GetWindow(forms::form::hWnd(), os::GW_HWNDFIRST);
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
  load.SelectFirst();
}
