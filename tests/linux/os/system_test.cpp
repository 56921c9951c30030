// The version query, the reboot request and the operations that need no system state.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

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

TEST(Desktop, RepaintNeedsNothingAndPathsUseTheSlash) {
  const os::RECT everything{0, 0, 0, 0};
  EXPECT_NE(os::RedrawWindow(0, &everything, 0, os::RDW_INTERNALPAINT), 0);
  EXPECT_EQ(os::PathSeparator(), '/');
}

}  // namespace
