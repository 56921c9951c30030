#pragma once

#include "platform/os.h"

namespace qRVL {

// Puts the window into the topmost layer (or takes it out) without moving, sizing or
// redrawing it. True when the system made the change.
bool SetTopmost(os::HWND window, bool on);

}  // namespace qRVL
