// The Windows program from outside: the test starts quorvel.exe and programs of its own, and
// watches and drives them through their windows the way a user and the system would.
//
// Usage: win32_blackbox_test QUORVEL_EXE CHILD_EXE [VERSION_LABEL] [GoogleTest options]
// VERSION_LABEL is the start of the Windows version label the system should show, such as
// "Win v5.1.2600" where the prefix reports Windows XP.
//
// Only processes and windows that the test started are ever ended, answered or closed. The
// reboot box is answered with Cancel, never with OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/win32/driver.h"
// After windows.h, which the driver brings.
#include <oleacc.h>

namespace {

using driver::ListEntry;
using driver::ProgramWindow;
using driver::StartedProcess;
using driver::WaitUntil;

struct Programs {
  std::string quorvel;
  std::string child;
  std::string versionLabel;  // the label's expected start, or empty
};
Programs programs;

constexpr int kClientWidthAt96Dpi = 352;
constexpr int kClientHeightAt96Dpi = 245;

std::string Decimal(std::int32_t value) { return std::to_string(value); }

std::int32_t Key(HWND window) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(window));
}

int IndexOf(const std::vector<ListEntry>& entries, const ListEntry& wanted) {
  const auto found = std::find(entries.begin(), entries.end(), wanted);
  return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

RECT ScreenRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

bool HoldsKey(const std::vector<ListEntry>& entries, std::int32_t key) {
  return std::any_of(entries.begin(), entries.end(),
                     [key](const ListEntry& entry) { return entry.data == key; });
}

// The entry of a process in EXE Mode: its folder lower-cased, then its file name.
std::string ExeEntryText(const std::string& path) {
  return driver::LowerCase(driver::FolderOf(path)) + driver::FileNameOf(path);
}

class QuorvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<StartedProcess>(programs.quorvel, "");
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = program_->WindowTitled("Quorvel")) != nullptr; }))
        << "quorvel.exe showed no window titled Quorvel";
    form_ = std::make_unique<ProgramWindow>(*program_, window);
  }

  // A program of the test's own with one window of this title; the test may end it.
  struct Child {
    std::unique_ptr<StartedProcess> process;
    HWND window = nullptr;
  };
  Child StartChild(const std::string& title) {
    Child child{std::make_unique<StartedProcess>(programs.child, title), nullptr};
    EXPECT_TRUE(WaitUntil([&] {
      return (child.window = child.process->WindowTitled(title)) != nullptr;
    })) << "the test's child showed no window titled "
        << title;
    return child;
  }

  std::string UniqueTitle(const std::string& purpose) const {
    return "Quorvel test " + purpose + " " + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount());
  }

  HWND Button(const std::string& caption) const { return form_->ButtonCaptioned(caption); }
  bool Shows(const std::string& buttonCaption, const std::string& labelCaption) const {
    return Button(buttonCaption) != nullptr && form_->LabelCaptioned(labelCaption) != nullptr;
  }

  // Clicks a button and waits until the list that the command loads is complete: only the end
  // of a load selects entry 0, so the selection is cleared first.
  bool ClickAndWaitForLoad(HWND button) const {
    form_->SelectListEntry(-1);
    form_->Click(button);
    return WaitUntil([this] { return form_->ListSelection() == 0; });
  }

  bool WaitForStatusHidden() const {
    return WaitUntil([this] {
      return (GetWindowLongA(form_->StatusLabel(), GWL_STYLE) & WS_VISIBLE) == 0 &&
             driver::ControlText(form_->StatusLabel()).empty();
    });
  }

  bool SwitchToExeMode() const {
    form_->Click(Button("Exe &Mode"));
    return WaitUntil([this] { return Shows("Win &Mode", "pID"); });
  }

  std::unique_ptr<StartedProcess> program_;
  std::unique_ptr<ProgramWindow> form_;
};

TEST_F(QuorvelTest, StartsInWindowModeListingItsOwnWindowWithTheFirstEntryShown) {
  EXPECT_TRUE(Shows("Exe &Mode", "hWnd"));
  EXPECT_NE(form_->LabelCaptioned("Window:"), nullptr);
  EXPECT_NE(form_->LabelCaptioned("v1.03.0012"), nullptr);

  const std::vector<ListEntry> entries = form_->ListEntries();
  EXPECT_GE(IndexOf(entries, {"Quorvel", Key(form_->Window())}), 0);
  ASSERT_EQ(form_->ListSelection(), 0);
  const std::vector<HWND> boxes = form_->DetailBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(driver::ControlText(boxes[0]), Decimal(entries[0].data));
  EXPECT_EQ(driver::ControlText(boxes[1]), "\u2068" + entries[0].text + "\u2069");

  ASSERT_NE(form_->StatusLabel(), nullptr);
  EXPECT_EQ(driver::ControlText(form_->StatusLabel()), "");
}

