// Drives the running form the way an impatient user and a busy desktop would: Refresh and
// mode switches one after another, and more of them started while a window list is still
// walking (inside its yields), all the while checking the list and, at the end, what the
// process holds.
#pragma once

#include <QTimer>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "churn_feed.h"
#include "list_audit.h"
#include "platform/os.h"
#include "resource_census.h"

class frmQRVL;

namespace quorvel_stress {

struct StressPlan {
  int warm_up_commands = 0;  // before the first census, so that lazy set-ups are done
  int stress_commands = 0;   // from the outer loop; more start inside yields
  unsigned seed = 0;
};

struct StressFigures {
  long window_loads = 0;
  long process_loads = 0;
  long loads_started_in_yields = 0;
  long deepest_nesting = 0;
  long message_boxes = 0;
  bool own_window_listed = false;    // the last window list holds the form's own window
  bool own_process_listed = false;   // the last process list holds this process
  bool churn_ended_cleanly = false;  // the churn stopped when asked, with status 0
  bool desktop_settled = false;      // its windows and their frames were gone before the last loads
  std::vector<std::string> descriptors_leaked;
  std::vector<std::string> handles_leaked;
  AuditFigures audit;
};

class StressDriver {
 public:
  StressDriver(frmQRVL& form, ChurnFeed& churn, const StressPlan& plan);
  StressDriver(const StressDriver&) = delete;
  StressDriver& operator=(const StressDriver&) = delete;

  // Called once the form is shown; the driver unloads the form when it is done.
  void Start();
  StressFigures Figures() const;

 private:
  enum class Command { Refresh, SwitchMode };

  void OnOuterTick();
  void OnInterrupterTick();
  void OnWatchdogTick();
  void Run(Command command);
  Command RandomCommand();
  bool InWindowMode() const;
  void BeginStress();
  void Finish();
  void EndChurn();
  void CheckFinalLists();

  frmQRVL& form_;
  ChurnFeed& churn_;
  StressPlan plan_;
  std::mt19937 random_;
  std::unique_ptr<ListAudit> audit_;
  QTimer outer_;
  QTimer interrupters_[2];
  QTimer watchdog_;
  int commands_from_outer_ = 0;
  int depth_ = 0;
  bool stressing_ = false;
  std::map<int, OpenDescriptor> descriptors_before_;
  std::set<os::HANDLE> handles_before_;
  StressFigures figures_;
};

}  // namespace quorvel_stress
