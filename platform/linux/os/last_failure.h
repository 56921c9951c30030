// Why the last of the calls that say why they failed failed: the reboot request, opening a
// process, asking its times, ending it. LastErrorText reads it.
#pragma once

#include <string>

namespace os_linux {

std::string& LastFailure();

}  // namespace os_linux
