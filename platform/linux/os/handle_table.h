// The kernel handles this provider gives out: snapshots and opened processes. Each handle is
// a fresh value, never 0 (a failed open) and never -1 (a failed snapshot), that names one
// object until CloseHandle releases it.
#pragma once

#include <memory>

#include "platform/os.h"

namespace os_linux {

// What a handle names. Releasing the handle destroys the object, and with it whatever the
// object owns (a pidfd, a list of processes).
class HandleObject {
 public:
  HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  virtual ~HandleObject() = default;
};

os::HANDLE AddHandle(std::shared_ptr<HandleObject> object);

// The object a handle names, when it names one of type T; null otherwise. The object stays
// alive while the caller holds the pointer, even if the handle is closed meanwhile.
std::shared_ptr<HandleObject> FindHandle(os::HANDLE handle);

template <typename T>
std::shared_ptr<T> FindHandleOf(os::HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// False when the handle names nothing (never given out, or already closed).
bool RemoveHandle(os::HANDLE handle);

// Sets the error that GetLastError then gives the calling thread.
void SetLastError(os::DWORD error);

}  // namespace os_linux