TEST_F(QuorvelTest, VersionLabelShowsTheSystemsVersion) {
  std::string label;
  ASSERT_TRUE(WaitUntil([&] {
    label = form_->LabelStartingWith("Win v");
    return !label.empty();
  })) << "no label shows the Windows version";
  if (!programs.versionLabel.empty()) {
    EXPECT_EQ(label.substr(0, programs.versionLabel.size()), programs.versionLabel)
        << "the label reads " << label;
  }
}

TEST_F(QuorvelTest, WindowIsTopmostFixedInSizeAndCentred) {
  HWND window = form_->Window();
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  EXPECT_NE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_EQ(style & WS_THICKFRAME, 0);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, MulDiv(kClientWidthAt96Dpi, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(kClientHeightAt96Dpi, dpi, 96));

  // The window manager may add a frame of its own: the centre is compared, a frame's width apart.
  RECT frame{};
  GetWindowRect(window, &frame);
  const int tolerance = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CXFRAME);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, tolerance);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, tolerance);
}

// The list is compared with the system's own walk taken just before and just after the load;
// where other windows changed in between, the comparison is made again.
TEST_F(QuorvelTest, WindowListHoldsTheTitledTopLevelWindowsInZOrderKeyedByHandle) {
  const Child child = StartChild(UniqueTitle("window list"));
  constexpr int kAttempts = 5;
  bool compared = false;
  for (int attempt = 0; attempt < kAttempts && !compared; ++attempt) {
    const auto before = driver::TitledTopLevelWindows();
    ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
    const std::vector<ListEntry> entries = form_->ListEntries();
    const auto after = driver::TitledTopLevelWindows();
    if (before != after) {
      continue;
    }
    compared = true;
    std::vector<ListEntry> expected;
    for (const driver::TitledWindow& window : after) {
      expected.push_back({window.title, static_cast<std::int32_t>(window.handle)});
    }
    EXPECT_EQ(entries, expected);
    EXPECT_GE(IndexOf(entries, {driver::WindowText(child.window), Key(child.window)}), 0);
  }
  EXPECT_TRUE(compared) << "the windows kept changing during every load";
}

TEST_F(QuorvelTest, TerminateInWindowModeEndsTheOwnerOnlyAfterOk) {
  const std::string title = UniqueTitle("terminate");
  const Child child = StartChild(title);
  ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
  const int index = IndexOf(form_->ListEntries(), {title, Key(child.window)});
  ASSERT_GE(index, 0);
  // The title stands inside a first-strong isolate, U+2068 ... U+2069.
  const std::string prompt =
      "Are you sure to terminate: \u2068" + title + "\u2069   hWnd:" + Decimal(Key(child.window));
  const RECT idleStatus = ScreenRect(form_->StatusLabel());

  for (const int answer : {IDCANCEL, IDOK}) {
    form_->SelectListEntry(index);
    form_->DoubleClickList();
    std::optional<driver::MessageBoxSeen> box;
    ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
    EXPECT_EQ(box->title, "Terminating process");
    // The second line names the program: its executable, inside an isolate, and its ID.
    EXPECT_TRUE(box->text.starts_with(prompt + "\r\nProgram: \u2068")) << box->text;
    EXPECT_NE(box->text.find("\u2069 (PID "), std::string::npos) << box->text;
    EXPECT_NE(GetWindowLongA(form_->StatusLabel(), GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(driver::ControlText(form_->StatusLabel()), "Initializing Kill...");
    const RECT shownStatus = ScreenRect(form_->StatusLabel());
    EXPECT_EQ(shownStatus.left, idleStatus.left) << "the status label grows to the right";
    EXPECT_GT(shownStatus.right - shownStatus.left, idleStatus.right - idleStatus.left)
        << "the status label's width follows its text";
    driver::Answer(*box, answer);
    ASSERT_TRUE(WaitForStatusHidden());
    ASSERT_TRUE(form_->Synchronize());
    if (answer == IDCANCEL) {
      EXPECT_TRUE(child.process->Running()) << "Cancel must terminate nothing";
    }
  }
  EXPECT_TRUE(child.process->WaitForEnd());
  EXPECT_TRUE(WaitUntil([&] { return !HoldsKey(form_->ListEntries(), Key(child.window)); }));
  EXPECT_TRUE(program_->Running());
}

TEST_F(QuorvelTest, ExeModeListsProcessesByFolderAndModuleKeyedByProcessId) {
  const Child child = StartChild(UniqueTitle("process list"));
  ASSERT_TRUE(SwitchToExeMode());
  const ListEntry childEntry{ExeEntryText(programs.child),
                             static_cast<std::int32_t>(child.process->Id())};
  const ListEntry ownEntry{ExeEntryText(programs.quorvel),
                           static_cast<std::int32_t>(program_->Id())};
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(form_->ListEntries(), childEntry) >= 0; }))
      << "no entry " << childEntry.text << " keyed " << childEntry.data;
  EXPECT_GE(IndexOf(form_->ListEntries(), ownEntry), 0);

  form_->Click(Button("Win &Mode"));
  EXPECT_TRUE(WaitUntil([this] { return Shows("Exe &Mode", "hWnd"); }));
  EXPECT_TRUE(WaitUntil([this] {
    return IndexOf(form_->ListEntries(), {"Quorvel", Key(form_->Window())}) >= 0;
  }));
}

