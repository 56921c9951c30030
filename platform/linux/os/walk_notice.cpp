#include "platform/linux/os/walk_notice.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/os.h"

namespace os_linux {
namespace {

struct Notice {
  std::mutex mutex;
  std::string text;
};

Notice& TheNotice() {
  static Notice notice;
  return notice;
}

}  // namespace

void SetWalkNotice(const std::string& text) {
  Notice& notice = TheNotice();
  const std::scoped_lock lock(notice.mutex);
  notice.text = text;
}

void ClearWalkNotice() { SetWalkNotice(std::string()); }

}  // namespace os_linux

std::string os::TakeWalkNotice() {
  os_linux::Notice& notice = os_linux::TheNotice();
  const std::scoped_lock lock(notice.mutex);
  return std::exchange(notice.text, std::string());
}
