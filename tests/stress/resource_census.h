// What a process holds that a careless walk could leave behind: its open file descriptors and
// the handles the operating-system operations gave out and have not had back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"

namespace quorvel_stress {

// The open descriptors of this process, each with what it refers to.
std::map<int, std::string> OpenDescriptors();

// The provider's handles that are open now: snapshots and opened processes not yet closed.
std::set<os::HANDLE> OpenProviderHandles();

// What the second census holds that the first did not, one line each.
std::vector<std::string> DescriptorsAdded(const std::map<int, std::string>& before,
                                          const std::map<int, std::string>& after);
std::vector<std::string> HandlesAdded(const std::set<os::HANDLE>& before,
                                      const std::set<os::HANDLE>& after);

}  // namespace quorvel_stress
