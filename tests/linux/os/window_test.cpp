// The window operations against real X clients: windows this test creates on its own
// connection, and a child process's window. Runs inside a private X server with openbox, a
// reparenting window manager, so that shown windows sit in frames.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Xlib after GoogleTest: Xlib's macros (None, Bool, Status) would clash with its headers.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "child_process.h"
#include "platform/linux/os/window_owner.h"
#include "platform/linux/os/window_stacking.h"
#include "platform/linux/os/x_connection.h"
#include "platform/os.h"
#include "without_root.h"

namespace {

using quorvel_test::ChildProcess;

// How long the window manager may take to act on a request, on a loaded machine. Only a
// failing test waits this long.
constexpr auto kWindowManagerPatience = std::chrono::seconds(15);

bool EventuallyTrue(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWindowManagerPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Visit {
  os::HWND window = 0;
  int length = 0;
  std::string title;  // what the copy gave
};

// The walk as the window list makes it: the length, a buffer one longer, the copy, the next.
std::vector<Visit> WalkAllWindows(os::HWND from) {
  std::vector<Visit> visits;
  for (os::HWND window = os::GetWindow(from, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    Visit visit{window, os::GetWindowTextLengthA(window), std::string()};
    std::vector<char> buffer(static_cast<std::size_t>(std::max(visit.length, 0)) + 1, 'x');
    const int copied = os::GetWindowTextA(window, buffer.data(), visit.length + 1);
    visit.title.assign(buffer.data(), static_cast<std::size_t>(std::max(copied, 0)));
    visits.push_back(visit);
    if (visits.size() > 100'000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  return visits;
}

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "run inside with-x-session";
  }

  // The server hands the window IDs of a closed connection out again, and openbox lets go of
  // a client it framed only once it has heard that the client is gone: it then moves the
  // window with that ID back to the root, on top of the stacking order. So the windows go
  // while the connection is open, and openbox has dealt with that before the next test.
  void TearDown() override {
    if (display_ == nullptr) {
      return;
    }
    for (const ::Window window : created_) {
      if (os_linux::WindowExists(display_, window)) {  // a test may have destroyed it
        XDestroyWindow(display_, window);
      }
    }
    XSync(display_, False);
    EXPECT_TRUE(WindowManagerCaughtUp()) << "the window manager did not answer";
    XCloseDisplay(display_);
  }

  // A round trip through the window manager: it answers a request for a window's frame
  // extents by setting them, or carries out a request to resize a window it does not manage
  // (fluxbox and KWin only do the latter for a window never shown), and it handles its events
  // in order.
  bool WindowManagerCaughtUp() {
    const ::Window probe =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, probe, PropertyChangeMask | StructureNotifyMask);
    constexpr int kAskedSize = 2;
    XResizeWindow(display_, probe, kAskedSize, kAskedSize);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = AtomNamed("_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display_, False);
    const bool answered = EventuallyTrue([&] {
      XEvent event{};
      while (XCheckWindowEvent(display_, probe, PropertyChangeMask | StructureNotifyMask, &event) !=
             0) {
        if ((event.type == PropertyNotify &&
             event.xproperty.atom == AtomNamed("_NET_FRAME_EXTENTS")) ||
            (event.type == ConfigureNotify && event.xconfigure.width == kAskedSize)) {
          return true;
        }
      }
      return false;
    });
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return answered;
  }

  ::Window NewWindow() {
    const ::Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 160, 90, 0, 0, 0);
    XSync(display_, False);
    own_.insert(static_cast<os::HWND>(window));
    created_.push_back(window);
    return window;
  }

  ::Atom AtomNamed(const char* name) { return XInternAtom(display_, name, False); }

  void SetText(::Window window, const char* property, const char* type, const std::string& text) {
    XChangeProperty(display_, window, AtomNamed(property), AtomNamed(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display_, False);
  }

  ::Window TitledWindow(const std::string& title) {
    const ::Window window = NewWindow();
    SetText(window, "_NET_WM_NAME", "UTF8_STRING", title);
    return window;
  }

  ::Window ParentOf(::Window window) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, window, &root, &parent, &children, &count);
    if (children != nullptr) {
      XFree(children);
    }
    return parent;
  }

  bool HasProperty(::Window window, const char* name) {
    ::Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window, AtomNamed(name), 0, 0, False, AnyPropertyType, &type,
                       &format, &items, &after, &data);
    if (data != nullptr) {
      XFree(data);
    }
    return type != 0;
  }

