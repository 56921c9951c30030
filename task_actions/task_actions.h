#pragma once

#include "platform/os.h"

namespace qRVL_EXE {

// Asks a process to end cleanly: posts one quit message to each of its threads. True when a
// thread of the process was met in the thread snapshot.
bool PostQuitToProcess(os::DWORD processId);

}  // namespace qRVL_EXE
