// Filling the task list from the operating system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/os.h"

class frmQRVL;

namespace qRVL {

// Lists every titled top-level window, top of the Z order first, keyed by its handle.
void LoadWindowList(frmQRVL& form);

// The most of a title that is read: plenty for a task list, and a title of many megabytes
// neither freezes the program nor fills its memory.
inline constexpr std::size_t kTitleByteLimit = 4096;

// The window's title as the window list reads it: at most kTitleByteLimit bytes, a longer title
// cut at a character boundary; empty when the window is gone or has no title.
std::string WindowTitle(os::HWND window);

// The path up to and including its last folder separator (os::PathSeparator); empty text when
// it has none.
std::string DirectoryPart(const std::string& path);

}  // namespace qRVL

namespace qRVL_EXE {

// Lists every process whose own module is found, as lower-cased folder and module name,
// keyed by its process ID.
void LoadProcessList(frmQRVL& form);

// Fills module with the first entry of the process's module snapshot that is the process's
// own module. False when no snapshot could be taken or none matched.
bool FindProcessModule(os::DWORD processId, os::DWORD moduleId, os::MODULEENTRY32& module);

// The text of a process's entry: its module's folder, lower-cased, then the module's name.
std::string ProcessEntryText(const os::MODULEENTRY32& module);

// The text the process list would give the process with that ID now, found the way the list
// finds it; nothing where the process is gone or would not be listed.
std::optional<std::string> CurrentEntryText(os::DWORD processId);

}  // namespace qRVL_EXE