  bool InClientList(::Window window) {
    ::Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), AtomNamed("_NET_CLIENT_LIST"), 0,
                       1L << 16, False, XA_WINDOW, &type, &format, &items, &after, &data);
    bool listed = false;
    if (data != nullptr) {
      const auto* clients = reinterpret_cast<const ::Window*>(data);
      listed = std::find(clients, clients + items, window) != clients + items;
      XFree(data);
    }
    return listed;
  }

  // Shows the window and waits until the window manager has put it into a frame.
  void ShowManaged(::Window window) {
    ASSERT_TRUE(HasProperty(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK"))
        << "no window manager runs on this display";
    XMapWindow(display_, window);
    XSync(display_, False);
    // Framed, and in the client list, through which the walk finds the client in its frame:
    // openbox names a new client there only after it has framed it.
    ASSERT_TRUE(EventuallyTrue([&] {
      return HasProperty(window, "WM_STATE") && ParentOf(window) != DefaultRootWindow(display_) &&
             InClientList(window);
    })) << "openbox did not manage the window";
  }

  std::vector<::Atom> NetWmState(::Window window) {
    ::Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<::Atom> atoms;
    XGetWindowProperty(display_, window, AtomNamed("_NET_WM_STATE"), 0, 1024, False, XA_ATOM, &type,
                       &format, &items, &after, &data);
    if (data != nullptr) {
      const auto* values = reinterpret_cast<const ::Atom*>(data);
      atoms.assign(values, values + items);
      XFree(data);
    }
    return atoms;
  }

  bool IsAbove(::Window window) {
    const auto atoms = NetWmState(window);
    return std::find(atoms.begin(), atoms.end(), AtomNamed("_NET_WM_STATE_ABOVE")) != atoms.end();
  }

  // The walk, cut down to the windows this test created.
  std::vector<Visit> WalkOwnWindows() {
    std::vector<Visit> visits = WalkAllWindows(*own_.begin());
    std::erase_if(visits, [this](const Visit& visit) { return !own_.contains(visit.window); });
    return visits;
  }

  // The titles the window list would show: visited windows whose copy gave text.
  std::vector<Visit> ListedOwnWindows() {
    std::vector<Visit> visits = WalkOwnWindows();
    std::erase_if(visits, [](const Visit& visit) { return visit.title.empty(); });
    return visits;
  }

  static std::size_t IndexOf(const std::vector<Visit>& visits, ::Window window) {
    const auto found = std::find_if(visits.begin(), visits.end(),
                                    [&](const Visit& visit) { return visit.window == window; });
    return static_cast<std::size_t>(found - visits.begin());
  }

  Display* display_ = nullptr;
  std::set<os::HWND> own_;
  std::vector<::Window> created_;  // on this connection
};

struct TitleCase {
  const char* description;
  const char* property;  // nullptr: the window has no title property
  const char* type;
  std::string bytes;
  std::string expected;  // empty: the window is visited but not listed
};

TEST_F(WindowsTest, TitlesAreUtf8AndCountedInBytes) {
  const std::vector<TitleCase> cases = {
      {"UTF-8 name", "_NET_WM_NAME", "UTF8_STRING", "Grüße – 窓", "Grüße – 窓"},
      {"Latin-1 legacy name", "WM_NAME", "STRING", "Caf\xE9", "Café"},
      {"UTF-8 legacy name", "WM_NAME", "UTF8_STRING", "Ärger", "Ärger"},
      {"blanks only", "_NET_WM_NAME", "UTF8_STRING", "   ", "   "},
      {"trailing blanks", "_NET_WM_NAME", "UTF8_STRING", "Edge  ", "Edge  "},
      {"empty name", "_NET_WM_NAME", "UTF8_STRING", "", ""},
      {"empty legacy name", "WM_NAME", "STRING", "", ""},
      {"no name", nullptr, nullptr, "", ""},
  };
  std::vector<::Window> windows;
  for (const TitleCase& title_case : cases) {
    windows.push_back(NewWindow());
    if (title_case.property != nullptr) {
      SetText(windows.back(), title_case.property, title_case.type, title_case.bytes);
    }
  }
  const ::Window both = TitledWindow("New name");
  SetText(both, "WM_NAME", "STRING", "Old name");

  const std::vector<Visit> visits = WalkOwnWindows();

  ASSERT_EQ(visits.size(), cases.size() + 1) << "every window is visited, hidden or not";
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const std::size_t at = IndexOf(visits, windows[index]);
    ASSERT_LT(at, visits.size()) << cases[index].description;
    EXPECT_EQ(visits[at].title, cases[index].expected) << cases[index].description;
    EXPECT_EQ(static_cast<std::size_t>(visits[at].length), cases[index].expected.size())
        << cases[index].description;
  }
  EXPECT_EQ(visits[IndexOf(visits, both)].title, "New name");
}

