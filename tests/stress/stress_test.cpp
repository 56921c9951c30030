// The program's core on the real Linux providers and Qt runtime, loading its lists again and
// again while a helper keeps starting and ending processes and creating, retitling and
// destroying windows. The form runs in a process of its own, so that a crash is seen and
// counted rather than taking the test with it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "churn_feed.h"
#include "form_session.h"
#include "gtest/gtest.h"
#include "main_window/frmQRVL.h"
#include "stress_driver.h"

namespace {

using quorvel_stress::StressFigures;

// The outer loop's commands; as many again start inside the yields of window lists. The
// number keeps the run to well under a minute on a loaded two-core machine, sanitizers on.
constexpr int kWarmUpCommands = 40;
constexpr int kStressCommands = 1500;
// The seed of the commands and of the churn, unless QUORVEL_STRESS_SEED gives one: a run is
// replayed by giving the seed it printed.
constexpr unsigned kDefaultSeed = 20'240'613;

unsigned SeedOfThisRun() {
  const char* given = std::getenv("QUORVEL_STRESS_SEED");
  if (given == nullptr || *given == '\0') {
    return kDefaultSeed;
  }
  char* end = nullptr;
  const unsigned long seed = std::strtoul(given, &end, 10);
  if (*end != '\0' || seed > std::numeric_limits<unsigned>::max()) {
    std::cerr << "QUORVEL_STRESS_SEED is not a seed: " << given << "\n";
    std::exit(2);
  }
  return static_cast<unsigned>(seed);
}

const quorvel_stress::StressPlan& Plan() {
  static const quorvel_stress::StressPlan plan{
      .warm_up_commands = kWarmUpCommands,
      .stress_commands = kStressCommands,
      .seed = SeedOfThisRun(),
  };
  return plan;
}

void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// One "name: value" line per figure, and one "problem: ..." line per problem found.
std::string Report(const StressFigures& figures, const quorvel_stress::ChurnFeed& churn) {
  std::ostringstream report;
  report << "seed: " << Plan().seed << "\n"
         << "window list loads: " << figures.window_loads << "\n"
         << "process list loads: " << figures.process_loads << "\n"
         << "loads started inside a yield: " << figures.loads_started_in_yields << "\n"
         << "deepest nesting of loads: " << figures.deepest_nesting << "\n"
         << "list checks: " << figures.audit.checks << "\n"
         << "mixed lists: " << figures.audit.mixed_lists << "\n"
         << "descriptors leaked: " << figures.descriptors_leaked.size() << "\n"
         << "handles leaked: " << figures.handles_leaked.size() << "\n"
         << "message boxes: " << figures.message_boxes << "\n"
         << "churn windows created: " << churn.windows_created() << "\n"
         << "churn children started: " << churn.children_started() << "\n"
         << "churn windows listed: " << figures.audit.churn_windows_listed << "\n"
         << "churn children listed: " << figures.audit.churn_processes_listed << "\n"
         << "own window listed: " << figures.own_window_listed << "\n"
         << "own process listed: " << figures.own_process_listed << "\n"
         << "churn ended cleanly: " << figures.churn_ended_cleanly << "\n"
         << "desktop settled: " << figures.desktop_settled << "\n";
  for (const auto* problems :
       {&figures.audit.problems, &figures.descriptors_leaked, &figures.handles_leaked}) {
    for (const std::string& problem : *problems) {
      report << "problem: " << problem << "\n";
    }
  }
  return report.str();
}

// The form process: runs the stressed form and writes its report; its exit status is the
// runtime's.
int RunStressedForm(int report_fd) {
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
  int argc = 1;
  char name[] = "quorvel_stress_tests";
  char* argv[] = {name, nullptr};
  const QApplication application(argc, argv);
  quorvel_stress::ChurnFeed churn(QUORVEL_STRESS_CHURN, Plan().seed);
  frmQRVL form;
  quorvel_stress::StressDriver driver(form, churn, Plan());

  const int status = quorvel_test::RunForm(form, [&] { driver.Start(); });

  WriteAll(report_fd, Report(driver.Figures(), churn));
  return status;
}

struct Outcome {
  std::string report;
  int wait_status = 0;
};

Outcome RunFormProcess() {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  const pid_t form_process = ::fork();
  if (form_process == 0) {
    ::close(report[0]);
    // exit, not _exit: the sanitizers' checks at exit belong to the run.
    std::exit(RunStressedForm(report[1]));
  }
  ::close(report[1]);
  Outcome outcome;
  outcome.report = ReadAll(report[0]);
  ::close(report[0]);
  while (::waitpid(form_process, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

// The value of the report's "name: value" line; -1 when the report has none.
long Figure(const std::string& report, const std::string& name) {
  std::istringstream lines(report);
  const std::string key = name + ": ";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) {
      return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
  }
  return -1;
}

TEST(Stress, ListsStayWholeAndNothingLeaksWhileProcessesAndWindowsComeAndGo) {
  // Before the run, so that a crash that writes no report still tells how to replay it.
  std::cout << "replay with QUORVEL_STRESS_SEED=" << Plan().seed << std::endl;
  const Outcome outcome = RunFormProcess();
  const bool crashed = WIFSIGNALED(outcome.wait_status);
  std::cout << outcome.report << "crashes: " << (crashed ? 1 : 0) << "\n";

  ASSERT_FALSE(crashed) << "the form process died of signal " << WTERMSIG(outcome.wait_status);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 0) << "the form process did not end cleanly";
  EXPECT_EQ(outcome.report.find("problem: "), std::string::npos);
  EXPECT_EQ(Figure(outcome.report, "mixed lists"), 0);
  EXPECT_EQ(Figure(outcome.report, "descriptors leaked"), 0);
  EXPECT_EQ(Figure(outcome.report, "handles leaked"), 0);
  EXPECT_EQ(Figure(outcome.report, "message boxes"), 0);
  EXPECT_EQ(Figure(outcome.report, "own window listed"), 1);
  EXPECT_EQ(Figure(outcome.report, "own process listed"), 1);
  EXPECT_EQ(Figure(outcome.report, "churn ended cleanly"), 1);
  EXPECT_EQ(Figure(outcome.report, "desktop settled"), 1)
      << "the churn's windows were still there, or the window manager did not answer";
  // The run did what it is for: loads were started inside yields, and the lists did catch
  // the churn's windows and children while they were there.
  EXPECT_GT(Figure(outcome.report, "loads started inside a yield"), 0);
  EXPECT_GT(Figure(outcome.report, "churn windows listed"), 0);
  EXPECT_GT(Figure(outcome.report, "churn children listed"), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The stress never presses Reboot; should it all the same, the request finds no bus.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-tests-have-no-system-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
