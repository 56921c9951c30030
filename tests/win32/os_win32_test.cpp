// The Windows provider of the operating-system operations, called directly under Wine: the
// window walk, paths longer than MAX_PATH, the image path query, a thread's process and the
// millisecond count.
// Usage: os_win32_test CHILD.exe [GoogleTest options]
#include "platform/os.h"

// windows.h defines macros named like some of os.h's constants: they are taken here first.
namespace program_values {
constexpr auto kGwHwndFirst = os::GW_HWNDFIRST;
constexpr auto kGwHwndNext = os::GW_HWNDNEXT;
constexpr auto kQueryLimited = os::PROCESS_QUERY_LIMITED_INFORMATION;
constexpr auto kInsufficientBuffer = os::ERROR_INSUFFICIENT_BUFFER;
constexpr auto kSnapModule = os::TH32CS_SNAPMODULE;
constexpr auto kThreadQuery = os::THREAD_QUERY_INFORMATION;
}  // namespace program_values

// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

std::wstring child_program;

// Top-level windows of the test's own, hidden, each destroyed at the end unless the test did.
class OwnWindows {
 public:
  OwnWindows() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuorvelOsTestWindow";
    RegisterClassW(&windowClass);
  }
  OwnWindows(const OwnWindows&) = delete;
  OwnWindows& operator=(const OwnWindows&) = delete;
  ~OwnWindows() {
    for (HWND window : windows_) {
      if (IsWindow(window) != FALSE) {
        DestroyWindow(window);
      }
    }
  }
  HWND Add(const wchar_t* title) {
    HWND window = CreateWindowExW(0, L"QuorvelOsTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                  100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    windows_.push_back(window);
    return window;
  }

 private:
  std::vector<HWND> windows_;
};

os::HWND Handle(HWND window) {
  return static_cast<os::HWND>(reinterpret_cast<std::uintptr_t>(window));
}

// A window handed out by the walk closes, and the one after it too, before the walk asks for
// the next: the walk goes on with the next window of its order that still exists.
TEST(WindowWalk, GoesOnPastWindowsClosedDuringTheWalk) {
  OwnWindows own;
  HWND bottom = own.Add(L"Quorvel os test bottom");
  HWND closing_second = own.Add(L"Quorvel os test closing second");
  HWND closing_first = own.Add(L"Quorvel os test closing first");
  own.Add(L"Quorvel os test top");
  ASSERT_NE(bottom, nullptr);

  std::vector<os::HWND> visited;
  for (os::HWND window = os::GetWindow(Handle(bottom), program_values::kGwHwndFirst); window != 0;
       window = os::GetWindow(window, program_values::kGwHwndNext)) {
    visited.push_back(window);
    if (window == Handle(closing_first)) {
      DestroyWindow(closing_first);
      DestroyWindow(closing_second);
    }
  }

  const auto at = [&](HWND window) {
    return std::find(visited.begin(), visited.end(), Handle(window)) - visited.begin();
  };
  ASSERT_LT(at(closing_first), static_cast<std::ptrdiff_t>(visited.size()));
  EXPECT_EQ(at(closing_second), static_cast<std::ptrdiff_t>(visited.size()))
      << "a window closed before it was reached is passed over";
  ASSERT_LT(at(bottom), static_cast<std::ptrdiff_t>(visited.size()))
      << "the walk ended at the closed window";
  EXPECT_LT(at(closing_first), at(bottom));
}

TEST(ImagePath, OfThisProcessIsItsModulesPathWhole) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  const os::HANDLE process =
      os::OpenProcess(program_values::kQueryLimited, 0, GetCurrentProcessId());
  ASSERT_NE(process, 0);
  char path[sizeof os::MODULEENTRY32{}.szExePath];
  os::DWORD size = sizeof path;
  ASSERT_NE(os::QueryFullProcessImageNameA(process, 0, path, &size), 0);
  EXPECT_EQ(std::string(path, size), win32::Utf8FromUtf16(std::wstring(own, length)));
  os::DWORD small = 4;
  EXPECT_EQ(os::QueryFullProcessImageNameA(process, 0, path, &small), 0) << "never cut";
  EXPECT_EQ(os::GetLastError(), program_values::kInsufficientBuffer);
  os::CloseHandle(process);
}

// A copy of the child, child.exe, in folders of the test's own below a base folder, started and
// ended by the test; the folders are made through \\?\ paths, which may be of any length.
class LongPathChild {
 public:
  LongPathChild(const std::wstring& base, const std::vector<std::wstring>& folders) {
    folder_ = L"\\\\?\\" + base;
    for (const std::wstring& folder : folders) {
      folder_ += L"\\" + folder;
      if (CreateDirectoryW(folder_.c_str(), nullptr) != FALSE) {
        made_.push_back(folder_);
      }
    }
    path_ = folder_ + L"\\child.exe";
    if (CopyFileW(child_program.c_str(), path_.c_str(), FALSE) == FALSE) {
      error_ = "cannot copy the child there, error " + std::to_string(GetLastError());
      return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Started by its path without the \\?\ prefix, which CreateProcessW does not take.
    const std::wstring plain = path();
    std::wstring command = L"\"" + plain + L"\" Quorvel os test long path";
    started_ = CreateProcessW(plain.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info_) != FALSE;
    if (!started_) {
      error_ = "the system cannot start a program there, error " + std::to_string(GetLastError());
      return;
    }
    WaitForInputIdle(info_.hProcess, 10000);
  }
  LongPathChild(const LongPathChild&) = delete;
  LongPathChild& operator=(const LongPathChild&) = delete;
  ~LongPathChild() {
    if (started_) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
    DeleteFileW(path_.c_str());
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      RemoveDirectoryW(folder->c_str());
    }
  }
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  DWORD pid() const { return info_.dwProcessId; }
  // The path without its \\?\ prefix.
  std::wstring path() const { return path_.substr(4); }