struct LongTitleCase {
  const char* description;
  const char* property;
  const char* type;
  std::string unit;  // repeated to several megabytes
  std::size_t expected_bytes;
};

// A title of megabytes is read only as far as 4 KiB, cut where a character ends: the list
// stays quick and small whatever another program names its window.
TEST_F(WindowsTest, LongTitlesAreReadUpTo4KiBCutAtACharacterBoundary) {
  constexpr std::size_t kMegabytes = 6 << 20;
  const std::vector<LongTitleCase> cases = {
      {"ASCII", "_NET_WM_NAME", "UTF8_STRING", "a", 4096},
      {"three-byte characters", "_NET_WM_NAME", "UTF8_STRING", "窓", 4095},
      {"four-byte characters, two bytes in", "_NET_WM_NAME", "UTF8_STRING", "ab😀", 4094},
      {"Latin-1 legacy name", "WM_NAME", "STRING", "\xE9", 4096},
      {"UTF-8 legacy name", "WM_NAME", "UTF8_STRING", "窓", 4095},
  };
  std::vector<::Window> windows;
  for (const LongTitleCase& title_case : cases) {
    std::string title;
    title.reserve(kMegabytes + title_case.unit.size());
    while (title.size() < kMegabytes) {
      title += title_case.unit;
    }
    windows.push_back(NewWindow());
    SetText(windows.back(), title_case.property, title_case.type, title);
  }

  const std::vector<Visit> visits = WalkOwnWindows();

  for (std::size_t index = 0; index < cases.size(); ++index) {
    const LongTitleCase& title_case = cases[index];
    const std::size_t at = IndexOf(visits, windows[index]);
    ASSERT_LT(at, visits.size()) << title_case.description;
    const Visit& visit = visits[at];
    EXPECT_EQ(static_cast<std::size_t>(visit.length), title_case.expected_bytes)
        << title_case.description;
    ASSERT_EQ(visit.title.size(), title_case.expected_bytes) << title_case.description;
    const std::string utf8_unit = title_case.unit == "\xE9" ? "é" : title_case.unit;
    std::string expected;
    while (expected.size() < title_case.expected_bytes) {
      expected += utf8_unit;
    }
    EXPECT_EQ(visit.title, expected.substr(0, title_case.expected_bytes)) << title_case.description;
  }
}

// The title requests go out when the walk starts; a reply that has grown old by the time the
// walk reaches its window is not trusted: the window is asked again, and a window renamed
// meanwhile shows its new name, one destroyed meanwhile has no title, and the walk goes on past
// it in the order it took at its start.
TEST_F(WindowsTest, TitlesChangedAfterTheWalkStartedAreReadAfresh) {
  const ::Window last = TitledWindow("Below the others");
  const ::Window doomed = TitledWindow("Doomed");
  const ::Window renamed = TitledWindow("Old name");
  const ::Window first = TitledWindow("Top");
  const auto first_handle = static_cast<os::HWND>(first);

  // As the window list walks: the title of every window on the way.
  os::HWND window = os::GetWindow(first_handle, os::GW_HWNDFIRST);
  while (window != 0 && window != first_handle) {
    os::GetWindowTextLengthA(window);
    window = os::GetWindow(window, os::GW_HWNDNEXT);
  }
  ASSERT_EQ(window, first_handle) << "the walk reaches the window";
  EXPECT_EQ(os::GetWindowTextLengthA(window), 3);
  SetText(renamed, "_NET_WM_NAME", "UTF8_STRING", "New name");
  XDestroyWindow(display_, doomed);
  XSync(display_, False);
  // Longer than a reply serves the walk; waiting longer never changes the outcome.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<Visit> visits;
  for (window = os::GetWindow(window, os::GW_HWNDNEXT); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    Visit visit{window, os::GetWindowTextLengthA(window), std::string(256, '\0')};
    visit.title.resize(
        static_cast<std::size_t>(std::max(os::GetWindowTextA(window, visit.title.data(), 256), 0)));
    visits.push_back(visit);
  }

  ASSERT_GE(visits.size(), 3u) << "the walk goes on past the destroyed window";
  EXPECT_EQ(visits[0].window, static_cast<os::HWND>(renamed));
  EXPECT_EQ(visits[0].title, "New name");
  EXPECT_EQ(visits[0].length, 8);
  EXPECT_EQ(visits[1].window, static_cast<os::HWND>(doomed));
  EXPECT_EQ(visits[1].title, "");
  EXPECT_EQ(visits[1].length, 0);
  EXPECT_EQ(visits[2].window, static_cast<os::HWND>(last)) << "the next one in the order";
  EXPECT_EQ(visits[2].title, "Below the others");
}

