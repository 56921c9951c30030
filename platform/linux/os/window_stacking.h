// The order of the top-level windows, as the window walk visits them.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace os_linux {

// The top-level windows in stacking order, top first, hidden ones included. Under a
// reparenting window manager each frame is replaced by the client window inside it, whose ID
// is the one its program knows and whose properties hold the title. Empty when the root's
// children cannot be read.
std::vector<::Window> StackingOrder(XConnection& x);

// Whether a window of the walk is one the user can bring to the front, as Windows counts its
// visible windows: a window the window manager keeps on the screen or minimised (ICCCM's
// NormalState or IconicState), or one that is mapped. A window its program has withdrawn, or
// never mapped, is hidden. A compositor's windows are all shown.
bool IsWindowShown(os::HWND window);

}  // namespace os_linux
