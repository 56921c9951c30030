// The version query, the reboot request and the operations that need no system state.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "child_process.h"
#include "platform/linux/os/kernel_release.h"
#include "platform/linux/os/logind_reboot.h"
#include "platform/os.h"

namespace {

using os_linux::KernelVersion;

struct ReleaseCase {
  const char* release;
  KernelVersion expected;
};

class KernelReleases : public testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelReleases, GiveMajorMinorAndPatchLevel) {
  EXPECT_EQ(os_linux::ParseKernelRelease(GetParam().release), GetParam().expected)
      << GetParam().release;
}

INSTANTIATE_TEST_SUITE_P(
    Releases, KernelReleases,
    testing::Values(ReleaseCase{"6.1.0-18-amd64", {6, 1, 0}},
                    ReleaseCase{"6.18.44-fc-v1607", {6, 18, 44}}, ReleaseCase{"5.15.0", {5, 15, 0}},
                    ReleaseCase{"4.19", {4, 19, 0}}, ReleaseCase{"6.8-rc3", {6, 8, 0}},
                    ReleaseCase{"3.10.0.957.el7", {3, 10, 0}}, ReleaseCase{"5.4.0+", {5, 4, 0}},
                    ReleaseCase{"7", {7, 0, 0}}, ReleaseCase{"", {0, 0, 0}},
                    ReleaseCase{"unknown", {0, 0, 0}}, ReleaseCase{"99999999999.1.2", {0, 0, 0}}));