TEST_F(WindowsTest, HiddenAndFramedWindowsAreListedUnderTheirOwnIds) {
  const ::Window hidden = TitledWindow("Hidden one");
  const ::Window shown = TitledWindow("Shown one");
  ShowManaged(shown);
  const ::Window frame = ParentOf(shown);

  const std::vector<Visit> listed = ListedOwnWindows();
  const std::vector<Visit> everything = WalkAllWindows(static_cast<os::HWND>(shown));

  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[IndexOf(listed, hidden)].title, "Hidden one");
  EXPECT_EQ(listed[IndexOf(listed, shown)].title, "Shown one");
  EXPECT_EQ(IndexOf(everything, frame), everything.size()) << "the frame stands for its client";
}

// Every window the server holds, the root and all below it.
std::size_t WindowsBelow(Display* display, ::Window window) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
    return 1;
  }
  const std::vector<::Window> below(children, children + count);
  if (children != nullptr) {
    XFree(children);
  }
  std::size_t windows = 1;
  for (const ::Window child : below) {
    windows += WindowsBelow(display, child);
  }
  return windows;
}

// How many requests the provider's connection makes while it takes the stacking order: the
// sequence numbers of two requests of nothing around it.
std::size_t RequestsOfStackingOrder(std::vector<::Window>& order) {
  os_linux::XConnection& provider = *os_linux::XConnection::Instance();
  const std::scoped_lock lock(provider.mutex());
  xcb_connection_t* connection = XGetXCBConnection(provider.display());
  const unsigned int before = xcb_get_input_focus(connection).sequence;
  xcb_discard_reply(connection, before);
  order = os_linux::StackingOrder(provider);
  const unsigned int after = xcb_get_input_focus(connection).sequence;
  xcb_discard_reply(connection, after);
  return after - before - 1;
}

struct ClientListCase {
  const char* name;
  ::Atom type;
  bool real_client;  // the entries name the test's managed window, else windows that are not
};

void PrintTo(const ClientListCase& tested, std::ostream* out) { *out << tested.name; }

class HostileClientLists : public WindowsTest,
                           public testing::WithParamInterface<ClientListCase> {};

// The root window's client list is any client's to write. A list far longer than the windows
// that exist costs the walk no more requests than those windows would.
TEST_P(HostileClientLists, CostNoMoreThanTheWindowsThatExist) {
  const ::Window shown = TitledWindow("Listed under a long client list");
  ShowManaged(shown);
  const ::Window root = DefaultRootWindow(display_);
  const ::Atom client_list = AtomNamed("_NET_CLIENT_LIST");
  ::Atom kept_type = 0;
  int kept_format = 0;
  unsigned long kept_items = 0;
  unsigned long after = 0;
  unsigned char* kept = nullptr;
  XGetWindowProperty(display_, root, client_list, 0, 1L << 16, False, AnyPropertyType, &kept_type,
                     &kept_format, &kept_items, &after, &kept);

  constexpr std::size_t kEntries = 200000;
  std::vector<long> entries(kEntries);
  for (std::size_t index = 0; index < kEntries; ++index) {
    entries[index] =
        GetParam().real_client ? static_cast<long>(shown) : static_cast<long>(0x1f000000 + index);
  }
  XChangeProperty(display_, root, client_list, GetParam().type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(entries.data()),
                  static_cast<int>(entries.size()));
  XSync(display_, False);
  const std::size_t windows = WindowsBelow(display_, root);

  std::vector<::Window> order;
  const std::size_t requests = RequestsOfStackingOrder(order);

  // Openbox's own list back, for the tests that follow.
  if (kept_type != 0) {
    XChangeProperty(display_, root, client_list, kept_type, kept_format, PropModeReplace, kept,
                    static_cast<int>(kept_items));
  } else {
    XDeleteProperty(display_, root, client_list);
  }
  if (kept != nullptr) {
    XFree(kept);
  }
  XSync(display_, False);

  EXPECT_LE(requests, 8 * windows + 16)
      << requests << " requests for " << windows << " windows, under " << GetParam().name;
  if (GetParam().real_client) {
    EXPECT_NE(std::find(order.begin(), order.end(), shown), order.end())
        << "the framed window is still found in its frame";
  }
}

