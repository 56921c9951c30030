#include "platform/linux/os/wayland/gnome_windows.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/linux/os/dbus_error.h"
#include "platform/linux/os/off_thread.h"
#include "platform/linux/os/unix_sockets.h"
#include "platform/linux/os/walk_notice.h"

namespace os_linux {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* kWindowsPath = "/io/github/quorvel/Windows";
constexpr const char* kWindowsInterface = "io.github.quorvel.Windows1";
constexpr const char* kAccessDenied = "io.github.quorvel.Windows1.Error.AccessDenied";
constexpr const char* kXWaylandOnly =
    "listing only the X11 windows (programs running through XWayland)";

// A shell that does not answer within this long is taken as not answering: the list goes on
// without it, and says so, rather than hanging. A shell still starting its session on a busy
// machine can take seconds to answer (the window list only after the extension has asked the
// bus who is calling), and an unanswered question must not pass for an answer: an empty list,
// an extension taken as missing. The questions are asked off the window's thread, so the
// window answers its user meanwhile.
constexpr int kCallPatienceMs = 15000;
// The window's thread gives up a little after the question's own limit: by then the asking
// thread has its answer or has given up itself.
constexpr auto kAwaitPatience = std::chrono::milliseconds(kCallPatienceMs + 2000);

// What the status line says where the shell did not answer.
constexpr const char* kNoAnswerAtChoice = "GNOME Shell did not answer: X11 windows only";
constexpr const char* kNoAnswerToList = "GNOME Shell did not answer: no windows listed";
constexpr const char* kRefusedNow = "GNOME Shell's extension refused: restart Quorvel";
constexpr const char* kNotGiven = "GNOME Shell gave no window list";
// How long an extension just enabled may take to put up its interface; the shell does it
// within a second or so.
constexpr auto kEnablePatience = std::chrono::seconds(10);

// The extension's states, as org.gnome.Shell.Extensions reports them.
constexpr double kStateEnabled = 1;
constexpr double kStateError = 3;
constexpr double kStateOutOfDate = 4;

struct MessageReleaser {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageReleaser>;

// Sends a method call with string arguments and waits for the reply; null on an error, whose
// name `error` then holds.
MessagePtr Call(DBusConnection& bus, const char* destination, const char* path,
                const char* interface, const char* method, const std::vector<std::string>& args,
                DBusErrorHolder& error) {
  MessagePtr call(dbus_message_new_method_call(destination, path, interface, method));
  if (!call) {
    return nullptr;
  }
  for (const std::string& arg : args) {
    const char* text = arg.c_str();
    if (dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) == 0) {
      return nullptr;
    }
  }
  MessagePtr reply(
      dbus_connection_send_with_reply_and_block(&bus, call.get(), kCallPatienceMs, error.get()));
  return error.is_set() ? nullptr : std::move(reply);
}

MessagePtr Call(DBusConnection& bus, const char* destination, const char* path,
                const char* interface, const char* method,
                const std::vector<std::string>& args = {}) {
  DBusErrorHolder error;
  return Call(bus, destination, path, interface, method, args, error);
}

// The value inside a variant the iterator stands on, or the iterator itself where it is none.
DBusMessageIter Unwrapped(DBusMessageIter at) {
  if (dbus_message_iter_get_arg_type(&at) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inside;
    dbus_message_iter_recurse(&at, &inside);
    return inside;
  }
  return at;
}

std::optional<std::string> StringAt(DBusMessageIter at) {
  at = Unwrapped(at);
  if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_STRING) {
    return std::nullopt;
  }
  const char* text = nullptr;
  dbus_message_iter_get_basic(&at, &text);
  return std::string(text != nullptr ? text : "");
}

std::optional<bool> BooleanAt(DBusMessageIter at) {
  at = Unwrapped(at);
  if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_BOOLEAN) {
    return std::nullopt;
  }
  dbus_bool_t value = FALSE;
  dbus_message_iter_get_basic(&at, &value);
  return value != FALSE;
}

// The first argument of a reply, with `read` applied; nullopt where there is no reply.
template <typename Value>
std::optional<Value> FirstArgument(const MessagePtr& reply,
                                   std::optional<Value> (*read)(DBusMessageIter)) {
  DBusMessageIter at;
  if (!reply || dbus_message_iter_init(reply.get(), &at) == 0) {
    return std::nullopt;
  }
  return read(at);
}

template <typename Value>
std::optional<Value> ShellProperty(DBusConnection& bus, const char* shell, const char* interface,
                                   const char* name,
                                   std::optional<Value> (*read)(DBusMessageIter)) {
  return FirstArgument(
      Call(bus, shell, kShellPath, "org.freedesktop.DBus.Properties", "Get", {interface, name}),
      read);
}

