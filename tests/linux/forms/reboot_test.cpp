// The program's Reboot against system buses of the test's own: a private message bus (its own
// dbus-daemon) on which the test plays logind, stops the daemon, or leaves logind out. The
// window goes on handling its events while the system decides, and a box says only what is
// true. The address is set before every request, so the machine's real logind is never
// reached.
#include <dbus/dbus.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/linux/os/logind_reboot.h"
#include "tests/linux/forms/child_process.h"
#include "tests/linux/forms/gui_driver.h"

namespace forms_test {
namespace {

using Clock = std::chrono::steady_clock;

// What a slow polkit looks like: the user takes this long over the password dialog.
constexpr std::chrono::seconds kAuthorisationTime{10};

// A message bus daemon of the test's own, listening in a folder of its own.
class PrivateBus {
 public:
  PrivateBus() {
    std::string folder = (std::filesystem::temp_directory_path() / "quorvel-bus-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      return;
    }
    folder_ = folder;
    const std::string config = folder_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address"},
        EnvironmentWith({}));
    address_ = daemon_->ReadLine(kPatience).value_or("");
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    if (daemon_ && stopped_) {
      kill(daemon_->Pid(), SIGCONT);
    }
    daemon_.reset();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  const std::string& address() const { return address_; }
  // The daemon stops where it is: connections are still accepted by the kernel, and nothing
  // answers them.
  void Stop() {
    kill(daemon_->Pid(), SIGSTOP);
    stopped_ = true;
  }

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  bool stopped_ = false;
};

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};

enum class Verdict { Granted, Refused };

// logind as the test plays it, on a thread of its own: it takes logind's name and answers the
// first Reboot call only after the time a user takes over a password dialog.
class SlowLogind {
 public:
  SlowLogind(const std::string& address, Verdict verdict) : verdict_(verdict) {
    DBusError error;
    dbus_error_init(&error);
    connection_.reset(dbus_connection_open_private(address.c_str(), &error));
    if (connection_ && dbus_bus_register(connection_.get(), &error) != 0 &&
        dbus_bus_request_name(connection_.get(), "org.freedesktop.login1",
                              DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      thread_ = std::thread([this] { Serve(); });
    }
    dbus_error_free(&error);
  }
  SlowLogind(const SlowLogind&) = delete;
  SlowLogind& operator=(const SlowLogind&) = delete;
  ~SlowLogind() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  bool serving() const { return thread_.joinable(); }
  bool asked() const { return asked_; }
  bool answered() const { return answered_; }

 private:
  void Serve() {
    std::unique_ptr<DBusMessage, os_linux::DBusMessageReleaser> call;
    while (!stop_ && !call) {
      dbus_connection_read_write(connection_.get(), 50);
      while (DBusMessage* message = dbus_connection_pop_message(connection_.get())) {
        if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Reboot") != 0) {
          call.reset(message);
          break;
        }
        dbus_message_unref(message);
      }
    }
    asked_ = call != nullptr;
    const auto answerAt = Clock::now() + kAuthorisationTime;
    while (!stop_ && Clock::now() < answerAt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stop_ || !call) {
      return;
    }
    DBusMessage* answer = verdict_ == Verdict::Granted
                              ? dbus_message_new_method_return(call.get())
                              : dbus_message_new_error(call.get(), DBUS_ERROR_ACCESS_DENIED,
                                                       "Authorisation was refused.");
    dbus_connection_send(connection_.get(), answer, nullptr);
    dbus_connection_flush(connection_.get());
    dbus_message_unref(answer);
    answered_ = true;
  }

  Verdict verdict_;
  std::unique_ptr<DBusConnection, ConnectionCloser> connection_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> asked_{false};
  std::atomic<bool> answered_{false};
};

// The program's form, counting the Reboot clicks that have started and ended.
class CountingForm final : public forms::EventSink {
 public:
  void Raise(forms::Event event, forms::EventSource source) override {
    const bool reboot = event == forms::Event::Click &&
                        source.kind == forms::EventSource::Kind::Control &&
                        source.row == form_rows::btnCOM_1;
    started_ += reboot ? 1 : 0;
    form_.Raise(event, source);
    ended_ += reboot ? 1 : 0;
  }
  // Inside the Reboot click, after its confirmation and before any box of its own.
  bool Waiting() const {
    return started_ == 1 && ended_ == 0 && QApplication::activeModalWidget() == nullptr;
  }
  int ended() const { return ended_; }