INSTANTIATE_TEST_SUITE_P(
    ClientLists, HostileClientLists,
    testing::Values(ClientListCase{"a list of windows that are not there", XA_WINDOW, false},
                    ClientListCase{"one window listed again and again", XA_WINDOW, true},
                    ClientListCase{"a long list of another type", XA_CARDINAL, true}),
    [](const testing::TestParamInfo<ClientListCase>& tested) {
      return std::string(tested.param.type != XA_WINDOW ? "another_type"
                         : tested.param.real_client     ? "one_window_again_and_again"
                                                        : "windows_not_there");
    });

// What another client may write into the root's client list in place of the window manager's,
// in terms of the test's two framed windows and a window inside the first one's frame.
struct RewrittenListCase {
  const char* name;
  ::Atom type;
  bool first, second, inner;  // which of them the list names
};

// The root's client list is any client's to write, and some rewrite it whenever the window
// manager does. Every framed window is still listed under its own ID, and no frame stands for
// itself, whatever the list says.
TEST_F(WindowsTest, EveryFramedWindowIsListedWhateverTheClientListSays) {
  const ::Window first = TitledWindow("First framed");
  const ::Window second = TitledWindow("Second framed");
  ShowManaged(first);
  ShowManaged(second);
  const ::Window inner = XCreateSimpleWindow(display_, first, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display_, inner);
  XSync(display_, False);
  const std::set<::Window> frames{ParentOf(first), ParentOf(second)};
  const ::Window root = DefaultRootWindow(display_);
  const ::Atom client_list = AtomNamed("_NET_CLIENT_LIST");
  ::Atom kept_type = 0;
  int kept_format = 0;
  unsigned long kept_items = 0;
  unsigned long after = 0;
  unsigned char* kept = nullptr;
  XGetWindowProperty(display_, root, client_list, 0, 1L << 16, False, AnyPropertyType, &kept_type,
                     &kept_format, &kept_items, &after, &kept);

  for (const RewrittenListCase& rewritten :
       {RewrittenListCase{"naming only the second window", XA_WINDOW, false, true, false},
        RewrittenListCase{"naming a window inside the first one's frame", XA_WINDOW, false, true,
                          true},
        RewrittenListCase{"naming nothing", XA_WINDOW, false, false, false},
        RewrittenListCase{"naming both, as another type", XA_CARDINAL, true, true, false}}) {
    SCOPED_TRACE(rewritten.name);
    std::vector<long> entries;
    for (const auto& [named, window] :
         {std::pair{rewritten.first, first}, std::pair{rewritten.second, second},
          std::pair{rewritten.inner, inner}}) {
      if (named) {
        entries.push_back(static_cast<long>(window));
      }
    }
    XChangeProperty(display_, root, client_list, rewritten.type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(entries.data()),
                    static_cast<int>(entries.size()));
    XSync(display_, False);

    const std::vector<Visit> everything = WalkAllWindows(static_cast<os::HWND>(first));

    for (const ::Window framed : {first, second}) {
      const std::size_t at = IndexOf(everything, framed);
      ASSERT_LT(at, everything.size()) << "window " << framed << " is listed";
      EXPECT_EQ(everything[at].title, framed == first ? "First framed" : "Second framed");
    }
    for (const ::Window frame : frames) {
      EXPECT_EQ(IndexOf(everything, frame), everything.size()) << "the frame stands for its client";
    }
    EXPECT_EQ(IndexOf(everything, inner), everything.size()) << "only clients stand for frames";
  }

  // The window manager's list back, for the tests that follow.
  if (kept_type != 0) {
    XChangeProperty(display_, root, client_list, kept_type, kept_format, PropModeReplace, kept,
                    static_cast<int>(kept_items));
  } else {
    XDeleteProperty(display_, root, client_list);
  }
  if (kept != nullptr) {
    XFree(kept);
  }
  XSync(display_, False);
}

TEST_F(WindowsTest, TwoWindowsWithOneTitleGiveTwoEntries) {
  const ::Window first = TitledWindow("Twin");
  const ::Window second = TitledWindow("Twin");
  ShowManaged(second);

  const std::vector<Visit> listed = ListedOwnWindows();

  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, "Twin");
  EXPECT_EQ(listed[1].title, "Twin");
  EXPECT_EQ((std::set<os::HWND>{listed[0].window, listed[1].window}),
            (std::set<os::HWND>{static_cast<os::HWND>(first), static_cast<os::HWND>(second)}));
}

// With more windows than the walk asks for ahead of itself, the requests of the rest follow as
// it goes: every window still comes once, in order, with its own title.
class StackedWindows : public WindowsTest, public testing::WithParamInterface<int> {};

