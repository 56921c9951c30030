#include "task_lists/list_load.h"

namespace {
std::uint64_t currentGeneration = 0;
}  // namespace

ListLoad::ListLoad(forms::ListBox list) : list_(list), generation_(++currentGeneration) {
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
