// What a process holds that a careless walk could leave behind: its open file descriptors and
// the handles the operating-system operations gave out and have not had back.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"

namespace quorvel_stress {

// An open descriptor: what it refers to, by name for the report and by file for comparing.
// The name alone can change under a descriptor that stays the same, as when another process
// renames or deletes the file (an inherited log file of the test runner, for one).
struct OpenDescriptor {
  std::string target;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The open descriptors of this process, by number.
std::map<int, OpenDescriptor> OpenDescriptors();

// The provider's handles that are open now: snapshots and opened processes not yet closed.
std::set<os::HANDLE> OpenProviderHandles();

// What the second census holds that the first did not, one line each.
std::vector<std::string> DescriptorsAdded(const std::map<int, OpenDescriptor>& before,
                                          const std::map<int, OpenDescriptor>& after);
std::vector<std::string> HandlesAdded(const std::set<os::HANDLE>& before,
                                      const std::set<os::HANDLE>& after);

}  // namespace quorvel_stress
