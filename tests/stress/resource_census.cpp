#include "resource_census.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <memory>

#include "platform/linux/os/handle_table.h"

namespace quorvel_stress {
namespace {

// Stands in the handle table for a moment to learn the highest value given out so far.
class Marker final : public os_linux::HandleObject {};

// The provider gives handles out in increasing steps; the one a marker gets now is above
// every handle given out before it.
os::HANDLE NextHandleValue() {
  const os::HANDLE marker = os_linux::AddHandle(std::make_shared<Marker>());
  os_linux::RemoveHandle(marker);
  return marker;
}

constexpr os::HANDLE kHandleStep = 4;

// Anonymous inodes (eventfd, epoll, ...) all share one inode: for them the kind counts too.
bool SameFile(const OpenDescriptor& before, const OpenDescriptor& now) {
  return before.device == now.device && before.inode == now.inode &&
         (!now.target.starts_with("anon_inode:") || before.target == now.target);
}

}  // namespace

std::map<int, OpenDescriptor> OpenDescriptors() {
  std::map<int, OpenDescriptor> descriptors;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
      continue;
    }
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
    descriptors.emplace(fd, OpenDescriptor{unreadable ? std::string("?") : target.string()});
  }
  // The listing's own descriptor was open only while it ran.
  for (auto descriptor = descriptors.begin(); descriptor != descriptors.end();) {
    struct stat file {};
    if (::fstat(descriptor->first, &file) != 0) {
      descriptor = descriptors.erase(descriptor);
      continue;
    }
    descriptor->second.device = file.st_dev;
    descriptor->second.inode = file.st_ino;
    ++descriptor;
  }
  return descriptors;
}

std::set<os::HANDLE> OpenProviderHandles() {
  std::set<os::HANDLE> open;
  const os::HANDLE end = NextHandleValue();
  for (os::HANDLE handle = kHandleStep; handle < end; handle += kHandleStep) {
    if (os_linux::FindHandle(handle) != nullptr) {
      open.insert(handle);
    }
  }
  return open;
}

std::vector<std::string> DescriptorsAdded(const std::map<int, OpenDescriptor>& before,
                                          const std::map<int, OpenDescriptor>& after) {
  std::vector<std::string> added;
  for (const auto& [fd, now] : after) {
    const auto was = before.find(fd);
    if (was == before.end() || !SameFile(was->second, now)) {
      added.push_back("descriptor " + std::to_string(fd) + " -> " + now.target);
    }
  }
  return added;
}

std::vector<std::string> HandlesAdded(const std::set<os::HANDLE>& before,
                                      const std::set<os::HANDLE>& after) {
  std::vector<std::string> added;
  for (const os::HANDLE handle : after) {
    if (!before.contains(handle)) {
      added.push_back("handle " + std::to_string(handle));
    }
  }
  return added;
}

}  // namespace quorvel_stress
