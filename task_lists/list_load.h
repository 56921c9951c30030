#pragma once

#include <cstdint>
#include <string>

#include "platform/forms.h"

// One load of the task list. A load started while another is still walking (from an event run
// during one of its yields) supersedes it: the older walk stops appending, so the list never
// holds entries of two loads and a window handle is never taken for a process ID.
class ListLoad {
 public:
  // Clears the list and makes this the current load.
  explicit ListLoad(forms::ListBox list);
  ListLoad(const ListLoad&) = delete;
  ListLoad& operator=(const ListLoad&) = delete;

  bool Superseded() const;
  void Append(const std::string& text, std::int32_t key) const;
  // Selects entry 0 when the list has any, which raises the list's Click.
  void SelectFirst() const;

 private:
  forms::ListBox list_;
  std::uint64_t generation_;
};
