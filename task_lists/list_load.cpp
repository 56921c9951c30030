#include "task_lists/list_load.h"

#include "main_window/frmQRVL.h"

namespace {
std::uint64_t currentGeneration = 0;
std::uint64_t currentLoadBegan = 0;
bool walkNoticeShown = false;

// A list that holds less than the system has, because another program did not answer in time,
// says so where the user looks; the notice goes once a load reads everything again.
void ShowWalkNotice() {
  const std::string notice = os::TakeWalkNotice();
  if (!notice.empty()) {
    frmQRVL::lblMSG.SetCaption(notice);
    frmQRVL::lblMSG.SetVisible(true);
    walkNoticeShown = true;
  } else if (walkNoticeShown) {
    frmQRVL::lblMSG.SetVisible(false);
    frmQRVL::lblMSG.SetCaption("");
    walkNoticeShown = false;
  }
}
}  // namespace

bool WalkNoticeShown() { return walkNoticeShown; }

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

void ListLoad::Finish() const {
  if (list_.ListCount() > 0) {
    list_.SetListIndex(0);
  }
  ShowWalkNotice();
}
