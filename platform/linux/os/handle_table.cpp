#include "platform/linux/os/handle_table.h"

#include <map>
#include <mutex>
#include <utility>

namespace os_linux {
namespace {

// Handles step by four, as the kernel handles of Windows do, so that a value taken for a
// handle by mistake is unlikely to name one.
constexpr os::HANDLE kHandleStep = 4;

struct HandleTable {
  std::mutex mutex;
  std::map<os::HANDLE, std::shared_ptr<HandleObject>> objects;
  os::HANDLE last = 0;

  os::HANDLE NextFreeValue() {
    do {
      last += kHandleStep;
      if (last <= 0) {
        last = kHandleStep;
      }
    } while (objects.contains(last));
    return last;
  }
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

os::HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  const std::scoped_lock lock(table.mutex);
  const os::HANDLE handle = table.NextFreeValue();
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HandleObject> FindHandle(os::HANDLE handle) {
  HandleTable& table = Table();
  const std::scoped_lock lock(table.mutex);
  const auto found = table.objects.find(handle);
  return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(os::HANDLE handle) {
  std::shared_ptr<HandleObject> released;
  HandleTable& table = Table();
  {
    const std::scoped_lock lock(table.mutex);
    const auto found = table.objects.find(handle);
    if (found == table.objects.end()) {
      return false;
    }
    released = std::move(found->second);
    table.objects.erase(found);
  }
  // The object (and the descriptor it may own) goes here, outside the lock.
  return true;
}

}  // namespace os_linux

os::BOOL os::CloseHandle(HANDLE hObject) { return os_linux::RemoveHandle(hObject) ? 1 : 0; }
