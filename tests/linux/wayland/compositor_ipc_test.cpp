// Reading the compositors' IPC replies, and the rule that names a window's owner from them:
// replies as sway and Hyprland write them, cut down to the fields that matter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/os/wayland/compositor_ipc.h"

namespace {

using os_linux::IpcWindow;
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
    EXPECT_FALSE(os_linux::ParseIpcReply(reply).has_value());
    EXPECT_TRUE(os_linux::WindowsOfSwayTree(reply).empty());
    EXPECT_TRUE(os_linux::WindowsOfHyprlandClients(reply).empty());
  }
}

// Fields of the wrong kind are no fields: a pid must be a whole number in range.
TEST(CompositorIpc, TakesOnlyWholeProcessIdsInRange) {
  const std::string clients = R"([
    {"class": "a", "title": "text", "pid": "310"},
    {"class": "b", "title": "fraction", "pid": 311.5},
    {"class": "c", "title": "too large", "pid": 4294967297},
    {"class": "d", "title": "zero", "pid": 0},
    {"class": 5, "title": ["not text"], "pid": 312}])";
  const std::vector<IpcWindow> expected = {{"", "", 312}};
  EXPECT_EQ(os_linux::WindowsOfHyprlandClients(clients), expected);
  EXPECT_TRUE(os_linux::WindowsOfHyprlandClients(R"({"pid": 3})").empty());
}

std::string Nested(int depth, const std::string& inside) {
  std::string text;
  for (int level = 0; level < depth; ++level) {
    text += R"({"nodes": [)";
  }
  text += inside;
  for (int level = 0; level < depth; ++level) {
    text += "]}";
  }
  return text;
}

// A reply nested deeper than any compositor's is refused whole, however it is built; one within
// the limit is read.
TEST(CompositorIpc, RefusesRepliesNestedTooDeep) {
  const std::string view = R"({"pid": 9, "app_id": "deep", "name": "view"})";
  EXPECT_TRUE(os_linux::ParseIpcReply(std::string(200, '[') + std::string(200, ']')));
  EXPECT_FALSE(os_linux::ParseIpcReply(std::string(300, '[') + std::string(300, ']')));
  EXPECT_FALSE(os_linux::ParseIpcReply(std::string(100'000, '[')));
  EXPECT_FALSE(os_linux::ParseIpcReply(Nested(200, view)));
  EXPECT_TRUE(os_linux::WindowsOfSwayTree(Nested(200, view)).empty());
  const std::vector<IpcWindow> shallow = {{"deep", "view", 9}};
  EXPECT_EQ(os_linux::WindowsOfSwayTree(Nested(20, view)), shallow);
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