 private:
  frmQRVL form_;
  std::atomic<int> started_{0};
  std::atomic<int> ended_{0};
};

// Runs the check on the window's thread, as an event of its own; false where the window did
// not take it up in time (it stands still) or the check failed.
bool HandledOnGui(GuiDriver& gui, const std::function<bool()>& check) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    std::future<bool> handled = gui.OnGuiLater(check);
    if (handled.wait_until(deadline) != std::future_status::ready) {
      return false;
    }
    if (handled.get()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

QString ActiveBoxText(GuiDriver& gui) {
  return gui.OnGui([] {
    auto* box = ActiveMessageBox();
    return box != nullptr ? box->text() : QString();
  });
}

// Asks for the reboot as the user does, and confirms it, only ever towards the private bus.
void ConfirmReboot(GuiDriver& gui, const std::string& address) {
  gui.x().PressKeys({"Alt_L", "o"});
  ASSERT_TRUE(gui.WaitForActiveMessageBox());
  ASSERT_EQ(ActiveBoxText(gui), "Are you sure to Reboot Linux?");
  ASSERT_EQ(os_linux::SystemBusAddress(), address) << "only the private bus is ever asked";
  gui.x().PressKeys({"Return"});
  // The confirmation closes before what follows is looked for: a box found meanwhile would be
  // the confirmation itself.
  ASSERT_TRUE(gui.WaitOnGui([] {
    auto* box = ActiveMessageBox();
    return box == nullptr || box->text() != QStringLiteral("Are you sure to Reboot Linux?");
  })) << "the confirmation stayed open";
}

enum class Bus { Stopped, GrantsAfterAWhile, RefusesAfterAWhile, WithoutLogind };

struct RebootCase {
  Bus bus;
  const char* name;
  std::optional<std::string> box;  // the whole text of the box that follows; none: no box
};

void PrintTo(const RebootCase& reboot, std::ostream* out) { *out << reboot.name; }

class RebootWaits : public testing::TestWithParam<RebootCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "the private bus did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-tests-have-no-system-bus",
             1);
  }

  PrivateBus bus_;
};

TEST_P(RebootWaits, TheWindowHandlesEventsMeanwhileAndTheBoxTellsTheTruth) {
  const RebootCase& reboot = GetParam();
  std::optional<SlowLogind> logind;
  if (reboot.bus == Bus::GrantsAfterAWhile || reboot.bus == Bus::RefusesAfterAWhile) {
    logind.emplace(bus_.address(),
                   reboot.bus == Bus::GrantsAfterAWhile ? Verdict::Granted : Verdict::Refused);
    ASSERT_TRUE(logind->serving()) << "the test's logind did not take its name";
  } else if (reboot.bus == Bus::Stopped) {
    bus_.Stop();
  }
  CountingForm form;
  RunWithScenario(
      [&form] { return forms::Run(FormDescription(), form); },
      [&](GuiDriver& gui) {
        ASSERT_NE(gui.WaitForStartedForm(), 0u);
        ConfirmReboot(gui, bus_.address());
        if (reboot.bus != Bus::WithoutLogind) {
          if (logind) {
            ASSERT_TRUE(GuiDriver::WaitFor([&] { return logind->asked(); }))
                << "logind was not asked";
          }
          EXPECT_TRUE(HandledOnGui(gui, [&form] { return form.Waiting(); }))
              << "no event was handled while the system decided";
          if (logind) {
            EXPECT_FALSE(logind->answered()) << "the event came only after the answer";
            ASSERT_TRUE(GuiDriver::WaitFor([&] { return logind->answered(); }, 3 * kPatience));
          }
        }
        if (reboot.box) {
          ASSERT_TRUE(gui.WaitForActiveMessageBox()) << "no box followed";
          EXPECT_EQ(ActiveBoxText(gui).toStdString(), *reboot.box);
          gui.x().PressKeys({"Return"});
        }
        EXPECT_TRUE(HandledOnGui(gui, [&form] { return form.ended() == 1; }))
            << "the Reboot click did not end (a box left open?)";
      });
}

INSTANTIATE_TEST_SUITE_P(
    Buses, RebootWaits,
    testing::Values(
        RebootCase{Bus::Stopped, "Stopped",
                   "The system did not reboot.\nThe system bus did not answer within 5 seconds; "
                   "the reboot was not requested."},
        RebootCase{Bus::GrantsAfterAWhile, "GrantsAfterAWhile", std::nullopt},
        RebootCase{Bus::RefusesAfterAWhile, "RefusesAfterAWhile",
                   "The system did not reboot.\nlogind answered: Authorisation was refused. "
                   "(org.freedesktop.DBus.Error.AccessDenied)."},
        RebootCase{Bus::WithoutLogind, "WithoutLogind",
                   "The system did not reboot.\nThe system bus answered: The name "
                   "org.freedesktop.login1 was not provided by any .service files "
                   "(org.freedesktop.DBus.Error.ServiceUnknown)."}),
    [](const testing::TestParamInfo<RebootCase>& shown) { return std::string(shown.param.name); });

}  // namespace
}  // namespace forms_test