TEST(GetVersionEx, ReportsTheRunningKernelsRelease) {
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  unsigned int numbers[3] = {0, 0, 0};
  std::sscanf(system.release, "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]);
  os::OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;

  ASSERT_NE(os::GetVersionExA(&info), 0);

  EXPECT_EQ(info.dwMajorVersion, numbers[0]) << system.release;
  EXPECT_EQ(info.dwMinorVersion, numbers[1]) << system.release;
  EXPECT_EQ(info.dwBuildNumber, numbers[2]) << system.release;
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
}

TEST(GetVersionEx, FillsNothingUnlessTheSizeFieldIsTheRecordsSize) {
  for (const os::DWORD size : {0u, 144u, 156u}) {
    os::OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = size;
    info.dwMajorVersion = 77;

    EXPECT_EQ(os::GetVersionExA(&info), 0) << size;
    EXPECT_EQ(info.dwMajorVersion, 77u) << size;
  }
  EXPECT_EQ(os::GetVersionExA(nullptr), 0);
}

// The request is only built here; no test ever sends it.
TEST(RebootRequest, AsksLogindToRebootInteractively) {
  const os_linux::DBusMessagePtr call = os_linux::NewRebootRequest();
  ASSERT_TRUE(call);

  EXPECT_STREQ(dbus_message_get_destination(call.get()), "org.freedesktop.login1");
  EXPECT_STREQ(dbus_message_get_path(call.get()), "/org/freedesktop/login1");
  EXPECT_STREQ(dbus_message_get_interface(call.get()), "org.freedesktop.login1.Manager");
  EXPECT_STREQ(dbus_message_get_member(call.get()), "Reboot");
  EXPECT_STREQ(dbus_message_get_signature(call.get()), "b");
  dbus_bool_t interactive = FALSE;
  ASSERT_NE(dbus_message_get_args(call.get(), nullptr, DBUS_TYPE_BOOLEAN, &interactive,
                                  DBUS_TYPE_INVALID),
            0);
  EXPECT_TRUE(interactive);
  EXPECT_TRUE(dbus_message_get_allow_interactive_authorization(call.get()));
  EXPECT_FALSE(dbus_message_get_no_reply(call.get()));
}

// The reboot request against buses of the test's own: a private message bus (its own daemon)
// on which the test itself plays logind, or an address where nothing listens. The address
// is always set before the request, so the machine's real logind is never reached.
class RebootOnAPrivateBus : public testing::Test {
 protected:
  void SetUp() override { UseBus(kNowhere); }
  void TearDown() override {
    if (logind_) {
      dbus_connection_close(logind_.get());
    }
    UseBus(kNowhere);
  }

  static void UseBus(const std::string& address) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }

  // Starts the bus daemon and points the request at it.
  void StartBus() {
    const std::string config = folder_.path() + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
           "Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
           "<listen>unix:dir="
        << folder_.path()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<quorvel_test::ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address"});
    address_ = daemon_->ReadLine().value_or("");
    ASSERT_FALSE(address_.empty()) << "the private bus daemon did not start";
    UseBus(address_);
  }

  // Takes logind's name on the private bus; what comes to it is read only where a test reads
  // it.
  void PlaySilentLogind() {
    DBusError error;
    dbus_error_init(&error);
    logind_.reset(dbus_connection_open_private(address_.c_str(), &error));
    ASSERT_TRUE(logind_) << error.message;
    ASSERT_TRUE(dbus_bus_register(logind_.get(), &error)) << error.message;
    ASSERT_EQ(dbus_bus_request_name(logind_.get(), "org.freedesktop.login1",
                                    DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    dbus_error_free(&error);
  }

  struct ConnectionReleaser {
    void operator()(DBusConnection* connection) const { dbus_connection_unref(connection); }
  };

  static constexpr const char* kNowhere = "unix:path=/nonexistent/quorvel-tests-have-no-bus";
  quorvel_test::TempFolder folder_;
  std::unique_ptr<quorvel_test::ChildProcess> daemon_;
  std::string address_;
  std::unique_ptr<DBusConnection, ConnectionReleaser> logind_;
};

TEST_F(RebootOnAPrivateBus, TheAddressComesFromTheEnvironmentEachTime) {
  EXPECT_EQ(os_linux::SystemBusAddress(), kNowhere);
  UseBus("unix:path=/nonexistent/another");
  EXPECT_EQ(os_linux::SystemBusAddress(), "unix:path=/nonexistent/another");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(os_linux::SystemBusAddress(), "unix:path=/var/run/dbus/system_bus_socket");
  UseBus(kNowhere);
}

TEST_F(RebootOnAPrivateBus, NoBusToReachFailsAndSaysSo) {
  EXPECT_EQ(os::ExitWindowsEx(os::EWX_REBOOT, os::EWX_RESERVED_ARGUMENT), 0);
  const std::string reason = os::LastErrorText();
  EXPECT_EQ(reason.rfind("The system bus cannot be reached: ", 0), 0u) << reason;
  EXPECT_NE(reason.find("/nonexistent/quorvel-tests-have-no-bus"), std::string::npos) << reason;
}

TEST_F(RebootOnAPrivateBus, WithoutLogindTheBussAnswerIsTheReasonAndSaysWhoAnswered) {
  StartBus();
  EXPECT_EQ(os::ExitWindowsEx(os::EWX_REBOOT, os::EWX_RESERVED_ARGUMENT), 0);
  const std::string reason = os::LastErrorText();
  EXPECT_EQ(reason.rfind("The system bus answered: ", 0), 0u) << reason;
  EXPECT_NE(reason.find("org.freedesktop.login1"), std::string::npos) << reason;
  EXPECT_NE(reason.find("(org.freedesktop.DBus.Error.ServiceUnknown)"), std::string::npos)
      << reason;
}

// A bus that takes the connection and then stops answering: connecting is given up on after
// its limit, and nothing was asked of the system by then. Without a limit of its own the
// wait would never end (libdbus polls without one).
TEST_F(RebootOnAPrivateBus, AStoppedBusIsGivenUpOnBeforeTheRebootIsRequested) {
  StartBus();
  ::kill(daemon_->pid(), SIGSTOP);
  const bool rebooted = os::ExitWindowsEx(os::EWX_REBOOT, os::EWX_RESERVED_ARGUMENT) != 0;
  ::kill(daemon_->pid(), SIGCONT);

  EXPECT_FALSE(rebooted);
  EXPECT_EQ(os::LastErrorText(),
            "The system bus did not answer within 5 seconds; the reboot was not requested.");
}

// The request is waited for through the wait the program sets, with no limit: the test's own
// wait plays logind meanwhile, which reads the call and only answers, with a refusal, once the
// program has come back to wait several times.
class WaitThatPlaysLogind {
 public:
  explicit WaitThatPlaysLogind(DBusConnection& logind) : logind_(logind) {
    current_ = this;
    replaced_ = os_linux::SetBusWait(&Wait);
  }
  WaitThatPlaysLogind(const WaitThatPlaysLogind&) = delete;
  WaitThatPlaysLogind& operator=(const WaitThatPlaysLogind&) = delete;
  ~WaitThatPlaysLogind() {
    os_linux::SetBusWait(replaced_);
    current_ = nullptr;
  }

  int waitsWithoutLimit = 0;

 private:
  static constexpr int kWaitsBeforeTheAnswer = 3;

  static void Wait(int socket, bool forWriting, int limitMs) {
    WaitThatPlaysLogind& self = *current_;
    if (limitMs < 0 && self.call_) {
      ++self.waitsWithoutLimit;
    }
    self.Serve();
    pollfd watched{socket, static_cast<short>(POLLIN | (forWriting ? POLLOUT : 0)), 0};
    // A short wait at a time, so that logind's side is served between them.
    ::poll(&watched, 1, 50);
  }

  void Serve() {
    dbus_connection_read_write(&logind_, 0);
    while (DBusMessage* message = dbus_connection_pop_message(&logind_)) {
      os_linux::DBusMessagePtr owned(message);
      if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Reboot") != 0) {
        call_ = std::move(owned);
      }
    }
    if (call_ && waitsWithoutLimit >= kWaitsBeforeTheAnswer) {
      const os_linux::DBusMessagePtr refusal(dbus_message_new_error(
          call_.get(), DBUS_ERROR_ACCESS_DENIED, "Authorisation was refused."));
      dbus_connection_send(&logind_, refusal.get(), nullptr);
      dbus_connection_flush(&logind_);
      call_.reset();
    }
  }

  static inline WaitThatPlaysLogind* current_ = nullptr;
  DBusConnection& logind_;
  os_linux::BusWait replaced_ = nullptr;
  os_linux::DBusMessagePtr call_;
};

TEST_F(RebootOnAPrivateBus, TheRequestIsWaitedForWithoutLimitAndLogindsRefusalIsTheReason) {
  StartBus();
  PlaySilentLogind();
  WaitThatPlaysLogind wait(*logind_);

  EXPECT_EQ(os::ExitWindowsEx(os::EWX_REBOOT, os::EWX_RESERVED_ARGUMENT), 0);

  EXPECT_GE(wait.waitsWithoutLimit, 3) << "the request was waited for in the program's wait";
  EXPECT_EQ(os::LastErrorText(),
            "logind answered: Authorisation was refused. "
            "(org.freedesktop.DBus.Error.AccessDenied).");
}

TEST_F(RebootOnAPrivateBus, OnlyTheRebootIsOffered) {
  EXPECT_EQ(os::ExitWindowsEx(0, os::EWX_RESERVED_ARGUMENT), 0);
  EXPECT_FALSE(os::LastErrorText().empty());
}

TEST(Desktop, RepaintNeedsNothingAndPathsUseTheSlash) {
  const os::RECT everything{0, 0, 0, 0};
  EXPECT_NE(os::RedrawWindow(0, &everything, 0, os::RDW_INTERNALPAINT), 0);
  EXPECT_EQ(os::PathSeparator(), '/');
}

}  // namespace
