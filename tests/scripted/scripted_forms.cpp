/*
 * Implements the forms API on an in-memory Runtime that a behaviour test drives and then inspects.
 * Forms() creates one global Runtime on first use, and ResetForms replaces it. Run hands the spec
 * to Start, which copies each control's and menu item's initial state and dispatches Load. Handler
 * calls into the forms functions below change that state and append a Change record. Message
 * boxes, popup menus and timer readings take their answers from queues the test fills beforehand,
 * and an answer the test did not queue adds a test failure. End and unhandled run-time errors
 * throw ProgramEnded, which the outermost Dispatch turns into exitStatus.
 */
#include "tests/scripted/scripted_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "quorvel_version.h"
#include "tests/scripted/lower_case.h"
#include "tests/scripted/scripted_os.h"

namespace scripted {
namespace {

// Owned by ResetForms, which deletes the previous Runtime, so a reference from Forms() held across
// a reset dangles.
Runtime* current = nullptr;

// Booleans in recorded changes are spelled "True" or "False".
std::string TruthText(bool value) { return value ? "True" : "False"; }

}  // namespace

// Throwing means no handler code after End runs; Dispatch decides where the unwinding stops.
void EndProgram(int exitStatus) { throw ProgramEnded{exitStatus}; }

Runtime& Forms() {
  if (current == nullptr) {
    ResetForms();
  }
  return *current;
}

void ResetForms() {
  delete current;
  current = new Runtime();
  current->version = {quorvel_version::kMajor, quorvel_version::kMinor, quorvel_version::kRevision};
}

// Only pointers to the spec and sink are kept, so both must outlive the run. The controls vector
// is filled in spec order, so one row from Row() indexes both spec.controls and controls;
// menuItems follows spec.menu.items the same way.
void Runtime::Start(const forms::FormSpec& spec, forms::EventSink& eventSink) {
  form = &spec;
  sink = &eventSink;
  controls.clear();
  for (const forms::ControlSpec& control : spec.controls) {
    controls.push_back({.text = std::string(control.caption),
                        .toolTip = std::string(control.toolTip),
                        .visible = control.visible});
  }
  menuItems.clear();
  for (const forms::MenuItemSpec& item : spec.menu.items) {
    menuItems.push_back({.text = std::string(item.caption), .enabled = item.enabled});
  }
  // Row -1 marks the form itself as the source.
  Dispatch(forms::Event::Load, {forms::EventSource::Kind::Form, -1});
}

// An event from outside any handler unwinds here when the program ends; one raised inside a
// yield passes the end on to the handler that yielded, which does not go on.
void Runtime::Dispatch(forms::Event event, forms::EventSource source) {
  // depth_ counts nested dispatches. For example, a click handler calls DoEvents and a scheduled
  // callback clicks a button that ends the program: the inner Dispatch drops depth_ from 2 to 1
  // and rethrows, and the outer one drops it to 0 and records the status.
  ++depth_;
  try {
    try {
      sink->Raise(event, source);
    } catch (const forms::RuntimeError& error) {
      // The inner try lets the ProgramEnded thrown just below reach the outer catch. With error
      // number 5, the box reads "Run-time error '5':" plus the message, titled with the form
      // caption, and the program ends with status 1.
      messageBoxes.push_back(
          {"Run-time error '" + std::to_string(error.Number()) + "':\n\n" + error.what(),
           forms::vbOKOnly, std::string(form->caption)});
      EndProgram(1);
    }
  } catch (const ProgramEnded& ended) {
    --depth_;
    if (depth_ > 0) {
      throw;
    }
    exitStatus = ended.exitStatus;
    return;
  } catch (...) {
    // Any other exception, such as a logic_error from a script mistake, still propagates but
    // leaves depth_ balanced.
    --depth_;
    throw;
  }
  --depth_;
}

// index picks a member of the btnCOM control array; Row throws logic_error if there is no such
// member.
void Runtime::ClickButton(int index) {
  Dispatch(forms::Event::Click, {forms::EventSource::Kind::Control, Row("btnCOM", index)});
}

void Runtime::SelectEntry(int index) {
  ControlState& list = Control("lstTASK");
  // A bad index is a mistake in the test script, so it throws logic_error rather than a run-time
  // error the program could see.
  if (index < 0 || index >= static_cast<int>(list.entries.size())) {
    throw std::logic_error("the user can only select an entry that is listed");
  }
  // listIndex is set before Click is raised, so the handler already sees the new selection.
  list.listIndex = index;
  Dispatch(forms::Event::Click, {forms::EventSource::Kind::Control, Row("lstTASK")});
}

void Runtime::DoubleClickEntry(int index) {
  // Click is raised before DblClick.
  SelectEntry(index);
  Dispatch(forms::Event::DblClick, {forms::EventSource::Kind::Control, Row("lstTASK")});
}

void Runtime::ClickWorkPicture() {
  Dispatch(forms::Event::Click, {forms::EventSource::Kind::Control, Row("btnWORK")});
}

void Runtime::PressKeyOnList(int keyCode, int shift) {
  Dispatch(forms::Event::KeyDown, {.kind = forms::EventSource::Kind::Control,
                                   .row = Row("lstTASK"),
                                   .keyCode = keyCode,
                                   .shift = shift});
}

void Runtime::AskContextMenuOfList() {
  Dispatch(forms::Event::ContextMenu, {forms::EventSource::Kind::Control, Row("lstTASK")});
}

// The menu answers from the script: the row chosen, or -1 to dismiss it.
void Runtime::ShowPopup(const std::string& place) {
  // The popup is counted and its place recorded even when no choice was queued.
  ++popupsShown;
  popupPlaces.push_back(place);
  if (popupChoices.empty()) {
    ADD_FAILURE() << "a popup menu opened that the test did not expect";
    return;
  }
  const int row = popupChoices.front();
  popupChoices.pop_front();
  const auto& items = form->menu.items;
  if (row < 0 || row >= static_cast<int>(items.size())) {
    return;
  }
  if (items[static_cast<std::size_t>(row)].caption == "-" ||
      !menuItems[static_cast<std::size_t>(row)].enabled) {
    return;  // separators and disabled items cannot be chosen
  }
  // Raised straight on the sink, not through Dispatch, so depth_ is unchanged and any ProgramEnded
  // unwinds into the Dispatch that led to the popup.
  sink->Raise(forms::Event::Click, {forms::EventSource::Kind::MenuItem, row});
}

// Linear search matching both name and arrayIndex.
int Runtime::Row(std::string_view name, int arrayIndex) const {
  for (std::size_t row = 0; row < form->controls.size(); ++row) {
    if (form->controls[row].name == name && form->controls[row].arrayIndex == arrayIndex) {
      return static_cast<int>(row);
    }
  }
  throw std::logic_error("no control " + std::string(name));
}

std::string Runtime::Name(int row) const {
  const forms::ControlSpec& control = form->controls[static_cast<std::size_t>(row)];
  std::string name(control.name);
  // For example, btnCOM with arrayIndex 2 is named "btnCOM(2)"; a negative arrayIndex gives the
  // bare name.
  return control.arrayIndex < 0 ? name : name + "(" + std::to_string(control.arrayIndex) + ")";
}

// at() throws std::out_of_range for a row Start did not fill.
ControlState& Runtime::Control(int row) { return controls.at(static_cast<std::size_t>(row)); }

ControlState& Runtime::Control(std::string_view name, int arrayIndex) {
  return Control(Row(name, arrayIndex));
}

ControlState& Runtime::MenuItem(std::string_view name) {
  for (std::size_t row = 0; row < form->menu.items.size(); ++row) {
    if (form->menu.items[row].name == name) {
      return menuItems[row];
    }
  }
  throw std::logic_error("no menu item " + std::string(name));
}

const std::vector<Entry>& Runtime::Entries() { return Control("lstTASK").entries; }

void Runtime::RecordChange(const std::string& control, const std::string& property,
                           const std::string& value) {
  const scripted::Change change{control, property, value};
  // The hook runs before the change is appended, so it sees the change list without it.
  if (beforeChange) {
    beforeChange(change);
  }
  changes.push_back(change);
}

}  // namespace scripted

