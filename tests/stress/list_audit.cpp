/*
 * Audits the task list row by row. Each key is checked against the mode read from the form's tag
 * and against the rest of the list for duplicates. In Window Mode it is then checked against the X
 * server and the churn's reports; in EXE Mode against the kernel's pid limit and the entry's text.
 * Window IDs once seen to exist are remembered, so a window destroyed since still passes. Counts
 * and the first problems go into figures_, which the caller reads.
 */
#include "list_audit.h"

#include <QListWidget>
#include <QVariant>
#include <fstream>
#include <stdexcept>

#include "platform/forms.h"
// Xlib last: its macros would clash with Qt's names.
#include "platform/linux/os/x_connection.h"

namespace quorvel_stress {
namespace {

constexpr std::size_t kProblemsKept = 20;

std::uint32_t PidMax() {
  std::ifstream file("/proc/sys/kernel/pid_max");
  std::uint32_t value = 0;
  file >> value;
  // A missing or unreadable file leaves value 0, so the fixed bound is used instead.
  return value == 0 ? 4'194'304 : value;
}

std::int32_t KeyAt(const QListWidget& list, int row) {
  return list.item(row)->data(Qt::UserRole).toInt();
}

}  // namespace

ListAudit::ListAudit(QListWidget& list, ChurnFeed& churn)
    : list_(list), churn_(churn), display_(XOpenDisplay(nullptr)), pid_max_(PidMax()) {
  if (!display_) {
    throw std::runtime_error("the list audit needs the X display");
  }
}

ListAudit::~ListAudit() = default;

void ListAudit::DisplayCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

ListAudit::Mode ListAudit::CurrentMode() {
  const std::string tag = forms::form::Tag();
  return tag == "0" ? Mode::Windows : tag == "1" ? Mode::Processes : Mode::Unknown;
}

void ListAudit::CheckEntry(int row) {
  if (row < 0 || row >= list_.count() || KeyAt(list_, row) == 0) {
    return;  // the entry is being added; its key comes next
  }
  ++figures_.checks;
  const std::string problem = ProblemWithEntry(CurrentMode(), row);
  if (!problem.empty()) {
    ++figures_.mixed_lists;
    Record(problem);
  }
}

void ListAudit::CheckWholeList() {
  ++figures_.checks;
  const Mode mode = CurrentMode();
  for (int row = 0; row < list_.count(); ++row) {
    // Unlike CheckEntry, a zero key counts as a problem here; only the first problem found is
    // recorded, and it counts as one mixed list.
    const std::string problem =
        KeyAt(list_, row) == 0 ? "entry without a key" : ProblemWithEntry(mode, row);
    if (!problem.empty()) {
      ++figures_.mixed_lists;
      Record(problem + " (whole list of " + std::to_string(list_.count()) + ")");
      return;
    }
  }
}

std::string ListAudit::ProblemWithEntry(Mode mode, int row) {
  const std::int32_t key = KeyAt(list_, row);
  const std::string text = list_.item(row)->text().toStdString();
  const std::string where = "row " + std::to_string(row) + " key " + std::to_string(key) +
                            " text \"" + text.substr(0, 60) + "\": ";
  // Duplicates are reported before the mode is looked at, so a twice-listed key is named for that
  // alone.
  if (KeyElsewhereInList(row, key)) {
    return where + "the key is in the list twice";
  }
  std::string problem;
  switch (mode) {
    case Mode::Windows:
      problem = ProblemWithWindowKey(static_cast<std::uint32_t>(key));
      break;
    case Mode::Processes:
      // A negative key becomes a large unsigned value: -1 turns into 4294967295, which is above
      // pid_max_ and so fails in EXE Mode.
      problem = ProblemWithProcessKey(static_cast<std::uint32_t>(key), text);
      break;
    case Mode::Unknown:
      problem = "the form's mode is neither Window nor EXE";
      break;
  }
  return problem.empty() ? problem : where + problem;
}

// A window the churn made, or one that exists (or existed when looked at before).
std::string ListAudit::ProblemWithWindowKey(std::uint32_t key) {
  if (churn_.IsChurnProcess(key)) {
    return "a process ID of the churn in Window Mode";
  }
  if (windows_seen_.contains(key) || churn_.IsChurnWindow(key)) {
    if (churn_.IsChurnWindow(key)) {
      churn_windows_listed_.insert(key);
      figures_.churn_windows_listed = churn_windows_listed_.size();
    }
    return {};
  }
  if (os_linux::WindowExists(display_.get(), key)) {
    windows_seen_.insert(key);
    return {};
  }
  // The churn reports a window before it can destroy it: a report read now settles it.
  churn_.Drain();
  if (churn_.IsChurnWindow(key)) {
    // The second call returns at the churn-window test above, so this recursion goes only one
    // level deep.
    return ProblemWithWindowKey(key);
  }
  return "no window ever had this ID in Window Mode";
}

std::string ListAudit::ProblemWithProcessKey(std::uint32_t key, const std::string& text) {
  if (key > pid_max_) {
    return "not a process ID in EXE Mode";
  }
  if (churn_.IsChurnWindow(key)) {
    return "a window of the churn in EXE Mode";
  }
  if (text.empty() || text.front() != '/') {
    return "an entry whose text is no path in EXE Mode";
  }
  // Late reports are pulled in only to count the churn processes listed; the entry passes either
  // way.
  churn_.Drain();
  if (churn_.IsChurnProcess(key)) {
    churn_processes_listed_.insert(key);
    figures_.churn_processes_listed = churn_processes_listed_.size();
  }
  return {};
}

bool ListAudit::KeyElsewhereInList(int row, std::int32_t key) const {
  for (int other = 0; other < list_.count(); ++other) {
    if (other != row && KeyAt(list_, other) == key) {
      return true;
    }
  }
  return false;
}

void ListAudit::Record(const std::string& problem) {
  // Past twenty, problems are still counted in mixed_lists but no longer described.
  if (figures_.problems.size() < kProblemsKept) {
    figures_.problems.push_back(problem);
  }
}

}  // namespace quorvel_stress
