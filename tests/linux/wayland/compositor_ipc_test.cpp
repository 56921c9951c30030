// Reading the compositors' IPC replies, and the rule that names a window's owner from them:
// replies as sway and Hyprland write them, cut down to the fields that matter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/os/wayland/compositor_ipc.h"
#include "platform/linux/os/wayland/json.h"

namespace {

using os_linux::IpcWindow;
using os_linux::JsonValue;
using os_linux::OwnerByIdentity;

// A tree with a tiled native view, a floating XWayland view (no app_id: its X class stands
// for it), a nested split and containers without a pid, which are no windows.
constexpr const char* kSwayTree = R"({
  "id": 1, "type": "root", "name": "root", "nodes": [
    {"id": 3, "type": "output", "name": "HEADLESS-1", "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "nodes": [
        {"id": 5, "type": "con", "name": "Editor \u2014 notes", "pid": 4242,
         "app_id": "org.example.editor", "shell": "xdg_shell", "nodes": []},
        {"id": 6, "type": "con", "name": null, "nodes": [
          {"id": 7, "type": "con", "name": "Terminal", "pid": 77, "app_id": "term",
           "nodes": [], "floating_nodes": []}]}],
       "floating_nodes": [
        {"id": 8, "type": "floating_con", "name": "xclock", "pid": 901, "app_id": null,
         "shell": "xwayland", "window_properties": {"class": "XClock", "title": "xclock"},
         "nodes": []}]}]}]})";

TEST(CompositorIpc, ReadsTheViewsOfASwayTree) {
  const std::vector<IpcWindow> expected = {
      {"org.example.editor", "Editor \xE2\x80\x94 notes", 4242},
      {"term", "Terminal", 77},
      {"XClock", "xclock", 901},
  };
  EXPECT_EQ(os_linux::WindowsOfSwayTree(kSwayTree), expected);
}

TEST(CompositorIpc, ReadsHyprlandsClientList) {
  const std::string clients = R"([
    {"address": "0x1", "class": "kitty", "title": "~", "pid": 310, "xwayland": false},
    {"address": "0x2", "class": "firefox", "title": "Start \ud83d\ude00", "pid": 311},
    {"address": "0x3", "class": "ghost", "title": "no owner", "pid": -1}])";
  const std::vector<IpcWindow> expected = {
      {"kitty", "~", 310},
      {"firefox", "Start \xF0\x9F\x98\x80", 311},
  };
  EXPECT_EQ(os_linux::WindowsOfHyprlandClients(clients), expected);
}

TEST(CompositorIpc, AReplyThatIsNoJsonGivesNoWindows) {
  for (const char* reply : {"", "{", R"({"nodes": [)", R"([{"pid": 3,}])", "nul", "[1 2]"}) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(JsonValue::Parse(reply).has_value());
    EXPECT_TRUE(os_linux::WindowsOfSwayTree(reply).empty());
    EXPECT_TRUE(os_linux::WindowsOfHyprlandClients(reply).empty());
  }
}

TEST(CompositorIpc, NamesAnOwnerOnlyWhereTheIdentityPointsToOneProcess) {
  const std::vector<IpcWindow> windows = {
      {"term", "Terminal", 77},    {"term", "Terminal", 77},    // two windows of one process
      {"editor", "untitled", 10},  {"editor", "untitled", 11},  // two processes
      {"editor", "notes.txt", 10},
  };
  struct Case {
    const char* app_id;
    const char* title;
    os::DWORD owner;
  };
  for (const Case& test :
       {Case{"term", "Terminal", 77}, Case{"editor", "notes.txt", 10},
        Case{"editor", "untitled", 0}, Case{"editor", "Terminal", 0}, Case{"", "", 0}}) {
    SCOPED_TRACE(std::string(test.app_id) + " / " + test.title);
    EXPECT_EQ(OwnerByIdentity(windows, test.app_id, test.title), test.owner);
  }
}

}  // namespace