// Whether a process runs as a 32-bit program on 64-bit Windows; nothing where it cannot be told.
std::optional<bool> UnderWow64(DWORD processId) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) {
    return std::nullopt;
  }
  BOOL underWow64 = FALSE;
  const BOOL told = IsWow64Process(process, &underWow64);
  CloseHandle(process);
  return told != FALSE ? std::optional<bool>(underWow64 != FALSE) : std::nullopt;
}

std::string Described(const std::vector<ListEntry>& entries) {
  std::string text;
  for (const ListEntry& entry : entries) {
    text += "\n  " + Decimal(entry.data) + " " + entry.text;
  }
  return text.empty() ? " none" : text;
}

// A 32-bit program cannot read the modules of a 64-bit process; the system still names the
// file the process runs, and that is what the entry shows. The test's child runs at the other
// word size only where the test is given a 64-bit child in a 64-bit prefix.
TEST_F(QuorvelTest, ExeModeListsAProcessOfTheOtherWordSizeByTheFileItRuns) {
  const Child child = StartChild(UniqueTitle("other word size"));
  const std::optional<bool> childUnderWow64 = UnderWow64(child.process->Id());
  const std::optional<bool> programUnderWow64 = UnderWow64(program_->Id());
  ASSERT_TRUE(childUnderWow64.has_value() && programUnderWow64.has_value())
      << "the system does not tell the processes' word sizes";
  if (*childUnderWow64 == *programUnderWow64) {
    GTEST_SKIP() << "the child runs at quorvel.exe's own word size here";
  }
  ASSERT_TRUE(SwitchToExeMode());
  const ListEntry childEntry{ExeEntryText(programs.child),
                             static_cast<std::int32_t>(child.process->Id())};
  EXPECT_TRUE(WaitUntil([&] { return IndexOf(form_->ListEntries(), childEntry) >= 0; }))
      << "no entry " << childEntry.text << " keyed " << childEntry.data
      << "; the list holds:" << Described(form_->ListEntries());
}

TEST_F(QuorvelTest, CleanKillEndsAProcessWhoseLoopTakesTheQuitMessageAndReloads) {
  const Child child = StartChild(UniqueTitle("clean kill"));
  ASSERT_TRUE(SwitchToExeMode());
  const auto childKey = static_cast<std::int32_t>(child.process->Id());
  int index = -1;
  ASSERT_TRUE(WaitUntil([&] {
    const auto entries = form_->ListEntries();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const ListEntry& entry) { return entry.data == childKey; });
    index = found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
    return index >= 0;
  }));

  form_->SelectListEntry(index);
  form_->DoubleClickList();
  DWORD status = 1;
  ASSERT_TRUE(child.process->WaitForEnd(&status));
  EXPECT_EQ(status, 0u) << "the child ends through its message loop, not by termination";
  ASSERT_TRUE(WaitForStatusHidden());
  EXPECT_EQ(form_->ListSelection(), 0) << "the process list is loaded again";
  EXPECT_FALSE(form_->FindMessageBox().has_value()) << "a clean kill asks nothing";
  EXPECT_TRUE(Shows("Win &Mode", "pID"));

  ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
  EXPECT_FALSE(HoldsKey(form_->ListEntries(), childKey));
  EXPECT_TRUE(program_->Running());
}

