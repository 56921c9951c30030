// Quorvel's side of the benchmarks: the program's own start-up, the core's list loads and the
// clean kill, through the real Linux providers, with probes that report what they measure.
//
//   quorvel_bench start-up              until the window is first shown
//   quorvel_bench windows LOADS         then times LOADS window list loads, and the bare walk
//                                       of the provider without the list
//   quorvel_bench processes LOADS       then Exe Mode, and times LOADS process list loads
//   quorvel_bench clean-kill PID...     then Exe Mode, and cleanly kills each process
//
// Every mode reports when the start-up's window list was loaded and when the window was first
// shown (wall clock, in microseconds), and the resident set at that moment.
#include <QAbstractItemModel>
#include <QApplication>
#include <QListWidget>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/task_lists.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include "platform/linux/os/x_connection.h"

namespace {

// Time for the first painting of the shown window to settle before list loads are timed.
constexpr std::chrono::milliseconds kSettle{200};

// Passes every event on to the program's form, and notes when its Load, which loads the
// window list, is done.
class ProbedForm final : public forms::EventSink {
 public:
  explicit ProbedForm(frmQRVL& form) : form_(form) {}

  void Raise(forms::Event event, forms::EventSource source) override {
    form_.Raise(event, source);
    if (event == forms::Event::Load && source.kind == forms::EventSource::Kind::Form) {
      bench::Report("loaded_at_us", bench::RealtimeMicroseconds());
    }
  }

 private:
  frmQRVL& form_;
};

double MillisecondsSince(std::int64_t startNanoseconds) {
  return static_cast<double>(bench::SteadyNanoseconds() - startNanoseconds) / 1e6;
}

void ReportListCount() {
  bench::Report("entries", static_cast<std::int64_t>(frmQRVL::lstTASK.ListCount()));
}

// The way a user reaches the process list: the Exe Mode button.
void SwitchToExeMode(frmQRVL& form) {
  form.btnCOM_Click(0);
  bench::Report("exe_mode_at_us", bench::RealtimeMicroseconds());
}

// The provider's part of a window list load alone: the walk the core makes, with each title
// read as it reads it, but nothing added to a list and no yield.
void TimeBareWindowWalk() {
  const std::int64_t start = bench::SteadyNanoseconds();
  std::int64_t titled = 0;
  std::vector<char> buffer;
  for (os::HWND window = os::GetWindow(forms::form::hWnd(), os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    const int length = std::max(os::GetWindowTextLengthA(window), 0);
    buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
    titled += os::GetWindowTextA(window, buffer.data(), length + 1) > 0 ? 1 : 0;
  }
  bench::Report("walk_ms", MillisecondsSince(start));
  bench::Report("walk_titled", titled);
}

// What Terminate asks before its prompt: the owner of the first entry's window. In a Wayland
// session that is a question to the compositor (sway's IPC tree, GNOME Shell's extension) that
// the list load itself never asks.
void TimeOwnerOfFirstEntry() {
  if (frmQRVL::lstTASK.ListCount() == 0) {
    return;
  }
  const auto window = static_cast<os::HWND>(frmQRVL::lstTASK.ItemData(0));
  const std::int64_t start = bench::SteadyNanoseconds();
  const os::DWORD owner = os::GetWindowThreadProcessId(window, nullptr);
  bench::Report("owner_ms", MillisecondsSince(start));
  bench::Report("owner_known", static_cast<std::int64_t>(owner != 0 ? 1 : 0));
}

// The window's longest unanswered stretch during a load: an event is kept posted all along,
// and each time the window's thread handles it (in a yield of the load) the time since it last
// did is noted, and it is posted again. The stretch from the last handling to the load's end
// counts too: the window answers nothing before its event loop runs again.
class AnswerProbe {
 public:
  void Start() {
    // A ping still posted from an earlier load is passed over.
    ++round_;
    running_ = true;
    longest_ = 0;
    last_ = bench::SteadyNanoseconds();
    PostPing();
  }
  // The longest stretch, in milliseconds.
  double Stop() {
    Note();
    running_ = false;
    return static_cast<double>(longest_) / 1e6;
  }

 private:
  void PostPing() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, round = round_] {
          if (running_ && round == round_) {
            Note();
            PostPing();
          }
        },
        Qt::QueuedConnection);
  }
  void Note() {
    const std::int64_t now = bench::SteadyNanoseconds();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }

  bool running_ = false;
  int round_ = 0;
  std::int64_t last_ = 0;
  std::int64_t longest_ = 0;
};

