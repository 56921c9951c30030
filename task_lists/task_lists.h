// Filling the task list from the operating system.
#pragma once

#include <string>

#include "platform/os.h"

class frmQRVL;

namespace qRVL {

// Lists every titled top-level window, top of the Z order first, keyed by its handle.
void LoadWindowList(frmQRVL& form);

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

}  // namespace qRVL_EXE
