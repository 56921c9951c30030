// Checks that the task list only ever holds entries of one load: in Window Mode every key is
// an X window that existed, in EXE Mode every key is a process ID with a path for its text,
// and no key is there twice. It looks at the list's widget, the way a user sees the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "churn_feed.h"

class QListWidget;
struct _XDisplay;

namespace quorvel_stress {

struct AuditFigures {
  long checks = 0;
  long mixed_lists = 0;  // checks that found an entry of the other kind, or one key twice
  std::size_t churn_windows_listed = 0;
  std::size_t churn_processes_listed = 0;
  std::vector<std::string> problems;  // the first few, described
};

class ListAudit {
 public:
  ListAudit(QListWidget& list, ChurnFeed& churn);
  ListAudit(const ListAudit&) = delete;
  ListAudit& operator=(const ListAudit&) = delete;
  ~ListAudit();

  // Checks the entry whose key was just written, against the rest of the list.
  void CheckEntry(int row);
  // Checks every entry.
  void CheckWholeList();

  const AuditFigures& figures() const { return figures_; }

 private:
  enum class Mode { Windows, Processes, Unknown };
  static Mode CurrentMode();

  // Empty when the entry belongs in a list of this mode; else what is wrong with it.
  std::string ProblemWithEntry(Mode mode, int row);
  std::string ProblemWithWindowKey(std::uint32_t key);
  std::string ProblemWithProcessKey(std::uint32_t key, const std::string& text);
  bool KeyElsewhereInList(int row, std::int32_t key) const;
  void Record(const std::string& problem);

  struct DisplayCloser {
    void operator()(_XDisplay* display) const;
  };

  QListWidget& list_;
  ChurnFeed& churn_;
  std::unique_ptr<_XDisplay, DisplayCloser> display_;
  std::uint32_t pid_max_;
  std::unordered_set<std::uint32_t> windows_seen_;
  std::unordered_set<std::uint32_t> churn_windows_listed_;
  std::unordered_set<std::uint32_t> churn_processes_listed_;
  AuditFigures figures_;
};

}  // namespace quorvel_stress
