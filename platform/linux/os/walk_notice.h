// What the window walk could not read because another program did not answer in time, in
// words for the status line: the list then holds what could be read without it.
#pragma once

#include <string>

namespace os_linux {

// Any thread may say it; the latest word stands until the walk is read or a new one begins.
void SetWalkNotice(const std::string& text);
void ClearWalkNotice();

}  // namespace os_linux
