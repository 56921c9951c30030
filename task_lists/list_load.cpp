#include "task_lists/list_load.h"

namespace {
std::uint64_t currentGeneration = 0;
std::uint64_t currentLoadBegan = 0;
}  // namespace

std::uint64_t FileTimeValue(const os::FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::uint64_t ListLoadedAt() { return currentLoadBegan; }

// The moment is taken before the first entry is read. A process that started during the load
// is taken as new, which errs on the side of ending nothing.
ListLoad::ListLoad(forms::ListBox list) : list_(list), generation_(++currentGeneration) {
  os::FILETIME now{};
  os::GetSystemTimeAsFileTime(&now);
  currentLoadBegan = FileTimeValue(now);
  list_.Clear();
}

bool ListLoad::Superseded() const { return generation_ != currentGeneration; }

void ListLoad::Append(const std::string& text, std::int32_t key) const {
  list_.AddItem(text);
  list_.SetItemData(list_.NewIndex(), key);
}

void ListLoad::SelectFirst() const {
  if (list_.ListCount() > 0) {
    list_.SetListIndex(0);
  }
}