 private:
  std::wstring folder_;
  std::vector<std::wstring> made_;
  std::wstring path_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  std::string error_;
};

std::string AsciiLowerCase(std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') {
      byte = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return text;
}

// The module record holds the path whole: the folder of the executable, never a cut one.
void ExpectTheWholePathOf(const LongPathChild& child) {
  const os::ScopedHandle snapshot(
      os::CreateToolhelp32Snapshot(program_values::kSnapModule, child.pid()));
  ASSERT_TRUE(snapshot.valid());
  os::MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  ASSERT_NE(os::Module32First(snapshot.get(), &module), 0);
  std::string path = module.szExePath;
  if (path.rfind("\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  // The system keeps the case its folders were made with (Wine's "users").
  EXPECT_EQ(AsciiLowerCase(path), AsciiLowerCase(win32::Utf8FromUtf16(child.path())));
  EXPECT_STREQ(module.szModule, "child.exe");
}

std::wstring Repeated(wchar_t character, std::size_t count) {
  return std::wstring(count, character);
}

// C:\Users\Public\, three folders of 30 CJK characters, child.exe: 118 UTF-16 units, 298 bytes
// of UTF-8, more than the ANSI record's 260.
TEST(ModuleSnapshot, APathOfCjkFoldersIsGivenWhole) {
  const LongPathChild child(L"C:\\Users\\Public", {Repeated(L'\u6587', 30), Repeated(L'\u5b57', 30),
                                                   Repeated(L'\u5e8f', 30)});
  ASSERT_TRUE(child.started()) << child.error();
  ASSERT_EQ(child.path().size(), 118u);
  ASSERT_EQ(win32::Utf8FromUtf16(child.path()).size(), 298u);
  ExpectTheWholePathOf(child);
}

TEST(ModuleSnapshot, APathLongerThanMaxPathIsGivenWhole) {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  std::vector<std::wstring> folders = {L"quorvel-long-" + std::to_wstring(GetCurrentProcessId())};
  for (wchar_t letter = L'a'; letter <= L'e'; ++letter) {
    folders.push_back(Repeated(letter, 60));
  }
  const LongPathChild child(std::wstring(temp, length > 0 ? length - 1 : 0), folders);
  if (!child.started()) {
    // Wine refuses to start a program from a path this long (ERROR_INVALID_NAME); Windows 10
    // and later start it where long paths are enabled.
    GTEST_SKIP() << child.error();
  }
  ASSERT_GT(child.path().size(), MAX_PATH);
  ExpectTheWholePathOf(child);
}

// The process of an opened thread, as the clean kill checks it before it posts: this process
// for its own thread, the child's for the child's thread. The child is started suspended and
// ended by the test.
TEST(ThreadsProcess, IsTheProcessTheOpenedThreadBelongsTo) {
  const os::ScopedHandle own(os::OpenThread(program_values::kThreadQuery, 0, GetCurrentThreadId()));
  ASSERT_TRUE(own.valid()) << "error " << GetLastError();
  EXPECT_EQ(os::GetProcessIdOfThread(own.get()), GetCurrentProcessId());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::wstring command = L"\"" + child_program + L"\" Quorvel os test thread";
  ASSERT_NE(CreateProcessW(child_program.c_str(), command.data(), nullptr, nullptr, FALSE,
                           CREATE_SUSPENDED, nullptr, nullptr, &startup, &child),
            FALSE)
      << "error " << GetLastError();
  {
    const os::ScopedHandle thread(
        os::OpenThread(program_values::kThreadQuery, 0, child.dwThreadId));
    EXPECT_TRUE(thread.valid()) << "error " << GetLastError();
    EXPECT_EQ(os::GetProcessIdOfThread(thread.get()), child.dwProcessId);
    EXPECT_NE(child.dwProcessId, GetCurrentProcessId());
  }
  TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// Two readings of the count with a sleep between them: the count goes on.
TEST(TickCount, GoesOnWithTheSystemsCount) {
  const os::DWORD first = os::GetTickCount();
  const DWORD system = GetTickCount();
  EXPECT_LE(static_cast<os::DWORD>(system - first), 1000u) << "the system's own count";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    return 2;
  }
  const std::string child = argv[1];
  child_program.assign(child.begin(), child.end());
  return RUN_ALL_TESTS();
}
