// A scripted forms runtime: it keeps the state of every control, records every change in order,
// answers message boxes, popup menus and the timer from a script, runs scripted events inside
// a yield, and lets a test act as the user.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace scripted {

// Thrown by End and by an untrapped runtime error; it unwinds to the outermost event, so no
// code of an interrupted handler runs afterwards.
struct ProgramEnded {
  int exitStatus = 0;
};
[[noreturn]] void EndProgram(int exitStatus = 0);

struct Change {
  std::string control;
  std::string property;
  std::string value;

  bool operator==(const Change&) const = default;
};

struct Entry {
  std::string text;
  std::int32_t key = 0;

  bool operator==(const Entry&) const = default;
};

// How a failed check shows an entry: its key, then its text.
inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.key << " \"" << entry.text << "\"";
}

struct MessageBox {
  std::string prompt;
  int flags = 0;
  std::string title;

  bool operator==(const MessageBox&) const = default;
};

// How a failing test shows a box it saw.
inline void PrintTo(const MessageBox& box, std::ostream* out) {
  *out << "{\"" << box.prompt << "\", " << box.flags << ", \"" << box.title << "\"}";
}

struct ControlState {
  std::string text;  // caption or text
  std::string toolTip;
  bool visible = true;
  bool enabled = true;
  std::vector<Entry> entries;
  int listIndex = -1;
  int newIndex = -1;
};

class Runtime {
 public:
  // ---- Script. ----
  std::deque<int> messageBoxAnswers;
  std::deque<int> popupChoices;  // the row of the menu item chosen, or -1 to dismiss the menu
  std::deque<float> timerReadings;
  forms::Version version;
  // Run during the yield of that number, counted from 1 over the whole test.
  std::map<int, std::function<void()>> duringYield;
  // Runs while a message box is open, before it is answered: what happens while the user reads.
  std::function<void(const MessageBox&)> whileMessageBoxOpen;
  // Runs before each change is made; may throw forms::RuntimeError to make that change fail.
  std::function<void(const Change&)> beforeChange;

  // ---- Record. ----
  std::vector<Change> changes;
  std::vector<MessageBox> messageBoxes;
  std::vector<std::string> activations;
  int yields = 0;
  std::vector<int> sleeps;  // the milliseconds each Sleep was asked for
  int timerReads = 0;
  int popupsShown = 0;
  // Where each popup opened: "pointer", or "selected entry of " and the list's name.
  std::vector<std::string> popupPlaces;
  std::optional<int> exitStatus;  // set once the program has ended

  // ---- The program and the user. ----
  void Start(const forms::FormSpec& form, forms::EventSink& sink);
  void ClickButton(int index);
  void SelectEntry(int index);
  void DoubleClickEntry(int index);
  void ClickWorkPicture();
  // A key pressed while the list has the focus, with the modifier keys held.
  void PressKeyOnList(int keyCode, int shift = 0);
  // Shift+F10 or the Menu key on the list.
  void AskContextMenuOfList();

  // ---- State. ----
  int Row(std::string_view name, int arrayIndex = -1) const;
  std::string Name(int row) const;
  ControlState& Control(int row);
  ControlState& Control(std::string_view name, int arrayIndex = -1);
  ControlState& MenuItem(std::string_view name);
  const std::vector<Entry>& Entries();
  std::string tag;
  std::uint32_t hWnd = 0x00010010;

  // ---- Implementation side, used by the forms:: functions of the scripted provider. ----
  void RecordChange(const std::string& control, const std::string& property,
                    const std::string& value);
  void Dispatch(forms::Event event, forms::EventSource source);
  void ShowPopup(const std::string& place);
  const forms::FormSpec* form = nullptr;
  forms::EventSink* sink = nullptr;
  std::vector<ControlState> controls;
  std::vector<ControlState> menuItems;

 private:
  int depth_ = 0;
};

Runtime& Forms();
void ResetForms();

}  // namespace scripted