namespace forms {

using scripted::Forms;

namespace {

// Each call goes through Forms(), so these helpers only work on rows that Start has filled.
scripted::ControlState& StateOf(ControlId id) { return Forms().Control(id.row); }
std::string NameOf(ControlId id) { return Forms().Name(id.row); }

void CheckIndex(const scripted::ControlState& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.entries.size())) {
    throw RuntimeError(kInvalidPropertyArrayIndex, "Invalid property array index");
  }
}

}  // namespace

// exitStatus is set only when the program ended during a dispatch; otherwise the status is 0.
int Run(const FormSpec& form, EventSink& sink) {
  Forms().Start(form, sink);
  return Forms().exitStatus.value_or(0);
}

std::uint32_t form::hWnd() { return Forms().hWnd; }
std::string form::Tag() { return Forms().tag; }
// The form's changes are recorded under the fixed name frmQRVL.
void form::SetTag(const std::string& tag) {
  Forms().RecordChange("frmQRVL", "Tag", tag);
  Forms().tag = tag;
}

void form::PopupMenu() { Forms().ShowPopup("pointer"); }

void form::PopupMenuAtSelectedEntry(ControlId list) {
  Forms().ShowPopup("selected entry of " + NameOf(list));
}

void form::Unload() { Forms().RecordChange("frmQRVL", "Unload", ""); }