TEST_F(QuorvelTest, RebootAsksAndCancelLeavesEverythingAsItWas) {
  form_->Click(Button("Reb&oot"));
  std::optional<driver::MessageBoxSeen> box;
  ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
  EXPECT_EQ(box->title, "Quorvel");
  EXPECT_EQ(box->text, "Are you sure to Reboot Windows?");
  driver::Answer(*box, IDCANCEL);  // never IDOK: that would ask the system to reboot
  ASSERT_TRUE(WaitUntil([this] { return !form_->FindMessageBox().has_value(); }));
  ASSERT_TRUE(form_->Synchronize());
  EXPECT_TRUE(program_->Running());
  EXPECT_TRUE(Shows("Exe &Mode", "hWnd"));
}

// The list has the focus first; Tab goes on to the buttons by their index, not their place,
// then to the two detail boxes, and back to the list.
TEST_F(QuorvelTest, TabMovesTheFocusThroughTheFocusOrder) {
  const std::vector<HWND> boxes = form_->DetailBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  const std::vector<HWND> order = {form_->List(),    Button("Exe &Mode"), Button("Reb&oot"),
                                   Button("&Close"), Button("&Refresh"),  boxes[0],
                                   boxes[1],         form_->List()};
  ASSERT_TRUE(WaitUntil([&] { return form_->FocusedControl() == order.front(); }))
      << "the list has the focus when the window is first shown";
  for (std::size_t step = 1; step < order.size(); ++step) {
    form_->PostKey(order[step - 1], WM_KEYDOWN, VK_TAB);
    EXPECT_TRUE(WaitUntil([&] { return form_->FocusedControl() == order[step]; }))
        << "step " << step;
  }
}

// Enter clicks the focused button where the focus is on one; the default button otherwise.
TEST_F(QuorvelTest, EnterOnAFocusedButtonClicksThatButton) {
  HWND reboot = Button("Reb&oot");
  ASSERT_TRUE(WaitUntil([&] { return form_->FocusedControl() == form_->List(); }));
  form_->PostKey(form_->List(), WM_KEYDOWN, VK_TAB);
  ASSERT_TRUE(WaitUntil([&] { return form_->FocusedControl() == Button("Exe &Mode"); }));
  form_->PostKey(Button("Exe &Mode"), WM_KEYDOWN, VK_TAB);
  ASSERT_TRUE(WaitUntil([&] { return form_->FocusedControl() == reboot; }));
  const auto buttonType = [](HWND button) {
    return GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK;
  };
  EXPECT_TRUE(WaitUntil([&] {
    return buttonType(reboot) == BS_DEFPUSHBUTTON &&
           buttonType(Button("Exe &Mode")) == BS_PUSHBUTTON;
  })) << "the focused button takes the default button's look";

  form_->PostKey(reboot, WM_KEYDOWN, VK_RETURN);
  std::optional<driver::MessageBoxSeen> box;
  ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
  EXPECT_EQ(box->text, "Are you sure to Reboot Windows?");
  driver::Answer(*box, IDCANCEL);  // never IDOK
  ASSERT_TRUE(WaitUntil([this] { return !form_->FindMessageBox().has_value(); }));
  EXPECT_TRUE(Shows("Exe &Mode", "hWnd")) << "the mode did not switch";
}

// ---- Titles and paths in any script. ----

// Three scripts and a character beyond the first plane of UTF-16 (a surrogate pair).
const std::string kTitleInManyScripts =
    "\u6d4b\u8bd5 caf\u00e9 \u0416\u0438\u0437\u043d\u044c \U0001F600";
// A folder whose name lower-cases differently in every script it uses: only the Latin capital
// has a lower case.
const std::string kFolderInManyScripts = "\u00dcn\u00efcode\u6d4b\u8bd5";
const std::string kFolderLowerCased = "\u00fcn\u00efcode\u6d4b\u8bd5";

// Longer than the first reading of a title takes (255 UTF-16 units): read again whole.
std::string TitleLongerThanAFirstReading() {
  std::string title;
  for (int copy = 1; copy <= 24; ++copy) {
    title += kTitleInManyScripts + " " + std::to_string(copy) + " ";
  }
  return title + "end";
}

