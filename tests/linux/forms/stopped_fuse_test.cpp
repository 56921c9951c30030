// A program started from a FUSE file system whose daemon has stopped, as a dropped sshfs
// leaves it: reading anything of the file asks the daemon, and waits for as long as it stays
// stopped. The program must still list that process and name its file in the Terminate prompt,
// from what the kernel knows without asking the file system.
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <QApplication>

#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "task_actions/display_text.h"
#include "tests/linux/forms/child_process.h"
#include "tests/linux/forms/gui_driver.h"

namespace forms_test {
namespace {

constexpr long kFuseSuperMagic = 0x65735546;
// How long the daemon may stay stopped before the test resumes it itself: only a program that
// waits on the stopped file system takes this long, and the test then fails instead of hanging.
constexpr auto kLongestStop = std::chrono::seconds(60);
constexpr auto kMountPatience = std::chrono::milliseconds(20000);

std::optional<std::string> FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) {
      return std::string(path);
    }
  }
  return std::nullopt;
}

bool IsFuseMount(const std::string& path) {
  struct statfs system {};
  return statfs(path.c_str(), &system) == 0 && system.f_type == kFuseSuperMagic;
}

// A folder of the test's own, with a FUSE mount of a second folder of its own on it (bindfs,
// in the foreground, so that its daemon is the test's child). Nothing is cached: every stat of a
// file under the mount asks the daemon.
class StoppableMount {
 public:
  StoppableMount() {
    const std::optional<std::string> bindfs = FirstExisting({"/usr/bin/bindfs", "/bin/bindfs"});
    if (!bindfs) {
      return;
    }
    std::filesystem::create_directories(source());
    std::filesystem::create_directories(mountPoint());
    daemon_.emplace(*bindfs,
                    std::vector<std::string>{"-f", "--no-allow-other", "-o",
                                             "attr_timeout=0,entry_timeout=0,negative_timeout=0",
                                             source(), mountPoint()},
                    EnvironmentWith({}));
    const auto deadline = std::chrono::steady_clock::now() + kMountPatience;
    while (!IsFuseMount(mountPoint()) && !daemon_->Status() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mounted_ = IsFuseMount(mountPoint());
  }
  StoppableMount(const StoppableMount&) = delete;
  StoppableMount& operator=(const StoppableMount&) = delete;

  // The daemon is resumed, the mount taken away (lazily, should a process still use it), then
  // the daemon, which ends with its mount, is reaped; the folders go last.
  ~StoppableMount() {
    Resume();
    if (mounted_) {
      if (const auto fusermount = FirstExisting({"/usr/bin/fusermount3", "/bin/fusermount3",
                                                 "/usr/bin/fusermount", "/bin/fusermount"})) {
        ChildProcess unmount(*fusermount, {"-u", "-z", mountPoint()}, EnvironmentWith({}));
        unmount.WaitForEnd(kMountPatience);
      }
    }
    if (daemon_) {
      daemon_->WaitForEnd(kMountPatience);
      daemon_.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool mounted() const { return mounted_; }
  std::string source() const { return folder_ + "/source"; }
  std::string mountPoint() const { return folder_ + "/mount"; }

  // Stops the daemon. Should nothing resume it within kLongestStop, the watch does, and says so.
  void Stop() {
    kill(daemon_->Pid(), SIGSTOP);
    watch_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!resumed_.wait_for(lock, kLongestStop, [this] { return resume_asked_; })) {
        resumed_by_watch_ = true;
        kill(daemon_->Pid(), SIGCONT);
      }
    });
  }

  void Resume() {
    if (!watch_.joinable()) {
      return;
    }
    {
      const std::scoped_lock lock(mutex_);
      resume_asked_ = true;
    }
    resumed_.notify_all();
    watch_.join();
    kill(daemon_->Pid(), SIGCONT);
  }

  // Whether the daemon had to be resumed by the watch: something waited on it.
  bool ResumedByWatch() {
    const std::scoped_lock lock(mutex_);
    return resumed_by_watch_;
  }

 private:
  std::string folder_ =
      std::filesystem::canonical(std::filesystem::temp_directory_path()).string() +
      "/quorvel-fuse-" + std::to_string(getpid());
  std::optional<ChildProcess> daemon_;
  bool mounted_ = false;
  std::thread watch_;
  std::mutex mutex_;
  std::condition_variable resumed_;
  bool resume_asked_ = false;
  bool resumed_by_watch_ = false;
};

void CopyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// With the daemon stopped: the Terminate prompt of the window names the file its program was
// started from, and EXE Mode lists that process under the same file, each while the daemon
// stays stopped.
TEST(StoppedFileSystem, TheTerminatePromptAndTheProcessListStillNameAProgramStartedFromIt) {
  StoppableMount mount;
  if (!mount.mounted()) {
    GTEST_SKIP() << "no FUSE mount can be made here (bindfs, /dev/fuse)";
  }
  const std::string name = "StoppedFsWindow";
  CopyExecutable(QUORVEL_FORMS_TEST_WINDOW, mount.source() + "/" + name);
  const std::string program = mount.mountPoint() + "/" + name;
  TestWindow victim(program, UniqueTitle("on a stopped file system"));
  const auto key = static_cast<std::int32_t>(victim.window);
  const pid_t pid = victim.process.Pid();
  const std::string expectedEntry =
      forms::LowerCase(mount.mountPoint() + "/") + name;  // the folder lower-cased, as listed

  mount.Stop();
  RunWithScenario(RunQuorvel, [&](GuiDriver& gui) {
    ASSERT_NE(gui.WaitForStartedForm(), 0u);
    const int row = gui.OnGui([key] { return RowWithKey("lstTASK", key); });
    ASSERT_GE(row, 0);
    gui.DoubleClickOnEntry("lstTASK", row);
    ASSERT_TRUE(gui.WaitForActiveMessageBox());
    const std::string text = gui.OnGui([] { return ActiveMessageBox()->text().toStdString(); });
    EXPECT_NE(text.find("\nProgram: " + qRVL::IsolatedForDisplay(program) + " (PID " +
                        std::to_string(pid) + ")"),
              std::string::npos)
        << "the prompt said: " << text;
    gui.x().PressKeys({"Escape"});
    ASSERT_TRUE(gui.WaitOnGui([] { return QApplication::activeModalWidget() == nullptr; }));
    ASSERT_NE(gui.WaitForActiveForm(), 0u) << "the keys are the program's";

    gui.x().PressKeys({"Return"});
    ASSERT_TRUE(gui.WaitOnGui([pid] { return RowWithKey("lstTASK", pid) >= 0; }))
        << "EXE Mode lists the process";
    EXPECT_EQ(gui.OnGui([pid] {
      return EntryTexts("lstTASK").at(RowWithKey("lstTASK", pid)).toStdString();
    }),
              expectedEntry);
  });
  EXPECT_FALSE(mount.ResumedByWatch())
      << "the program waited on the stopped file system until the test resumed it";
  mount.Resume();
  EXPECT_FALSE(victim.process.Status()) << "Escape ends nothing";
}

}  // namespace
}  // namespace forms_test