void ListBox::Clear() const {
  Forms().RecordChange(NameOf(id_), "Clear", "");
  StateOf(id_).entries.clear();
  // Both indexes return to -1, meaning nothing selected and nothing added.
  StateOf(id_).listIndex = -1;
  StateOf(id_).newIndex = -1;
}

void ListBox::AddItem(const std::string& text) const {
  Forms().RecordChange(NameOf(id_), "AddItem", text);
  // New entries have ItemData 0; after the third AddItem, NewIndex is 2.
  StateOf(id_).entries.push_back({text, 0});
  StateOf(id_).newIndex = static_cast<int>(StateOf(id_).entries.size()) - 1;
}

int ListBox::NewIndex() const { return StateOf(id_).newIndex; }

std::int32_t ListBox::ItemData(int index) const {
  CheckIndex(StateOf(id_), index);
  return StateOf(id_).entries[static_cast<std::size_t>(index)].key;
}

void ListBox::SetItemData(int index, std::int32_t value) const {
  CheckIndex(StateOf(id_), index);
  Forms().RecordChange(NameOf(id_), "ItemData", std::to_string(value));
  StateOf(id_).entries[static_cast<std::size_t>(index)].key = value;
}

int ListBox::ListIndex() const { return StateOf(id_).listIndex; }

void ListBox::SetListIndex(int index) const {
  // -1 is accepted and clears the selection; anything outside -1 to count-1 raises error 380.
  if (index < -1 || index >= static_cast<int>(StateOf(id_).entries.size())) {
    throw RuntimeError(380, "Invalid property value");
  }
  Forms().RecordChange(NameOf(id_), "ListIndex", std::to_string(index));
  StateOf(id_).listIndex = index;
  // Every valid assignment raises Click, -1 included, straight on the sink rather than through
  // Dispatch.
  Forms().sink->Raise(Event::Click, {EventSource::Kind::Control, id_.row});
}

int ListBox::ListCount() const { return static_cast<int>(StateOf(id_).entries.size()); }

std::string ListBox::Text() const {
  const scripted::ControlState& list = StateOf(id_);
  // With no selection the text is empty.
  return list.listIndex < 0 ? std::string()
                            : list.entries[static_cast<std::size_t>(list.listIndex)].text;
}