class TitleTest : public QuorvelTest {
 protected:
  // Lists the child's window, prompts to terminate it and cancels, then activates it from the
  // menu: the title must come through each of them exactly.
  void ListPromptAndActivateExactly(const std::string& title) {
    const Child child = StartChild(title);
    ASSERT_NE(child.window, nullptr);
    ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
    const int index = IndexOf(form_->ListEntries(), {title, Key(child.window)});
    ASSERT_GE(index, 0) << "the title is listed exactly";

    form_->SelectListEntry(index);
    form_->DoubleClickList();
    std::optional<driver::MessageBoxSeen> box;
    ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
    EXPECT_TRUE(box->text.starts_with("Are you sure to terminate: \u2068" + title +
                                      "\u2069   hWnd:" + Decimal(Key(child.window)) +
                                      "\r\nProgram: "))
        << box->text;
    driver::Answer(*box, IDCANCEL);
    ASSERT_TRUE(WaitForStatusHidden());
    ASSERT_TRUE(form_->Synchronize());
    EXPECT_TRUE(child.process->Running()) << "Cancel must terminate nothing";

    ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
    const int again = IndexOf(form_->ListEntries(), {title, Key(child.window)});
    ASSERT_GE(again, 0);
    form_->SelectListEntry(again);
    form_->Click(form_->Picture());
    HWND menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menu = form_->PopupMenu()) != nullptr; }));
    form_->PostKey(menu, WM_CHAR, 'a');
    ASSERT_TRUE(WaitUntil([this] { return form_->PopupMenu() == nullptr; }));
    ASSERT_TRUE(form_->Synchronize());
    EXPECT_FALSE(form_->FindMessageBox().has_value()) << "the title was found to activate";
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == child.window; }))
        << "activation by the exact title brings the window forward";
  }
};

TEST_F(TitleTest, ATitleInAnyScriptIsListedPromptedAndActivatedExactly) {
  ListPromptAndActivateExactly(kTitleInManyScripts);
}

TEST_F(TitleTest, ALongTitleIsListedPromptedAndActivatedWhole) {
  ListPromptAndActivateExactly(TitleLongerThanAFirstReading());
}

// A copy of the test's child program in a folder of the test's own, removed at the end.
class CopyInFolder {
 public:
  CopyInFolder(const std::string& program, const std::string& folderName)
      : folder_(driver::FolderOf(program) + folderName),
        path_(folder_ + "\\" + driver::FileNameOf(program)) {
    CreateDirectoryW(driver::Wide(folder_).c_str(), nullptr);
    copied_ = CopyFileW(driver::Wide(program).c_str(), driver::Wide(path_).c_str(), FALSE) != 0;
  }
  CopyInFolder(const CopyInFolder&) = delete;
  CopyInFolder& operator=(const CopyInFolder&) = delete;
  ~CopyInFolder() {
    DeleteFileW(driver::Wide(path_).c_str());
    RemoveDirectoryW(driver::Wide(folder_).c_str());
  }
  bool Copied() const { return copied_; }
  const std::string& Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  bool copied_ = false;
};

TEST_F(QuorvelTest, AProgramInAFolderOfAnyScriptIsListedWithTheFolderLowerCased) {
  const CopyInFolder copy(programs.child, kFolderInManyScripts);
  ASSERT_TRUE(copy.Copied()) << "cannot copy the child to " << copy.Path();
  const StartedProcess process(copy.Path(), UniqueTitle("folder in many scripts"));
  ASSERT_TRUE(SwitchToExeMode());

  const std::string expected = ExeEntryText(copy.Path());
  const std::string lowerFolder = "\\" + kFolderLowerCased + "\\";
  ASSERT_NE(expected.find(lowerFolder + driver::FileNameOf(copy.Path())), std::string::npos)
      << "the system lower-cases the folder's name as " << expected;
  const ListEntry entry{expected, static_cast<std::int32_t>(process.Id())};
  EXPECT_TRUE(WaitUntil([&] {
    if (IndexOf(form_->ListEntries(), entry) >= 0) {
      return true;
    }
    ClickAndWaitForLoad(Button("&Refresh"));
    return false;
  })) << "no entry "
      << expected << " keyed " << entry.data;
}

// ---- What the program file carries. ----

// The number of images in an icon group resource, -1 where there is no such group.
int IconGroupImages(HMODULE module, const char* name) {
  HRSRC resource = FindResourceA(module, name, MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  if (resource == nullptr) {
    return -1;
  }
  const auto* directory = static_cast<const WORD*>(LockResource(LoadResource(module, resource)));
  return directory == nullptr ? -1 : directory[2];  // idReserved, idType, idCount
}

TEST(QuorvelFile, CarriesItsIconsManifestAndVersion) {
  HMODULE module = LoadLibraryExA(programs.quorvel.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(IconGroupImages(module, "QUORVEL"), 5) << "the window icon has five images";
  EXPECT_EQ(IconGroupImages(module, "BTNWORK"), 1) << "the picture is one 16 by 16 image";
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)), nullptr)
      << "the application manifest";
  FreeLibrary(module);

  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(programs.quorvel.c_str(), &unused);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_NE(GetFileVersionInfoA(programs.quorvel.c_str(), 0, size, data.data()), 0);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length), 0);
  EXPECT_EQ(info->dwFileVersionMS, static_cast<DWORD>(MAKELONG(3, 1)));
  EXPECT_EQ(info->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, 12)));
}

