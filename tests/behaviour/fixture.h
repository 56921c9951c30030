// The behaviour tests' common ground: a fresh scripted system and runtime for every test, the
// program's form on top of them, and the check that no handle outlives the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "tests/scripted/scripted_forms.h"
#include "tests/scripted/scripted_os.h"

class QuorvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted::ResetOs();
    scripted::ResetForms();
  }

  void TearDown() override {
    EXPECT_THAT(os().OpenHandles(), ::testing::IsEmpty()) << "a handle was left open";
    EXPECT_THAT(os().BadCloses(), ::testing::IsEmpty()) << "a handle was closed twice or unopened";
  }

  // Creates the window and runs its load handler, as the runtime does at start.
  void StartProgram() { forms::Run(FormDescription(), form_); }

  static scripted::System& os() { return scripted::Os(); }
  static scripted::Runtime& ui() { return scripted::Forms(); }

  static void AddWindow(os::HWND handle, const std::string& title, os::DWORD processId = 0) {
    os().windows.push_back({.handle = handle, .title = title, .processId = processId});
  }

  // A process whose module snapshot starts with its executable, carrying the process's own
  // module identifier.
  static scripted::Process& AddProcess(os::DWORD id, const std::string& path,
                                       os::DWORD moduleId = 0) {
    const std::string name = path.substr(path.rfind('\\') + 1);
    os().processes.push_back(
        {.id = id, .moduleId = moduleId, .modules = {{moduleId == 0 ? 1 : moduleId, name, path}}});
    return os().processes.back();
  }

  // Quorvel's own window (0x100, process 10, its own ID) and an editor's (0x200, process 20 at
  // C:\E\EDITOR.EXE): a Window Mode list with one entry that the user may end.
  static void AddOwnWindowAndEditor() {
    AddWindow(0x100, "Quorvel", 10);
    AddWindow(0x200, "Editor", 20);
    os().processes.push_back({.id = 10});
    AddProcess(20, "C:\\E\\EDITOR.EXE");
    os().ownProcessId = 10;
  }

  // Another program's text as the detail box and the prompt show it: inside a first-strong
  // isolate, U+2068 ... U+2069.
  static std::string Isolated(const std::string& text) { return "\u2068" + text + "\u2069"; }

  static std::vector<std::string> EntryTexts() {
    std::vector<std::string> texts;
    for (const scripted::Entry& entry : ui().Entries()) {
      texts.push_back(entry.text);
    }
    return texts;
  }

  static std::vector<scripted::Change> ChangesOf(const std::string& control) {
    std::vector<scripted::Change> found;
    for (const scripted::Change& change : ui().changes) {
      if (change.control == control) {
        found.push_back(change);
      }
    }
    return found;
  }

  frmQRVL form_;
};
