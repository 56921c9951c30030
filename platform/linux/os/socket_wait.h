// The provider's one way of waiting for another program: until a descriptor may be ready. While
// the form runs, the forms runtime handles the window's events in it (see SetBusWait), so the
// window never stops answering while this provider waits.
#pragma once

namespace os_linux {

// Waits until the socket may be ready for reading (and for writing, where asked) or limitMs
// has passed (negative: no limit). It may return early; the caller looks again.
void WaitOnSocket(int socket, bool forWriting, int limitMs);

}  // namespace os_linux