std::string Label::Caption() const { return StateOf(id_).text; }
void Label::SetCaption(const std::string& caption) const {
  Forms().RecordChange(NameOf(id_), "Caption", caption);
  StateOf(id_).text = caption;
}
bool Label::Visible() const { return StateOf(id_).visible; }
void Label::SetVisible(bool visible) const {
  Forms().RecordChange(NameOf(id_), "Visible", scripted::TruthText(visible));
  StateOf(id_).visible = visible;
}

std::string TextBox::Text() const { return StateOf(id_).text; }
void TextBox::SetText(const std::string& text) const {
  Forms().RecordChange(NameOf(id_), "Text", text);
  StateOf(id_).text = text;
}
std::string TextBox::ToolTipText() const { return StateOf(id_).toolTip; }
void TextBox::SetToolTipText(const std::string& text) const {
  Forms().RecordChange(NameOf(id_), "ToolTipText", text);
  StateOf(id_).toolTip = text;
}

std::string CommandButton::Caption() const { return StateOf(id_).text; }
void CommandButton::SetCaption(const std::string& caption) const {
  Forms().RecordChange(NameOf(id_), "Caption", caption);
  StateOf(id_).text = caption;
}

bool MenuItem::Enabled() const {
  return Forms().menuItems.at(static_cast<std::size_t>(id_.row)).enabled;
}
void MenuItem::SetEnabled(bool enabled) const {
  const auto row = static_cast<std::size_t>(id_.row);
  Forms().RecordChange(std::string(Forms().form->menu.items[row].name), "Enabled",
                       scripted::TruthText(enabled));
  Forms().menuItems[row].enabled = enabled;
}

int MsgBox(const std::string& prompt, int flags, const std::string& title) {
  Forms().messageBoxes.push_back({prompt, flags, title});
  // The hook sees the box already recorded, before an answer is taken.
  if (Forms().whileMessageBoxOpen) {
    Forms().whileMessageBoxOpen(Forms().messageBoxes.back());
  }
  if (Forms().messageBoxAnswers.empty()) {
    ADD_FAILURE() << "a message box the test did not expect: " << prompt;
    // An unexpected box answers vbCancel, so the program can go on after the failure is recorded.
    return vbCancel;
  }
  const int answer = Forms().messageBoxAnswers.front();
  Forms().messageBoxAnswers.pop_front();
  return answer;
}

void AppActivate(const std::string& title) {
  // The activation is recorded before the check, so it stays recorded even when it fails.
  Forms().activations.push_back(title);
  const auto& windows = scripted::Os().windows;
  const bool found = std::any_of(windows.begin(), windows.end(), [&](const auto& window) {
    // Only a window that is not gone and whose title matches exactly counts.
    return !window.gone && window.title == title;
  });
  if (!found) {
    throw RuntimeError(kInvalidProcedureCall, "Invalid procedure call or argument");
  }
}

void DoEvents() {
  // Yields are numbered from 1, and duringYield is keyed by that number: an entry at 2 runs on the
  // second DoEvents. The counter only grows, so each entry runs at most once.
  const int number = ++Forms().yields;
  auto scheduled = Forms().duringYield.find(number);
  if (scheduled != Forms().duringYield.end()) {
    scheduled->second();
  }
}

float Timer() {
  // The read is counted even when the queue is empty and it throws.
  ++Forms().timerReads;
  if (Forms().timerReadings.empty()) {
    throw std::logic_error("the timer was read more often than the test scripted");
  }
  const float reading = Forms().timerReadings.front();
  Forms().timerReadings.pop_front();
  return reading;
}

// Nothing waits; the requested duration is only recorded.
void Sleep(int milliseconds) { Forms().sleeps.push_back(milliseconds); }

void End() { scripted::EndProgram(0); }

Version AppVersion() { return Forms().version; }

// The scripted system stands for Windows, whose label the behaviour tests expect.
std::string SystemName() { return "Win"; }

// Uses the simple mapping in lower_case, so characters outside its blocks stay unchanged.
std::string LowerCase(const std::string& text) { return scripted::LowerCaseUtf8(text); }

}  // namespace forms