// Each load again with the probe: the longest stretch in which the window answered nothing.
template <typename Load>
void ReportLongestUnansweredStretch(Load load) {
  static AnswerProbe probe;
  probe.Start();
  load();
  bench::Report("stretch_ms", probe.Stop());
}

void TimeWindowListLoads(frmQRVL& form, int loads) {
  for (int load = 0; load < loads; ++load) {
    const std::int64_t start = bench::SteadyNanoseconds();
    const std::int64_t cpuStart = bench::ProcessCpuNanoseconds();
    qRVL::LoadWindowList(form);
    bench::Report("load_ms", MillisecondsSince(start));
    bench::Report("load_cpu_ms",
                  static_cast<double>(bench::ProcessCpuNanoseconds() - cpuStart) / 1e6);
  }
  ReportListCount();
  TimeBareWindowWalk();
  TimeOwnerOfFirstEntry();
  // Apart from the timed loads, so that the probe's events do not weigh on their times.
  for (int load = 0; load < loads; ++load) {
    ReportLongestUnansweredStretch([&form] { qRVL::LoadWindowList(form); });
  }
}

void TimeProcessListLoads(frmQRVL& form, int loads) {
  for (int load = 0; load < loads; ++load) {
    const std::int64_t start = bench::SteadyNanoseconds();
    const std::int64_t cpuStart = bench::ProcessCpuNanoseconds();
    qRVL_EXE::LoadProcessList(form);
    bench::Report("load_ms", MillisecondsSince(start));
    bench::Report("load_cpu_ms",
                  static_cast<double>(bench::ProcessCpuNanoseconds() - cpuStart) / 1e6);
  }
  ReportListCount();
  for (int load = 0; load < loads; ++load) {
    ReportLongestUnansweredStretch([&form] { qRVL_EXE::LoadProcessList(form); });
  }
}

QListWidget* ShownTaskList() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* list = window->findChild<QListWidget*>(QStringLiteral("lstTASK"))) {
      return list;
    }
  }
  return nullptr;
}

int ListIndexOfKey(std::int32_t key) {
  for (int index = 0; index < frmQRVL::lstTASK.ListCount(); ++index) {
    if (frmQRVL::lstTASK.ItemData(index) == key) {
      return index;
    }
  }
  return -1;
}

// The clean kill's wait, seen from outside the core: it starts when the yield before it runs
// the events posted before the kill (an event posted now is among them), and it ends when the
// reload after it clears the list. The span also holds the yield's own events, so it is an
// upper bound of the wait's cost.
class WaitProbe {
 public:
  explicit WaitProbe(QListWidget& list)
      : reset_(QObject::connect(list.model(), &QAbstractItemModel::modelAboutToBeReset, &list,
                                [this] { End(); })) {}
  WaitProbe(const WaitProbe&) = delete;
  WaitProbe& operator=(const WaitProbe&) = delete;
  ~WaitProbe() { QObject::disconnect(reset_); }

  void ArmForNextYield() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { Start(); }, Qt::QueuedConnection);
  }

  void ReportSpan() const {
    if (!ended_) {
      bench::Report("wait_not_seen", std::int64_t{1});
      return;
    }
    const double wallMs = static_cast<double>(endWall_ - startWall_) / 1e6;
    const double cpuMs = static_cast<double>(endCpu_ - startCpu_) / 1e6;
    bench::Report("wait_ms", wallMs);
    bench::Report("wait_cpu_ms", cpuMs);
  }

 private:
  void Start() {
    started_ = true;
    ended_ = false;
    startWall_ = bench::SteadyNanoseconds();
    startCpu_ = bench::ProcessCpuNanoseconds();
  }

  void End() {
    if (!started_) {
      return;
    }
    endCpu_ = bench::ProcessCpuNanoseconds();
    endWall_ = bench::SteadyNanoseconds();
    started_ = false;
    ended_ = true;
  }

  QMetaObject::Connection reset_;
  bool started_ = false;
  bool ended_ = false;
  std::int64_t startWall_ = 0, startCpu_ = 0, endWall_ = 0, endCpu_ = 0;
};

