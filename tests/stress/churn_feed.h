// The churn helper as the stressed program's test sees it: started beside the program, it
// tells which windows and processes it made, so that every entry of a list can be told apart
// as one of its windows or one of its children.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/linux/os/unique_fd.h"

namespace quorvel_stress {

class ChurnFeed {
 public:
  // Starts the helper program; it dies with this process should the test end first.
  ChurnFeed(const std::string& program, unsigned seed);
  ChurnFeed(const ChurnFeed&) = delete;
  ChurnFeed& operator=(const ChurnFeed&) = delete;
  ~ChurnFeed();

  // Takes in what the helper has reported so far, without waiting for more.
  void Drain();

  bool IsChurnWindow(std::uint32_t id) const { return windows_.contains(id); }
  bool IsChurnProcess(std::uint32_t pid) const { return processes_.contains(pid); }
  std::size_t windows_created() const { return windows_.size(); }
  std::size_t children_started() const { return processes_.size(); }
  // Every window it reported, also those it destroyed since.
  std::vector<std::uint32_t> windows() const { return {windows_.begin(), windows_.end()}; }

  // Asks the helper to stop, waits for it and reaps it; true when it ended by itself with
  // status 0. Everything it reported before is still known afterwards.
  bool Stop();

 private:
  void ReadAvailable();
  void TakeWholeLines();
  void TakeLine(std::string_view line);

  pid_t pid_ = -1;
  os_linux::UniqueFd input_;
  os_linux::UniqueFd output_;
  std::string pending_;
  std::unordered_set<std::uint32_t> windows_;
  std::unordered_set<std::uint32_t> processes_;
};

}  // namespace quorvel_stress
