#include "platform/linux/os/wayland/compositor_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/os/unique_fd.h"
#include "platform/linux/os/unix_sockets.h"

namespace os_linux {
namespace {

// A compositor that does not answer within this long is taken to have no answer; the list
// goes on without owners rather than hanging.
constexpr int kReplyPatienceMs = 2000;
// Larger replies are not trees of windows.
constexpr std::size_t kMaxReply = 64 * 1024 * 1024;

UniqueFd ConnectTo(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return UniqueFd();
  }
  UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) {
    return UniqueFd();
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return UniqueFd();
  }
  return socket_fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

// Reads until `wanted` bytes are there (or the end, where wanted is unset).
std::optional<std::string> ReceiveUpTo(int fd, std::optional<std::size_t> wanted) {
  std::string bytes;
  char chunk[65536];
  while (!wanted || bytes.size() < *wanted) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, kReplyPatienceMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return std::nullopt;
    }
    const std::size_t room = wanted ? std::min(sizeof chunk, *wanted - bytes.size()) : sizeof chunk;
    const ssize_t count = ::recv(fd, chunk, room, 0);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      return wanted ? std::nullopt : std::optional<std::string>(std::move(bytes));
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
    if (bytes.size() > kMaxReply) {
      return std::nullopt;
    }
  }
  return bytes;
}

// A connection to the compositor's IPC socket, where the process that listens on it is the
// compositor itself: the socket is a file in the user's folders, which any program of the user
// may put another socket in the place of. Invalid otherwise, said once on standard error.
UniqueFd ConnectToCompositor(const std::string& path, pid_t compositor, bool& warned) {
  UniqueFd socket_fd = ConnectTo(path);
  if (!socket_fd.valid()) {
    return socket_fd;
  }
  const pid_t listening = ListeningProcessOf(socket_fd.get());
  if (compositor > 0 && listening == compositor) {
    return socket_fd;
  }
  if (!warned) {
    warned = true;
    if (compositor <= 0) {
      std::fprintf(stderr,
                   "quorvel: the Wayland compositor's process cannot be told, so the program "
                   "behind the compositor's IPC socket %s (PID %d) is not believed; the owners "
                   "of its windows are unknown\n",
                   path.c_str(), static_cast<int>(listening));
    } else {
      std::fprintf(stderr,
                   "quorvel: the program behind the compositor's IPC socket %s (PID %d) is not "
                   "the Wayland compositor (PID %d); the owners of its windows are unknown\n",
                   path.c_str(), static_cast<int>(listening), static_cast<int>(compositor));
    }
  }
  return UniqueFd();
}

// sway speaks i3's IPC: a magic string, the payload's length and the message type, both
// 32-bit in the machine's byte order, then the payload.
class SwayIpc : public CompositorIpc {
 public:
  SwayIpc(std::string socket_path, pid_t compositor)
      : socket_path_(std::move(socket_path)), compositor_(compositor) {}

  std::vector<IpcWindow> Windows() override {
    const std::optional<std::string> reply = Ask(kGetTree);
    return reply ? WindowsOfSwayTree(*reply) : std::vector<IpcWindow>();
  }

 private:
  static constexpr char kMagic[] = "i3-ipc";
  static constexpr std::size_t kMagicLength = sizeof kMagic - 1;
  static constexpr std::uint32_t kGetTree = 4;
  static constexpr std::size_t kHeaderLength = kMagicLength + 8;

  std::optional<std::string> Ask(std::uint32_t type) {
    const UniqueFd socket_fd = ConnectToCompositor(socket_path_, compositor_, warned_);
    if (!socket_fd.valid()) {
      return std::nullopt;
    }
    std::string message(kMagic, kMagicLength);
    const std::uint32_t header[2] = {0, type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    if (!SendAll(socket_fd.get(), message)) {
      return std::nullopt;
    }
    const std::optional<std::string> head = ReceiveUpTo(socket_fd.get(), kHeaderLength);
    if (!head || head->compare(0, kMagicLength, kMagic) != 0) {
      return std::nullopt;
    }
    std::uint32_t reply_header[2] = {};
    std::memcpy(reply_header, head->data() + kMagicLength, sizeof reply_header);
    if (reply_header[1] != type || reply_header[0] > kMaxReply) {
      return std::nullopt;
    }
    return ReceiveUpTo(socket_fd.get(), reply_header[0]);
  }

  std::string socket_path_;
  pid_t compositor_;
  bool warned_ = false;
};

// Hyprland answers one request per connection and closes it after the reply.
class HyprlandIpc : public CompositorIpc {
 public:
  HyprlandIpc(std::string socket_path, pid_t compositor)
      : socket_path_(std::move(socket_path)), compositor_(compositor) {}

  std::vector<IpcWindow> Windows() override {
    const UniqueFd socket_fd = ConnectToCompositor(socket_path_, compositor_, warned_);
    if (!socket_fd.valid() || !SendAll(socket_fd.get(), "j/clients")) {
      return {};
    }
    const std::optional<std::string> reply = ReceiveUpTo(socket_fd.get(), std::nullopt);
    return reply ? WindowsOfHyprlandClients(*reply) : std::vector<IpcWindow>();
  }