void TimeCleanKills(frmQRVL& form, const std::vector<std::int32_t>& processIds) {
  QListWidget* list = ShownTaskList();
  if (list == nullptr) {
    bench::Report("no_task_list", std::int64_t{1});
    return;
  }
  WaitProbe probe(*list);
  for (const std::int32_t processId : processIds) {
    const int index = ListIndexOfKey(processId);
    if (index < 0) {
      bench::Report("not_listed", static_cast<std::int64_t>(processId));
      continue;
    }
    frmQRVL::lstTASK.SetListIndex(index);
    // Whatever the selection posted is handled before the wait is timed.
    QCoreApplication::processEvents();
    probe.ArmForNextYield();
    form.mnuL_KILL_Click();
    probe.ReportSpan();
  }
}

struct Mode {
  std::string name;
  int loads = 0;
  std::vector<std::int32_t> processIds;
};

bool ParseMode(int argc, char* argv[], Mode& mode) {
  if (argc < 2) {
    return false;
  }
  mode.name = argv[1];
  if (mode.name == "start-up") {
    return argc == 2;
  }
  if (mode.name == "windows" || mode.name == "processes") {
    mode.loads = argc == 3 ? std::atoi(argv[2]) : 0;
    return mode.loads > 0;
  }
  if (mode.name == "clean-kill") {
    for (int arg = 2; arg < argc; ++arg) {
      mode.processIds.push_back(static_cast<std::int32_t>(std::atol(argv[arg])));
    }
    return !mode.processIds.empty();
  }
  return false;
}

// What runs once the window is shown and its first painting has settled.
void MeasureAfterStartUp(frmQRVL& form, const Mode& mode) {
  if (mode.name == "windows") {
    TimeWindowListLoads(form, mode.loads);
  } else if (mode.name == "processes") {
    TimeProcessListLoads(form, mode.loads);
  } else if (mode.name == "clean-kill") {
    SwitchToExeMode(form);
    TimeCleanKills(form, mode.processIds);
  }
  bench::EndRun();
}

void OnceShown(frmQRVL& form, const Mode& mode) {
  bench::Report("shown_at_us", bench::RealtimeMicroseconds());
  bench::Report("rss_kb", bench::ResidentKilobytes());
  if (mode.name == "start-up") {
    bench::EndRun();
  }
  if (mode.name == "processes") {
    // From the start: how long until a user who wants the process list has it.
    QTimer::singleShot(0, [&form] { SwitchToExeMode(form); });
  }
  QTimer::singleShot(kSettle, [&form, &mode] { MeasureAfterStartUp(form, mode); });
}

// The program checks the display before it starts Qt, by opening the providers' connection;
// so does its stand-in here.
bool CanOpenXDisplay() { return os_linux::XConnection::Instance() != nullptr; }

}  // namespace

int main(int argc, char* argv[]) {
  Mode mode;
  if (!ParseMode(argc, argv, mode)) {
    std::fprintf(stderr,
                 "usage: quorvel_bench start-up | windows LOADS | processes LOADS | "
                 "clean-kill PID...\n");
    return 2;
  }
  bench::UseX11UnlessChosen();
  if (!CanOpenXDisplay()) {
    std::fprintf(stderr, "quorvel_bench: cannot open the X display\n");
    return EXIT_FAILURE;
  }
  QApplication application(argc, argv);
  frmQRVL form;
  ProbedForm probed(form);
  bench::WhenFirstShown([&form, &mode] { OnceShown(form, mode); });
  forms::Run(FormDescription(), probed);
  // The form was closed before the measurements ran.
  return EXIT_FAILURE;
}
