// Who owns a window: the process behind the X client that created it.
#pragma once

#include <X11/Xlib.h>

#include "platform/linux/os/x_connection.h"
#include "platform/os.h"

namespace os_linux {

// The process the X server knows for the client that created the window (the X resource
// extension); 0 where the server cannot tell, as for a client connected over the network.
os::DWORD ClientPidOfWindow(XConnection& x, ::Window window);

// Whether the client the server knows by this PID is still connected: the process holds at
// least as many connections to the server as the server has clients with its PID.
bool ClientStillConnected(XConnection& x, os::DWORD pid);

// Whether the X server has a client with this PID.
bool KnownToTheXServer(XConnection& x, os::DWORD pid);

// The PID of the window's client while that client is connected; 0 otherwise.
os::DWORD OwnerFromServer(XConnection& x, ::Window window);

// The process the window names in _NET_WM_PID, trusted only when its WM_CLIENT_MACHINE is
// this machine: a process ID of another machine names nothing here. 0 otherwise.
os::DWORD OwnerFromWindowProperties(XConnection& x, ::Window window);

// Why the owner of a window is unknown where the system names `named` for it: a process of
// another user, or one of this user's that protects itself, whose descriptors this program
// may not read.
os::OwnerUnknownBecause WhyOwnerIsUnknown(os::DWORD named);

// The owner of an existing window: by the server's knowledge where the server has the
// resource extension, by the window's properties only where it has none; 0 when the window
// is gone or its owner unknown.
os::DWORD WindowOwner(XConnection& x, ::Window window);

}  // namespace os_linux
