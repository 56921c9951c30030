#include "stress_driver.h"

#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <stdexcept>

#include "desktop_settle.h"
#include "form_session.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "resource_census.h"

namespace quorvel_stress {
namespace {

constexpr int kInterrupterIntervalsMs[] = {1, 3};
constexpr int kWatchdogIntervalMs = 50;
// How long the churn's windows may take to be gone once it has ended, on a loaded machine.
constexpr std::chrono::milliseconds kSettlePatience{30'000};

// The text the process list shows for this very process: the folder of its executable in
// lower case, then the executable's name as it is.
std::string OwnProcessEntryText() {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return forms::LowerCase(exe.parent_path().string() + "/") + exe.filename().string();
}

// Qt's painting and image code hands big jobs to the global thread pool. The pool makes its
// threads on first need and ends each after 30 s without work, and every thread has an event
// dispatcher of its own that holds an eventfd. So a pool thread that starts between the two
// censuses shows up as an "anon_inode:[eventfd]" descriptor that nothing of the program made
// (seen under strace: the late eventfd2 calls came from new "Thread (pooled)" threads). Before
// the first census the pool is made to hold every thread it may ever have, and to keep them.
void FillAndKeepQtThreadPool() {
  QThreadPool& pool = *QThreadPool::globalInstance();
  pool.setExpiryTimeout(-1);
  const int threads = pool.maxThreadCount();
  // Each job holds its thread until all have started, so every thread is made. (Not
  // waitForDone: it ends the pool's threads.)
  const auto all_started = std::make_shared<std::latch>(threads);
  for (int job = 0; job < threads; ++job) {
    pool.start([all_started] { all_started->arrive_and_wait(); });
  }
  all_started->wait();
}

bool ListHolds(const QListWidget& list, std::int32_t key, const std::string& text) {
  for (int row = 0; row < list.count(); ++row) {
    if (list.item(row)->data(Qt::UserRole).toInt() == key &&
        list.item(row)->text().toStdString() == text) {
      return true;
    }
  }
  return false;
}

}  // namespace

StressDriver::StressDriver(frmQRVL& form, ChurnFeed& churn, const StressPlan& plan)
    : form_(form), churn_(churn), plan_(plan), random_(plan.seed) {
  outer_.setInterval(0);
  QObject::connect(&outer_, &QTimer::timeout, [this] { OnOuterTick(); });
  for (std::size_t index = 0; index < std::size(interrupters_); ++index) {
    interrupters_[index].setInterval(kInterrupterIntervalsMs[index]);
    QObject::connect(&interrupters_[index], &QTimer::timeout, [this] { OnInterrupterTick(); });
  }
  watchdog_.setInterval(kWatchdogIntervalMs);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] { OnWatchdogTick(); });
}

void StressDriver::Start() {
  QListWidget* list = quorvel_test::TaskList();
  if (list == nullptr) {
    throw std::logic_error("the form has no task list");
  }
  audit_ = std::make_unique<ListAudit>(*list, churn_);
  // Every key the list is given is checked at once, also in the middle of a load.
  QObject::connect(list->model(), &QAbstractItemModel::dataChanged,
                   [this](const QModelIndex& first, const QModelIndex& last) {
                     for (int row = first.row(); row <= last.row(); ++row) {
                       audit_->CheckEntry(row);
                     }
                   });
  watchdog_.start();
  outer_.start();
}

StressFigures StressDriver::Figures() const {
  StressFigures figures = figures_;
  if (audit_) {
    figures.audit = audit_->figures();
  }
  return figures;
}

bool StressDriver::InWindowMode() const { return forms::form::Tag() == "0"; }

StressDriver::Command StressDriver::RandomCommand() {
  return random_() % 2 == 0 ? Command::Refresh : Command::SwitchMode;
}

void StressDriver::Run(Command command) {
  const bool loads_windows = InWindowMode() == (command == Command::Refresh);
  ++(loads_windows ? figures_.window_loads : figures_.process_loads);
  ++depth_;
  figures_.deepest_nesting = std::max<long>(figures_.deepest_nesting, depth_);
  const int row = command == Command::Refresh ? form_rows::btnCOM_3 : form_rows::btnCOM_0;
  form_.Raise(forms::Event::Click, {forms::EventSource::Kind::Control, row});
  --depth_;
}

void StressDriver::OnOuterTick() {
  churn_.Drain();
  audit_->CheckWholeList();
  if (commands_from_outer_ == plan_.warm_up_commands && !stressing_) {
    BeginStress();
  }
  if (commands_from_outer_ < plan_.warm_up_commands + plan_.stress_commands) {
    ++commands_from_outer_;
    Run(RandomCommand());
    return;
  }
  Finish();
}

void StressDriver::OnInterrupterTick() {
  audit_->CheckWholeList();
  // Only while a load is walking: the command then starts a load inside its yield.
  if (depth_ > 0 && random_() % 2 == 0) {
    ++figures_.loads_started_in_yields;
    Run(RandomCommand());
  }
}

// A message box would wait for a user that is not there: it is counted and dismissed.
void StressDriver::OnWatchdogTick() {
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    ++figures_.message_boxes;
    dialog->reject();
  }
}

void StressDriver::BeginStress() {
  FillAndKeepQtThreadPool();
  descriptors_before_ = OpenDescriptors();
  handles_before_ = OpenProviderHandles();
  stressing_ = true;
  for (QTimer& interrupter : interrupters_) {
    interrupter.start();
  }
}

void StressDriver::Finish() {
  outer_.stop();
  for (QTimer& interrupter : interrupters_) {
    interrupter.stop();
  }
  EndChurn();
  CheckFinalLists();
  figures_.descriptors_leaked = DescriptorsAdded(descriptors_before_, OpenDescriptors());
  figures_.handles_leaked = HandlesAdded(handles_before_, OpenProviderHandles());
  watchdog_.stop();
  forms::form::Unload();
}

// A walk ends where the window it stands on vanishes. So the churn ends before the last
// loads, and they wait until the X server has destroyed its windows and the window manager
// has taken down their frames: on a still desktop the last window list reaches every window.
void StressDriver::EndChurn() {
  figures_.churn_ended_cleanly = churn_.Stop();
  figures_.desktop_settled = WaitUntilWindowsAreGone(churn_.windows(), kSettlePatience);
}

// With nothing to interrupt them and nothing coming or going, one load of each list runs to
// its end and shows what is surely there: this process, and the form's own window.
void StressDriver::CheckFinalLists() {
  const QListWidget& list = *quorvel_test::TaskList();
  Run(InWindowMode() ? Command::SwitchMode : Command::Refresh);
  audit_->CheckWholeList();
  figures_.own_process_listed =
      ListHolds(list, static_cast<std::int32_t>(::getpid()), OwnProcessEntryText());
  Run(Command::SwitchMode);
  audit_->CheckWholeList();
  figures_.own_window_listed = ListHolds(list, static_cast<std::int32_t>(forms::form::hWnd()),
                                         std::string(FormDescription().caption));
}

}  // namespace quorvel_stress
