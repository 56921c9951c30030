// The version numbers of the running kernel, as the version query reports them.
#pragma once

#include <string_view>

#include "platform/os.h"

namespace os_linux {

struct KernelVersion {
  os::DWORD major = 0;
  os::DWORD minor = 0;
  os::DWORD patch = 0;

  bool operator==(const KernelVersion&) const = default;
};

// The leading numbers of a kernel release such as "6.1.0-18-amd64": major, minor and patch
// level. A number the release does not have is 0.
KernelVersion ParseKernelRelease(std::string_view release);

}  // namespace os_linux
