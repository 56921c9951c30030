#pragma once

#include <cstdint>
#include <string>

#include "platform/forms.h"
#include "platform/os.h"

// One load of the task list. A load started while another is still walking (from an event run
// during one of its yields) supersedes it: the older walk stops appending, so the list never
// holds entries of two loads and a window handle is never taken for a process ID.
class ListLoad {
 public:
  // Clears the list, makes this the current load and notes when it began.
  explicit ListLoad(forms::ListBox list);
  ListLoad(const ListLoad&) = delete;
  ListLoad& operator=(const ListLoad&) = delete;

  bool Superseded() const;
  void Append(const std::string& text, std::int32_t key) const;
  // Ends a load that was not superseded: selects entry 0 when the list has any, which raises
  // the list's Click, and says in the status label what the system could not answer.
  void Finish() const;

 private:
  forms::ListBox list_;
  std::uint64_t generation_;
};

// Whether the status label shows what the latest load could not read: the notice stays until a
// load reads everything again.
bool WalkNoticeShown();

// When the load that filled the list began, on the time line of os::GetProcessTimes: a process
// that started at that moment or later cannot be the one an entry was listed for. 0 before the
// first load.
std::uint64_t ListLoadedAt();

// A moment as one number of 100-nanosecond intervals.
std::uint64_t FileTimeValue(const os::FILETIME& time);