bool ShellRunning(DBusConnection& bus) {
  return FirstArgument(Call(bus, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                            "NameHasOwner", {kShellName}),
                       &BooleanAt)
      .value_or(false);
}

// The extension's state from the shell's GetExtensionInfo; nullopt where the shell does not
// know the extension (not installed, or installed after the shell started).
std::optional<double> ExtensionState(DBusConnection& bus, const char* shell,
                                     const std::string& uuid) {
  const MessagePtr reply =
      Call(bus, shell, kShellPath, kExtensionsInterface, "GetExtensionInfo", {uuid});
  DBusMessageIter at;
  if (!reply || dbus_message_iter_init(reply.get(), &at) == 0 ||
      dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  DBusMessageIter entry;
  for (dbus_message_iter_recurse(&at, &entry);
       dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    if (StringAt(field) != "state" || dbus_message_iter_next(&field) == 0) {
      continue;
    }
    DBusMessageIter value = Unwrapped(field);
    if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_DOUBLE) {
      double state = 0;
      dbus_message_iter_get_basic(&value, &state);
      return state;
    }
  }
  return std::nullopt;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether the extension's files are in one of the folders the shell reads extensions from:
// the user's data folder and each system data folder.
bool ExtensionOnDisk(const std::string& uuid) {
  std::vector<std::string> folders;
  const std::string data_home = Environment("XDG_DATA_HOME");
  folders.push_back(!data_home.empty() ? data_home : Environment("HOME") + "/.local/share");
  std::istringstream data_dirs(Environment("XDG_DATA_DIRS").empty()
                                   ? std::string("/usr/local/share:/usr/share")
                                   : Environment("XDG_DATA_DIRS"));
  for (std::string folder; std::getline(data_dirs, folder, ':');) {
    folders.push_back(folder);
  }
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    struct stat file {};
    return !folder.empty() &&
           ::stat((folder + "/gnome-shell/extensions/" + uuid + "/metadata.json").c_str(), &file) ==
               0;
  });
}

// Whether the session names its bus. Without it libdbus would fall back to starting a bus of
// its own through the X display, and a GNOME Shell is never found on such a bus.
bool SessionBusNamed() {
  struct stat user_bus {};
  return !Environment("DBUS_SESSION_BUS_ADDRESS").empty() ||
         (!Environment("XDG_RUNTIME_DIR").empty() &&
          ::stat((Environment("XDG_RUNTIME_DIR") + "/bus").c_str(), &user_bus) == 0);
}

void SayUnavailable(const std::string& why) {
  std::fprintf(stderr, "quorvel: %s; %s\n", why.c_str(), kXWaylandOnly);
}

enum class Answer { kAnswered, kRefused, kAbsent, kNoAnswer };

Answer ExtensionAnswers(DBusConnection& bus, const char* shell) {
  DBusErrorHolder error;
  if (Call(bus, shell, kWindowsPath, kWindowsInterface, "ListWindows", {}, error)) {
    return Answer::kAnswered;
  }
  if (error.has_name(DBUS_ERROR_NO_REPLY)) {
    return Answer::kNoAnswer;
  }
  return error.has_name(kAccessDenied) ? Answer::kRefused : Answer::kAbsent;
}

