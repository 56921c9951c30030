#pragma once

#include "platform/os.h"

namespace qRVL_EXE {

// Asks a process to end cleanly: posts one quit message to each of its threads, each while
// that thread is held open and only where the opened thread belongs to the process. The caller
// holds the process open, so that its ID stays its own meanwhile. True when a thread of the
// process was met in the thread snapshot.
bool PostQuitToProcess(os::DWORD processId);

}  // namespace qRVL_EXE