TEST_P(StackedWindows, TheWalkGoesFromTheTopOfTheStackingOrderDown) {
  std::vector<::Window> created;
  for (int index = 0; index < GetParam(); ++index) {
    created.push_back(TitledWindow("Stacked " + std::to_string(index)));
  }

  const std::vector<Visit> listed = ListedOwnWindows();

  // A new window goes on top of its siblings: the last one created comes first.
  ASSERT_EQ(listed.size(), created.size());
  for (std::size_t index = 0; index < listed.size(); ++index) {
    const std::size_t expected = created.size() - 1 - index;
    EXPECT_EQ(listed[index].window, created[expected]);
    EXPECT_EQ(listed[index].title, "Stacked " + std::to_string(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(WindowCounts, StackedWindows, testing::Values(300, 2500),
                         [](const testing::TestParamInfo<int>& tested) {
                           return std::to_string(tested.param) + "_windows";
                         });

TEST_F(WindowsTest, ARaisedWindowComesFirst) {
  const ::Window lower = TitledWindow("Raise me");
  const ::Window upper = TitledWindow("Then me");
  ShowManaged(lower);
  ShowManaged(upper);

  for (const ::Window raised : {lower, upper}) {
    const ::Window other = raised == lower ? upper : lower;
    XRaiseWindow(display_, raised);
    XSync(display_, False);
    EXPECT_TRUE(EventuallyTrue([&] {
      const auto listed = ListedOwnWindows();
      return IndexOf(listed, raised) < IndexOf(listed, other) &&
             IndexOf(listed, other) < listed.size();
    })) << "window "
        << raised << " never came first";
  }
}

TEST_F(WindowsTest, AWindowThatHasGoneIsQuietAndTheWalkGoesOnPastIt) {
  const ::Window below = TitledWindow("Below");
  const ::Window doomed = TitledWindow("Doomed");
  TitledWindow("Above");
  const auto doomed_handle = static_cast<os::HWND>(doomed);

  os::HWND window = os::GetWindow(doomed_handle, os::GW_HWNDFIRST);
  while (window != 0 && window != doomed_handle) {
    window = os::GetWindow(window, os::GW_HWNDNEXT);
  }
  ASSERT_EQ(window, doomed_handle) << "the walk reaches the window";
  XDestroyWindow(display_, doomed);
  XSync(display_, False);
  char buffer[16] = "untouched";
  os::DWORD owner = 1;

  EXPECT_EQ(os::GetWindowTextLengthA(doomed_handle), 0);
  EXPECT_EQ(os::GetWindowTextA(doomed_handle, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(os::GetWindowThreadProcessId(doomed_handle, &owner), 0u);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(os::GetWindow(doomed_handle, os::GW_HWNDNEXT), static_cast<os::HWND>(below))
      << "the next window of the order the walk took at its start";
}

// Several windows closing while the walk is under way: every window still open after them is
// still reached.
TEST_F(WindowsTest, WindowsClosedDuringTheWalkDoNotCutTheListShort) {
  const ::Window bottom = TitledWindow("Still here below");
  const ::Window closing_second = TitledWindow("Closing second");
  const ::Window closing_first = TitledWindow("Closing first");
  const ::Window top = TitledWindow("Still here on top");
  const auto top_handle = static_cast<os::HWND>(top);

  std::vector<Visit> visits;
  for (os::HWND window = os::GetWindow(top_handle, os::GW_HWNDFIRST); window != 0;
       window = os::GetWindow(window, os::GW_HWNDNEXT)) {
    Visit visit{window, os::GetWindowTextLengthA(window), std::string(256, '\0')};
    visit.title.resize(
        static_cast<std::size_t>(std::max(os::GetWindowTextA(window, visit.title.data(), 256), 0)));
    visits.push_back(visit);
    if (window == top_handle) {
      XDestroyWindow(display_, closing_first);
      XDestroyWindow(display_, closing_second);
      XSync(display_, False);
    }
  }

  const std::size_t top_at = IndexOf(visits, top);
  const std::size_t bottom_at = IndexOf(visits, bottom);
  ASSERT_LT(bottom_at, visits.size()) << "the window below the closed ones is listed";
  EXPECT_LT(top_at, bottom_at);
  EXPECT_EQ(visits[bottom_at].title, "Still here below");
}

TEST_F(WindowsTest, NoWindowFollowsOneThatNeverExisted) {
  const ::Window window = NewWindow();
  XDestroyWindow(display_, window);
  XSync(display_, False);
  // A walk taken now: the order of an earlier one may hold the same ID, which the server gives
  // out again once the client that had it is gone.
  os::GetWindow(static_cast<os::HWND>(window), os::GW_HWNDFIRST);

  EXPECT_EQ(os::GetWindow(static_cast<os::HWND>(window), os::GW_HWNDNEXT), 0u);
  EXPECT_EQ(os::GetWindowTextLengthA(static_cast<os::HWND>(window)), 0);
}

struct CopyCase {
  int max_count;
  int expected_count;
  const char* expected_buffer;  // nullptr: the buffer is left alone
};

TEST_F(WindowsTest, TheCopyIsCutToTheBufferWithItsNul) {
  const auto window = static_cast<os::HWND>(TitledWindow("Truncate me"));
  const std::vector<CopyCase> cases = {{12, 11, "Truncate me"},
                                       {40, 11, "Truncate me"},
                                       {5, 4, "Trun"},
                                       {1, 0, ""},
                                       {0, 0, nullptr}};

  for (const bool after_length_query : {true, false}) {
    for (const CopyCase& copy : cases) {
      char buffer[64];
      std::fill(std::begin(buffer), std::end(buffer), 'x');
      if (after_length_query) {
        EXPECT_EQ(os::GetWindowTextLengthA(window), 11);
      }

      EXPECT_EQ(os::GetWindowTextA(window, buffer, copy.max_count), copy.expected_count)
          << copy.max_count;
      if (copy.expected_buffer != nullptr) {
        EXPECT_STREQ(buffer, copy.expected_buffer) << copy.max_count;
      } else {
        EXPECT_EQ(buffer[0], 'x');
      }
    }
  }
}

TEST_F(WindowsTest, TheOwnerOfAWindowIsTheProcessThatCreatedIt) {
  ChildProcess child(QUORVEL_TITLED_WINDOW_CHILD, {"Child's window"});
  const std::string line = child.ReadLine().value_or("0");
  const auto child_window = static_cast<os::HWND>(std::stoul(line));
  ASSERT_NE(child_window, 0u);
  const auto own_window = static_cast<os::HWND>(TitledWindow("Own window"));
  os::DWORD owner = 0;

  EXPECT_EQ(os::GetWindowThreadProcessId(child_window, &owner),
            static_cast<os::DWORD>(child.pid()));
  EXPECT_EQ(owner, static_cast<os::DWORD>(child.pid()));
  EXPECT_EQ(os::GetWindowThreadProcessId(own_window, &owner), static_cast<os::DWORD>(getpid()));
  EXPECT_EQ(owner, static_cast<os::DWORD>(getpid()));
  EXPECT_EQ(os::GetWindowThreadProcessId(own_window, nullptr), static_cast<os::DWORD>(getpid()));

  own_.insert(child_window);
  const auto listed = ListedOwnWindows();
  ASSERT_LT(IndexOf(listed, child_window), listed.size());
  EXPECT_EQ(listed[IndexOf(listed, child_window)].title, "Child's window");
}

// Whose program made the window, and whether it protects itself (PR_SET_DUMPABLE 0).
struct ProtectionCase {
  const char* name;
  bool undumpable;
  bool another_user;  // only where the test runs as root, which can start one
  bool owner_told;
  os::OwnerUnknownBecause reason;
};

// The window child, started as the user "nobody" where asked (the test then runs as root).
std::vector<std::string> WindowChildCommand(bool undumpable, bool as_nobody,
                                            const std::string& title) {
  std::vector<std::string> command;
  if (as_nobody) {
    command = without_root::AsNobody();
    command.insert(command.begin(), "/usr/bin/setpriv");
  }
  command.push_back(QUORVEL_TITLED_WINDOW_CHILD);
  if (undumpable) {
    command.push_back("--undumpable");
  }
  command.push_back(title);
  return command;
}

// A program of the user that protects itself keeps its descriptors from the user's other
// programs, so its window's owner cannot be told: the reason given is its protection, and only
// for such a program. Another user's program is given as that, the reason its descriptors
// cannot be read.
TEST_F(WindowsTest, AProgramThatProtectsItselfIsToldApartAsTheReasonNoOwnerIsTold) {
  const bool root = ::geteuid() == 0;
  using Reason = os::OwnerUnknownBecause;
  for (const ProtectionCase& protection :
       {ProtectionCase{"protected program of the user", true, false, false,
                       Reason::ItHidesItsProcessInformation},
        ProtectionCase{"unprotected program of the user", false, false, true, Reason::NotSaid},
        ProtectionCase{"program of another user", false, true, false,
                       Reason::ItBelongsToAnotherUser}}) {
    SCOPED_TRACE(protection.name);
    if (protection.another_user && !root) {
      continue;
    }
    // As root, the checks run as "nobody": the user's program is nobody's, another user's is
    // root's.
    const std::vector<std::string> command =
        WindowChildCommand(protection.undumpable, root && !protection.another_user, "Protected?");
    ChildProcess child(command.front(),
                       std::vector<std::string>(command.begin() + 1, command.end()));
    const std::string line = child.ReadLine().value_or("0");
    const auto window = static_cast<os::HWND>(std::stoul(line));
    ASSERT_NE(window, 0u) << "the child made no window";
    os::WindowOwner owner{0xFFFFFFFF, Reason::NotSaid};
    without_root::Run([&] { owner = os::WindowOwnerOf(window); });
    EXPECT_EQ(owner.processId, protection.owner_told ? static_cast<os::DWORD>(child.pid()) : 0u);
    EXPECT_EQ(owner.unknownBecause, protection.reason);
  }
}

struct OwnerPropertiesCase {
  const char* description;
  bool this_machine;
  const char* other_machine;  // used when not this machine; nullptr: no machine named
  bool with_pid;
  os::DWORD expected;
};

TEST_F(WindowsTest, AWindowsOwnPidIsTrustedOnlyFromThisMachine) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  constexpr os::DWORD kNamedPid = 4242;
  const std::vector<OwnerPropertiesCase> cases = {
      {"this machine", true, nullptr, true, kNamedPid},
      {"another machine", false, "elsewhere.invalid", true, 0},
      {"no machine named", false, nullptr, true, 0},
      {"no pid named", true, nullptr, false, 0},
  };
  os_linux::XConnection* provider = os_linux::XConnection::Instance();
  ASSERT_NE(provider, nullptr);

  for (const auto& owner_case : cases) {
    const ::Window window = NewWindow();
    if (owner_case.this_machine || owner_case.other_machine != nullptr) {
      SetText(window, "WM_CLIENT_MACHINE", "STRING",
              owner_case.this_machine ? host : owner_case.other_machine);
    }
    if (owner_case.with_pid) {
      const long pid = kNamedPid;
      XChangeProperty(display_, window, AtomNamed("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XSync(display_, False);
    }

    EXPECT_EQ(os_linux::OwnerFromWindowProperties(*provider, window), owner_case.expected)
        << owner_case.description;
  }
}

TEST_F(WindowsTest, TopmostIsTheAboveStateBeforeAndAfterTheWindowIsShown) {
  const ::Window window = TitledWindow("On top");
  const auto handle = static_cast<os::HWND>(window);
  const ::Atom skip_taskbar = AtomNamed("_NET_WM_STATE_SKIP_TASKBAR");
  XChangeProperty(display_, window, AtomNamed("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&skip_taskbar), 1);
  XSync(display_, False);
  constexpr os::UINT kFlags = os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOREDRAW;

  EXPECT_NE(os::SetWindowPos(handle, os::HWND_TOPMOST, 0, 0, 0, 0, kFlags), 0);
  EXPECT_TRUE(IsAbove(window));
  EXPECT_EQ(NetWmState(window).size(), 2u) << "the other states stay";
  EXPECT_NE(os::SetWindowPos(handle, os::HWND_NOTOPMOST, 0, 0, 0, 0, kFlags), 0);
  EXPECT_FALSE(IsAbove(window));
  EXPECT_NE(os::SetWindowPos(handle, os::HWND_TOPMOST, 0, 0, 0, 0, kFlags), 0);

  ShowManaged(window);
  EXPECT_TRUE(EventuallyTrue([&] { return IsAbove(window); })) << "openbox kept it above";
  EXPECT_NE(os::SetWindowPos(handle, os::HWND_NOTOPMOST, 0, 0, 0, 0, kFlags), 0);
  EXPECT_TRUE(EventuallyTrue([&] { return !IsAbove(window); })) << "openbox took it down";
  EXPECT_NE(os::SetWindowPos(handle, os::HWND_TOPMOST, 0, 0, 0, 0, kFlags), 0);
  EXPECT_TRUE(EventuallyTrue([&] { return IsAbove(window); })) << "openbox put it above";
}

TEST_F(WindowsTest, SetWindowPosOffersOnlyTheTopmostLayerAndOnlyForWindowsThatExist) {
  const ::Window window = TitledWindow("Placed");
  constexpr os::HWND kTop = 0;
  constexpr os::UINT kFlags = os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOREDRAW;

  EXPECT_EQ(os::SetWindowPos(static_cast<os::HWND>(window), kTop, 0, 0, 0, 0, kFlags), 0);
  EXPECT_FALSE(IsAbove(window));
  XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_EQ(os::SetWindowPos(static_cast<os::HWND>(window), os::HWND_TOPMOST, 0, 0, 0, 0, kFlags),
            0);
}

}  // namespace