// ---- Activation follows the listing mode. ----

struct ActivationCase {
  const char* name;
  bool inExeMode;
  bool activates;
};

void PrintTo(const ActivationCase& testCase, std::ostream* out) { *out << testCase.name; }

class ActivationTest : public QuorvelTest, public ::testing::WithParamInterface<ActivationCase> {};

// The child's title is its own EXE Mode entry, so the same selected text names its window in
// both modes: only the enabled state of Activate decides whether the window comes forward.
TEST_P(ActivationTest, ActivateBringsTheSelectedTitleForwardOnlyInWindowMode) {
  const std::string title = ExeEntryText(programs.child);
  const Child child = StartChild(title);
  if (GetParam().inExeMode) {
    ASSERT_TRUE(SwitchToExeMode());
  }
  ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
  const std::int32_t key =
      GetParam().inExeMode ? static_cast<std::int32_t>(child.process->Id()) : Key(child.window);
  const int index = IndexOf(form_->ListEntries(), {title, key});
  ASSERT_GE(index, 0);
  form_->SelectListEntry(index);

  form_->Click(form_->Picture());
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (menu = form_->PopupMenu()) != nullptr; }));
  EXPECT_EQ(GetForegroundWindow(), form_->Window()) << "the menu's owner comes to the front";
  // The access key of Activate, then Esc for a menu that a disabled item leaves open.
  form_->PostKey(menu, WM_CHAR, 'a');
  form_->PostKey(menu, WM_KEYDOWN, VK_ESCAPE);
  ASSERT_TRUE(WaitUntil([this] { return form_->PopupMenu() == nullptr; }));
  ASSERT_TRUE(form_->Synchronize());

  if (GetParam().activates) {
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == child.window; }));
  } else {
    EXPECT_NE(GetForegroundWindow(), child.window);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ActivationTest,
                         ::testing::Values(ActivationCase{"WindowMode", false, true},
                                           ActivationCase{"ExeMode", true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Keys of the dialog manager. ----

struct KeyCase {
  const char* name;
  UINT message;
  WPARAM key;
  bool switchesMode;
};

void PrintTo(const KeyCase& testCase, std::ostream* out) { *out << testCase.name; }

class KeyTest : public QuorvelTest, public ::testing::WithParamInterface<KeyCase> {};

// Enter clicks the default button (the mode switch) and Alt+M its access key; Esc clicks the
// cancel button, Refresh, which reloads the list and keeps the mode.
TEST_P(KeyTest, KeyOnTheListClicksItsButton) {
  form_->SelectListEntry(-1);
  form_->PostKey(form_->List(), GetParam().message, GetParam().key);
  ASSERT_TRUE(WaitUntil([this] { return form_->ListSelection() == 0; }));
  ASSERT_TRUE(form_->Synchronize());
  if (GetParam().switchesMode) {
    EXPECT_TRUE(Shows("Win &Mode", "pID"));
  } else {
    EXPECT_TRUE(Shows("Exe &Mode", "hWnd"));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{"Enter", WM_KEYDOWN, VK_RETURN, true},
                                           KeyCase{"AltM", WM_SYSCHAR, 'm', true},
                                           KeyCase{"Esc", WM_KEYDOWN, VK_ESCAPE, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Ways out. ----

struct ExitCase {
  const char* name;
  bool fromTitleBar;
};

void PrintTo(const ExitCase& testCase, std::ostream* out) { *out << testCase.name; }

class ExitTest : public QuorvelTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, ClosingEndsTheProgramWithStatusZero) {
  if (GetParam().fromTitleBar) {
    PostMessageA(form_->Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    form_->Click(Button("&Close"));
  }
  DWORD status = 1;
  ASSERT_TRUE(program_->WaitForEnd(&status));
  EXPECT_EQ(status, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitTest,
                         ::testing::Values(ExitCase{"CloseButton", false},
                                           ExitCase{"TitleBar", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- The keyboard's ways on the list, and what screen readers read (MSAA). ----

namespace keyboard {

void SendKeys(std::initializer_list<std::pair<WORD, bool>> strokes) {
  std::vector<INPUT> inputs;
  for (const auto& [key, down] : strokes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace keyboard

// Each keyboard way to Terminate on the list, and how the menu's item is then chosen where a
// menu opens.
struct KeyboardWay {
  const char* name;
  bool opensMenu;
  void (*press)(const ProgramWindow& form);
  WPARAM choose;  // WM_CHAR 't' (Terminate's access key) or WM_KEYDOWN VK_RETURN
};

void PrintTo(const KeyboardWay& way, std::ostream* out) { *out << way.name; }

const KeyboardWay kKeyboardWays[] = {
    // Enter takes the highlighted item: Terminate is highlighted as the menu opens.
    {"ShiftF10", true,
     [](const ProgramWindow&) {
       keyboard::SendKeys({{VK_SHIFT, true}, {VK_F10, true}, {VK_F10, false}, {VK_SHIFT, false}});
     },
     VK_RETURN},
    {"MenuKey", true,
     [](const ProgramWindow&) {
       keyboard::SendKeys({{VK_APPS, true}, {VK_APPS, false}});
     },
     't'},
    {"Delete", false,
     [](const ProgramWindow& form) { form.PostKey(form.List(), WM_KEYDOWN, VK_DELETE); }, 0},
};

class KeyboardWayTest : public QuorvelTest, public ::testing::WithParamInterface<KeyboardWay> {};

TEST_P(KeyboardWayTest, TerminatesTheSelectedTestWindowsOwnerAfterOk) {
  const std::string title = UniqueTitle("keyboard");
  const Child child = StartChild(title);
  ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
  const int index = IndexOf(form_->ListEntries(), {title, Key(child.window)});
  ASSERT_GE(index, 0);
  form_->SelectListEntry(index);
  // The keys go to the list of the form in front, as they would under the user's hands.
  ASSERT_TRUE(WaitUntil([this] {
    SetForegroundWindow(form_->Window());
    return GetForegroundWindow() == form_->Window() && form_->FocusedControl() == form_->List();
  }));

  GetParam().press(*form_);
  if (GetParam().opensMenu) {
    HWND menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menu = form_->PopupMenu()) != nullptr; }));
    RECT entry{};
    ASSERT_NE(SendMessageA(form_->List(), LB_GETITEMRECT, static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(&entry)),
              LB_ERR);
    MapWindowPoints(form_->List(), nullptr, reinterpret_cast<POINT*>(&entry), 2);
    const RECT shown = ScreenRect(menu);
    const LONG slack = entry.bottom - entry.top;
    EXPECT_LE(std::abs(shown.left - entry.left), slack) << "the menu opens at the entry";
    EXPECT_LE(std::abs(shown.top - entry.bottom), slack) << "the menu opens below the entry";
    form_->PostKey(menu, GetParam().choose == VK_RETURN ? WM_KEYDOWN : WM_CHAR, GetParam().choose);
  }
  std::optional<driver::MessageBoxSeen> box;
  ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
  ASSERT_EQ(box->title, "Terminating process");
  // Only the confirmation for the test's own window is ever answered with OK.
  ASSERT_TRUE(box->text.starts_with("Are you sure to terminate: \u2068" + title + "\u2069   hWnd:" +
                                    Decimal(Key(child.window)) + "\r\nProgram: \u2068"))
      << box->text;
  driver::Answer(*box, IDOK);
  EXPECT_TRUE(child.process->WaitForEnd()) << "the window's owner was ended";
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyboardWayTest, ::testing::ValuesIn(kKeyboardWays),
                         [](const auto& way) { return std::string(way.param.name); });

// What a screen reader reads of a control through Microsoft Active Accessibility.
struct AccessibleReading {
  std::string name;
  std::string description;
  std::string defaultAction;
  long role = 0;
  long state = 0;
};

std::string FromBstr(BSTR text) {
  std::string utf8;
  if (text != nullptr) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    SysFreeString(text);
  }
  return utf8;
}

std::optional<AccessibleReading> ReadAccessible(HWND control) {
  IAccessible* accessible = nullptr;
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&accessible))) ||
      accessible == nullptr) {
    return std::nullopt;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  AccessibleReading reading;
  BSTR text = nullptr;
  if (SUCCEEDED(accessible->get_accName(self, &text))) {
    reading.name = FromBstr(text);
  }
  text = nullptr;
  if (SUCCEEDED(accessible->get_accDescription(self, &text))) {
    reading.description = FromBstr(text);
  }
  text = nullptr;
  if (SUCCEEDED(accessible->get_accDefaultAction(self, &text))) {
    reading.defaultAction = FromBstr(text);
  }
  VARIANT value{};
  if (SUCCEEDED(accessible->get_accRole(self, &value)) && value.vt == VT_I4) {
    reading.role = value.lVal;
  }
  value = VARIANT{};
  if (SUCCEEDED(accessible->get_accState(self, &value)) && value.vt == VT_I4) {
    reading.state = value.lVal;
  }
  accessible->Release();
  return reading;
}

class AccessibilityTest : public QuorvelTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    QuorvelTest::SetUp();
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(AccessibilityTest, ThePictureIsAMenuButtonNamedForScreenReadersAndItsPressOpensTheMenu) {
  const std::optional<AccessibleReading> picture = ReadAccessible(form_->Picture());
  ASSERT_TRUE(picture.has_value()) << "oleacc reads the picture";
  EXPECT_EQ(picture->name, "Task actions");
  EXPECT_EQ(picture->role, ROLE_SYSTEM_BUTTONMENU);
  EXPECT_NE(picture->state & STATE_SYSTEM_HASPOPUP, 0);
  EXPECT_EQ(picture->state & STATE_SYSTEM_FOCUSABLE, 0) << "the picture has no Tab stop";
  EXPECT_EQ(picture->defaultAction, "Press");

  IAccessible* accessible = nullptr;
  ASSERT_TRUE(SUCCEEDED(
      AccessibleObjectFromWindow(form_->Picture(), static_cast<DWORD>(OBJID_CLIENT),
                                 __uuidof(IAccessible), reinterpret_cast<void**>(&accessible))));
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  EXPECT_TRUE(SUCCEEDED(accessible->accDoDefaultAction(self)));
  accessible->Release();
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (menu = form_->PopupMenu()) != nullptr; }));
  form_->PostKey(menu, WM_KEYDOWN, VK_ESCAPE);
  EXPECT_TRUE(WaitUntil([this] { return form_->PopupMenu() == nullptr; }));
}

// Name changes of the program's windows, as a screen reader hears of them.
std::vector<HWND> nameChanges;

void CALLBACK OnNameChange(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
  if (object == OBJID_CLIENT && child == CHILDID_SELF) {
    nameChanges.push_back(window);
  }
}

// Out-of-context events come to this thread as messages.
void DeliverEvents() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    DispatchMessageW(&message);
  }
}