 private:
  std::string socket_path_;
  pid_t compositor_;
  bool warned_ = false;
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string HyprlandSocketPath(const std::string& signature) {
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  const std::string current = runtime + "/hypr/" + signature + "/.socket.sock";
  // Releases before 0.40 kept the socket under /tmp.
  const std::string older = "/tmp/hypr/" + signature + "/.socket.sock";
  return !runtime.empty() && ::access(current.c_str(), F_OK) == 0 ? current : older;
}

// Deeper documents are no replies of a compositor; the limit keeps a hostile one from costing
// more than its size.
constexpr int kMaxJsonDepth = 256;

const nlohmann::json* Member(const nlohmann::json& node, const char* name) {
  if (!node.is_object()) {
    return nullptr;
  }
  const auto found = node.find(name);
  return found != node.end() ? &*found : nullptr;
}

// A member's text; empty where it is missing or not a string.
std::string StringMember(const nlohmann::json& node, const char* name) {
  const nlohmann::json* member = Member(node, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

os::DWORD ProcessId(const nlohmann::json& node, const char* member) {
  const nlohmann::json* value = Member(node, member);
  if (value == nullptr || !value->is_number_integer()) {
    return 0;
  }
  const std::int64_t pid = value->is_number_unsigned()
                               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     value->get<std::uint64_t>(), INT64_MAX))
                               : value->get<std::int64_t>();
  return pid > 0 && pid <= INT32_MAX ? static_cast<os::DWORD>(pid) : 0;
}

// A view of sway's tree: a node with a pid. XWayland views carry no app_id; their X class
// stands for it, as it does in the window-management protocol.
void CollectSwayViews(const nlohmann::json& node, std::vector<IpcWindow>& windows, int depth) {
  if (!node.is_object() || depth > 64) {
    return;
  }
  if (const os::DWORD pid = ProcessId(node, "pid"); pid != 0) {
    IpcWindow window{StringMember(node, "app_id"), StringMember(node, "name"), pid};
    if (const nlohmann::json* properties = Member(node, "window_properties");
        window.app_id.empty() && properties != nullptr) {
      window.app_id = StringMember(*properties, "class");
    }
    windows.push_back(std::move(window));
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (const nlohmann::json* list = Member(node, children); list != nullptr && list->is_array()) {
      for (const nlohmann::json& child : *list) {
        CollectSwayViews(child, windows, depth + 1);
      }
    }
  }
}

}  // namespace

std::optional<nlohmann::json> ParseIpcReply(std::string_view reply) {
  bool too_deep = false;
  const nlohmann::json::parser_callback_t depth_guard =
      [&too_deep](int depth, nlohmann::json::parse_event_t /*event*/, nlohmann::json& /*parsed*/) {
        too_deep = too_deep || depth > kMaxJsonDepth;
        return !too_deep;
      };
  nlohmann::json document =
      nlohmann::json::parse(reply.begin(), reply.end(), depth_guard, /*allow_exceptions=*/false);
  if (too_deep || document.is_discarded()) {
    return std::nullopt;
  }
  // In place, not by conversion: the JSON type converts to almost anything, and GCC 16 sees two
  // ways to turn it into an optional of itself.
  return std::optional<nlohmann::json>(std::in_place, std::move(document));
}

std::vector<IpcWindow> WindowsOfSwayTree(const std::string& reply) {
  std::vector<IpcWindow> windows;
  if (const std::optional<nlohmann::json> tree = ParseIpcReply(reply)) {
    CollectSwayViews(*tree, windows, 0);
  }
  return windows;
}

std::vector<IpcWindow> WindowsOfHyprlandClients(const std::string& reply) {
  std::vector<IpcWindow> windows;
  const std::optional<nlohmann::json> clients = ParseIpcReply(reply);
  if (!clients || !clients->is_array()) {
    return windows;
  }
  for (const nlohmann::json& client : *clients) {
    if (const os::DWORD pid = ProcessId(client, "pid"); pid != 0) {
      windows.push_back({StringMember(client, "class"), StringMember(client, "title"), pid});
    }
  }
  return windows;
}

os::DWORD OwnerByIdentity(const std::vector<IpcWindow>& windows, const std::string& app_id,
                          const std::string& title) {
  os::DWORD owner = 0;
  for (const IpcWindow& window : windows) {
    if (window.app_id != app_id || window.title != title) {
      continue;
    }
    if (owner != 0 && owner != window.pid) {
      return 0;
    }
    owner = window.pid;
  }
  return owner;
}

std::unique_ptr<CompositorIpc> CompositorIpcOfSession(pid_t compositor) {
  if (const std::string sway = Environment("SWAYSOCK"); !sway.empty()) {
    return std::make_unique<SwayIpc>(sway, compositor);
  }
  if (const std::string hyprland = Environment("HYPRLAND_INSTANCE_SIGNATURE");
      !hyprland.empty() && hyprland.find('/') == std::string::npos) {
    return std::make_unique<HyprlandIpc>(HyprlandSocketPath(hyprland), compositor);
  }
  return nullptr;
}

}  // namespace os_linux