Answer AwaitExtension(DBusConnection& bus, const char* shell) {
  const auto deadline = std::chrono::steady_clock::now() + kEnablePatience;
  for (;;) {
    const Answer answer = ExtensionAnswers(bus, shell);
    if (answer != Answer::kAbsent || std::chrono::steady_clock::now() > deadline) {
      return answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The shell's version. A shell still starting its session on a busy machine can leave a call
// unanswered past its limit: it is asked again for as long as an extension may take to come up,
// and nullopt only where it never says. Which extension the shell loads follows from it, so it
// is never guessed.
std::optional<std::string> ShellVersion(DBusConnection& bus, const char* shell) {
  const auto deadline = std::chrono::steady_clock::now() + kEnablePatience;
  for (;;) {
    std::optional<std::string> version =
        ShellProperty<std::string>(bus, shell, kShellName, "ShellVersion", &StringAt);
    if ((version && !version->empty()) || std::chrono::steady_clock::now() > deadline) {
      return version && !version->empty() ? version : std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The shell did not answer within its time: the choice falls to X11 for now, and is made
// again at the next walk.
void SayShellDidNotAnswer() {
  SayUnavailable("GNOME Shell did not answer within " + std::to_string(kCallPatienceMs / 1000) +
                 " seconds (busy or stopped); Quorvel asks it again at the next Refresh");
  SetWalkNotice(kNoAnswerAtChoice);
}

// Readies the extension: kAnswered where it can be used. Any other answer is said on standard
// error, and where the shell did not answer, in the walk's notice too.
Answer ReadyExtension(DBusConnection& bus, const char* shell) {
  Answer answer = ExtensionAnswers(bus, shell);
  if (answer == Answer::kAbsent) {
    const std::optional<std::string> shell_version = ShellVersion(bus, shell);
    if (!shell_version) {
      SayUnavailable(
          "GNOME Shell did not say its version, so Quorvel cannot tell which of its extensions "
          "the shell loads");
      return Answer::kAbsent;
    }
    const std::string& version = *shell_version;
    const std::string uuid = GnomeExtensionUuid(version);
    const std::optional<double> state = ExtensionState(bus, shell, uuid);
    if (!state) {
      SayUnavailable(
          ExtensionOnDisk(uuid)
              ? "Quorvel's GNOME Shell extension (" + uuid +
                    ") was installed after this session began, and GNOME Shell looks for "
                    "extensions only when it starts: log out and in again"
              : "GNOME Shell shows its windows to Quorvel only through Quorvel's extension (" +
                    uuid +
                    "), which is not installed: install Quorvel's package, then log out "
                    "and in again");
      return Answer::kAbsent;
    }
    if (*state == kStateOutOfDate) {
      SayUnavailable("Quorvel's GNOME Shell extension does not support GNOME Shell " + version +
                     ": a newer Quorvel may");
      return Answer::kAbsent;
    }
    if (!ShellProperty<bool>(bus, shell, kExtensionsInterface, "UserExtensionsEnabled", &BooleanAt)
             .value_or(true)) {
      SayUnavailable(
          "extensions are turned off in this GNOME session (disable-user-extensions): turn them "
          "on in the Extensions app, or ask the administrator where the setting is locked");
      return Answer::kAbsent;
    }
    if (*state == kStateError) {
      SayUnavailable("Quorvel's GNOME Shell extension (" + uuid +
                     ") failed in GNOME Shell; its reason is in the shell's journal");
      return Answer::kAbsent;
    }
    if (*state != kStateEnabled) {
      Call(bus, shell, kShellPath, kExtensionsInterface, "EnableExtension", {uuid});
    }
    answer = AwaitExtension(bus, shell);
  }
  if (answer == Answer::kNoAnswer) {
    SayShellDidNotAnswer();
    return answer;
  }
  if (answer == Answer::kRefused) {
    SayUnavailable(
        "Quorvel's GNOME Shell extension answers only the installed quorvel, run outside any "
        "container (in GNOME Shell's own mount namespace): start that one");
    return answer;
  }
  if (answer == Answer::kAbsent) {
    SayUnavailable("Quorvel's GNOME Shell extension did not answer once enabled");
  }
  return answer;
}

std::optional<std::uint32_t> Uint32At(DBusMessageIter at) {
  at = Unwrapped(at);
  if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&at, &value);
  return value;
}

// The unique name of the connection that owns org.gnome.Shell now; empty where none does.
std::string ShellOwner(DBusConnection& bus) {
  return FirstArgument(Call(bus, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                            "GetNameOwner", {kShellName}),
                       &StringAt)
      .value_or("");
}

// The process behind a connection to the bus, as the bus itself recorded it; 0 where it does
// not say.
pid_t ProcessOfConnection(DBusConnection& bus, const std::string& unique_name) {
  const auto pid = FirstArgument(Call(bus, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                      "GetConnectionUnixProcessID", {unique_name}),
                                 &Uint32At);
  return pid && *pid <= INT32_MAX ? static_cast<pid_t>(*pid) : 0;
}

// The unique bus name of GNOME Shell where the program that owns org.gnome.Shell is the Wayland
// compositor itself: the process the bus knows for that connection holds the compositor's end
// of this program's own Wayland connection. Any program of the session may take the name where
// the shell has not; its list of windows, and the processes it names, are believed only from
// the compositor. Empty, said on standard error, otherwise. The calls that follow go to that
// unique name, which no other connection is ever given, and not to the well-known name, which
// may change hands.
std::string ShellThatIsTheCompositor(DBusConnection& bus, const WaylandConnection& wayland) {
  const std::string owner = ShellOwner(bus);
  const pid_t named = owner.empty() ? 0 : ProcessOfConnection(bus, owner);
  const pid_t compositor = ServerProcessOf(wl_display_get_fd(wayland.display()));
  if (named > 0 && named == compositor) {
    return owner;
  }
  SayUnavailable(
      compositor == 0
          ? std::string("the Wayland compositor's process cannot be told, so the program that "
                        "owns org.gnome.Shell on the session bus is not believed")
          : "the program that owns org.gnome.Shell on the session bus (PID " +
                std::to_string(named) + ") is not the Wayland compositor (PID " +
                std::to_string(compositor) + "), so its list of windows is not believed");
  return std::string();
}

}  // namespace

std::string GnomeExtensionUuid(const std::string& shell_version) {
  int major = 0;
  std::istringstream(shell_version) >> major;
  return major >= 45 ? QUORVEL_GNOME_EXTENSION_45 : QUORVEL_GNOME_EXTENSION_43;
}

void GnomeWindows::BusCloser::operator()(DBusConnection* bus) const {
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

std::unique_ptr<GnomeWindows> GnomeWindows::Open(std::unique_ptr<WaylandConnection>& connection,
                                                 Outcome& outcome) {
  outcome = Outcome::kNotGnome;
  if (!SessionBusNamed()) {
    return nullptr;
  }
  // The shell is asked on threads of their own while the window's thread goes on; libdbus
  // locks its connections only once it is told that threads share them (newer ones always do).
  dbus_threads_init_default();
  DBusErrorHolder error;
  BusPtr bus(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
  if (!bus) {
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  if (!ShellRunning(*bus)) {
    return nullptr;
  }
  outcome = Outcome::kUnavailable;
  const std::string shell = ShellThatIsTheCompositor(*bus, *connection);
  if (shell.empty()) {
    return nullptr;
  }
  const Answer ready = ReadyExtension(*bus, shell.c_str());
  if (ready != Answer::kAnswered) {
    outcome = ready == Answer::kNoAnswer ? Outcome::kNoAnswer : Outcome::kUnavailable;
    return nullptr;
  }
  outcome = Outcome::kReady;
  return std::unique_ptr<GnomeWindows>(
      new GnomeWindows(std::move(bus), shell, std::move(connection)));
}

GnomeWindows::GnomeWindows(BusPtr bus, std::string shell,
                           std::unique_ptr<WaylandConnection> connection)
    : bus_(std::move(bus)), shell_(std::move(shell)), connection_(std::move(connection)) {}

GnomeWindows::~GnomeWindows() = default;

// Runs on a thread of its own: it touches nothing but the connection and what it returns.
GnomeWindows::ListReply GnomeWindows::ListWindows(DBusConnection& bus, const std::string& shell) {
  ListReply said;
  DBusErrorHolder error;
  const MessagePtr reply =
      Call(bus, shell.c_str(), kWindowsPath, kWindowsInterface, "ListWindows", {}, error);
  said.refused = error.has_name(kAccessDenied);
  said.unanswered = error.has_name(DBUS_ERROR_NO_REPLY);
  if (!reply) {
    said.error =
        error.is_set() && error.get()->message != nullptr ? error.get()->message : "no answer";
  }
  DBusMessageIter at;
  if (!reply || dbus_message_iter_init(reply.get(), &at) == 0 ||
      dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_ARRAY) {
    return said;
  }
  std::vector<ShellWindow> windows;
  DBusMessageIter item;
  for (dbus_message_iter_recurse(&at, &item);
       dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&item)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&item, &field);
    ShellWindow window;
    dbus_uint32_t id = 0;
    dbus_uint32_t pid = 0;
    const char* title = nullptr;
    const char* client = nullptr;
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_UINT32) {
      return said;
    }
    dbus_message_iter_get_basic(&field, &id);
    dbus_message_iter_next(&field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) {
      return said;
    }
    dbus_message_iter_get_basic(&field, &title);
    dbus_message_iter_next(&field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_UINT32) {
      return said;
    }
    dbus_message_iter_get_basic(&field, &pid);
    dbus_message_iter_next(&field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) {
      return said;
    }
    dbus_message_iter_get_basic(&field, &client);
    window.id = id;
    window.title = title != nullptr ? title : "";
    window.pid = pid <= INT32_MAX ? pid : 0;
    window.wayland = client != nullptr && std::string(client) == "wayland";
    windows.push_back(std::move(window));
  }
  said.windows = std::move(windows);
  return said;
}

GnomeWindows::BusReference GnomeWindows::SharedBus() const {
  return BusReference(dbus_connection_ref(bus_.get()), BusReleaser());
}

std::optional<std::vector<GnomeWindows::ShellWindow>> GnomeWindows::AskWindows(
    std::string* notice) {
  const std::optional<ListReply> reply = AskAndAwait<ListReply>(
      [bus = SharedBus(), shell = shell_] { return ListWindows(*bus, shell); },
      std::chrono::steady_clock::now() + kAwaitPatience);
  if (notice != nullptr && (!reply || !reply->windows)) {
    *notice = !reply || reply->unanswered ? kNoAnswerToList
              : reply->refused            ? kRefusedNow
                                          : kNotGiven;
  }
  if (reply && reply->refused) {
    SayRefusedOnce();
  } else if (!reply || !reply->windows) {
    std::fprintf(stderr, "quorvel: GNOME Shell did not give its window list: %s\n",
                 reply ? reply->error.c_str() : "no answer");
  }
  return reply ? reply->windows : std::nullopt;
}

// The extension answered this program when it started and refuses it now: its file is no
// longer the installed one (moved away, or the extension installed for another path since). An
// empty list with no word would look like a desktop without windows.
void GnomeWindows::SayRefusedOnce() {
  if (refusal_said_) {
    return;
  }
  refusal_said_ = true;
  std::fprintf(stderr,
               "quorvel: Quorvel's GNOME Shell extension no longer answers this program, whose "
               "file is not the installed quorvel any more, and the window list stays empty: "
               "restart the installed quorvel\n");
}

os::HWND GnomeWindows::KeyOf(std::uint32_t id) {
  const auto [found, made] = keys_.try_emplace(id, 0);
  if (made) {
    found->second = ++last_key_;
  }
  return found->second;
}

std::optional<std::uint32_t> GnomeWindows::IdOf(os::HWND key) const {
  const auto found = ids_.find(key);
  return found != ids_.end() ? std::optional<std::uint32_t>(found->second) : std::nullopt;
}

std::vector<os::HWND> GnomeWindows::CurrentOrder() {
  std::string notice;
  std::optional<std::vector<ShellWindow>> windows = AskWindows(&notice);
  if (!windows) {
    SetWalkNotice(notice);
  }
  listed_ = std::move(windows).value_or(std::vector<ShellWindow>());
  // The keys of windows that are gone are forgotten; new ones are never given again.
  std::map<std::uint32_t, os::HWND> still_open;
  ids_.clear();
  std::vector<os::HWND> order;
  order.reserve(listed_.size());
  for (const ShellWindow& window : listed_) {
    const os::HWND key = KeyOf(window.id);
    still_open.emplace(window.id, key);
    ids_.emplace(key, window.id);
    order.push_back(key);
  }
  keys_ = std::move(still_open);
  return order;
}

std::optional<std::string> GnomeWindows::Title(os::HWND window) {
  const std::optional<std::uint32_t> id = IdOf(window);
  const auto found = std::find_if(listed_.begin(), listed_.end(),
                                  [&](const ShellWindow& listed) { return listed.id == id; });
  return id && found != listed_.end() ? std::optional<std::string>(found->title) : std::nullopt;
}

os::DWORD GnomeWindows::Owner(os::HWND window) {
  const std::optional<std::uint32_t> id = IdOf(window);
  const std::optional<std::vector<ShellWindow>> now = AskWindows();
  if (!id || !now) {
    return 0;
  }
  const auto found = std::find_if(now->begin(), now->end(),
                                  [&](const ShellWindow& listed) { return listed.id == *id; });
  if (found == now->end() || found->pid == 0) {
    return 0;
  }
  // Believed only while that process holds a connection to the compositor or the X server,
  // as the window source checks for every compositor.
  return found->pid;
}

bool GnomeWindows::RequestActivation(os::HWND window) {
  const std::optional<std::uint32_t> id = IdOf(window);
  if (!id) {
    return false;
  }
  MessagePtr call(
      dbus_message_new_method_call(shell_.c_str(), kWindowsPath, kWindowsInterface, "Activate"));
  const dbus_uint32_t value = *id;
  if (!call ||
      dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID) == 0) {
    return false;
  }
  const std::shared_ptr<DBusMessage> shared_call(call.release(), MessageReleaser());
  return AskAndAwait<bool>(
             [bus = SharedBus(), shared_call] {
               DBusErrorHolder error;
               const MessagePtr reply(dbus_connection_send_with_reply_and_block(
                   bus.get(), shared_call.get(), kCallPatienceMs, error.get()));
               return FirstArgument(reply, &BooleanAt).value_or(false);
             },
             std::chrono::steady_clock::now() + kAwaitPatience)
      .value_or(false);
}

}  // namespace os_linux