TEST_F(AccessibilityTest, EachStatusStageIsAnnouncedAsANameChangeOfTheStatusLabel) {
  const std::string title = UniqueTitle("announced");
  const Child child = StartChild(title);
  ASSERT_TRUE(ClickAndWaitForLoad(Button("&Refresh")));
  const int index = IndexOf(form_->ListEntries(), {title, Key(child.window)});
  ASSERT_GE(index, 0);
  form_->SelectListEntry(index);
  nameChanges.clear();
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                       OnNameChange, program_->Id(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  form_->PostKey(form_->List(), WM_KEYDOWN, VK_DELETE);
  std::optional<driver::MessageBoxSeen> box;
  ASSERT_TRUE(WaitUntil([&] { return (box = form_->FindMessageBox()).has_value(); }));
  EXPECT_TRUE(WaitUntil([this] {
    DeliverEvents();
    return std::count(nameChanges.begin(), nameChanges.end(), form_->StatusLabel()) > 0;
  })) << "\"Initializing Kill...\" was announced";
  UnhookWinEvent(hook);
  EXPECT_EQ(driver::ControlText(form_->StatusLabel()), "Initializing Kill...");
  driver::Answer(*box, IDCANCEL);
  EXPECT_TRUE(WaitUntil([this] { return !form_->FindMessageBox().has_value(); }));
  EXPECT_TRUE(child.process->Running()) << "Cancel ends nothing";
}

TEST_F(AccessibilityTest, TheListAndTheDetailBoxesAreNamedAndTheBoxesByTheLabelsBeforeThem) {
  const std::optional<AccessibleReading> list = ReadAccessible(form_->List());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->name, "Tasks");
  EXPECT_EQ(list->role, ROLE_SYSTEM_LIST);

  const std::vector<HWND> boxes = form_->DetailBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  const char* const labels[] = {"hWnd", "Window:"};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    HWND before = GetWindow(boxes[i], GW_HWNDPREV);
    EXPECT_EQ(driver::ControlText(before), labels[i]) << "the label precedes its box";
    const std::optional<AccessibleReading> box = ReadAccessible(boxes[i]);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->name, labels[i]);
    EXPECT_FALSE(box->description.empty());
    EXPECT_NE(box->description, driver::ControlText(boxes[i])) << "not the value again";
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s QUORVEL_EXE CHILD_EXE [VERSION_LABEL] [GoogleTest options]\n",
                 argv[0]);
    return 2;
  }
  programs.quorvel = driver::FullPath(argv[1]);
  programs.child = driver::FullPath(argv[2]);
  programs.versionLabel = argc == 4 ? argv[3] : "";
  return RUN_ALL_TESTS();
}
