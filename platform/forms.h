// The forms runtime: it builds the window from its description, delivers the window's events
// to the form one at a time, and offers the dialogs, timing and text conversions the program
// uses. Each build links exactly one provider: Qt 6 Widgets, native Win32 controls, or the
// scripted runtime of the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace forms {

// A runtime error. A handler with an error trap catches it at its top; one that ignores errors
// guards each statement; anything else lets it reach the runtime, which reports it in a message
// box and ends the program with a non-zero exit status.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int Number() const noexcept { return number_; }

 private:
  int number_;
};

inline constexpr int kInvalidPropertyArrayIndex = 381;
inline constexpr int kInvalidProcedureCall = 5;

// ---- The form's description, written once as data and built by each runtime. ----

enum class ControlKind { ListBox, Picture, Label, TextBox, Frame, CommandButton };
enum class TextAlign { Left, Center, Right };

// Twips: 1/1440 inch, 15 to a pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixelAt96Dpi = 15;

struct FontSpec {
  std::string_view face{};  // empty: the window's default font
  double points = 0;
  bool bold = false;
};

struct ControlSpec {
  std::string_view name{};
  int arrayIndex = -1;  // element of a control array, or -1 for a single control
  ControlKind kind = ControlKind::Label;
  int left = 0, top = 0, width = 0, height = 0;  // twips, within the client area
  std::string_view caption{};                    // caption, or a text box's initial text
  FontSpec font{};
  TextAlign align = TextAlign::Left;
  std::string_view toolTip{};
  int tabOrder = -1;  // place in the keyboard focus order; -1 takes no focus
  bool visible = true;
  bool locked = false;           // text box: the user cannot edit it
  bool border = true;            // text box: drawn with a border
  bool buttonFaceBack = false;   // background in the system colour COLOR_BTNFACE
  bool transparentBack = false;  // label: the window shows through
  bool autoSize = false;         // label: its width follows its text
  bool isDefault = false;        // command button clicked by Enter
  bool isCancel = false;         // command button clicked by Esc
  std::string_view image{};      // picture: name of the image resource it shows
  // What a screen reader says. A control without an accessible name of its own is named by
  // the label that names it; a description says what the control is, never its value.
  std::string_view accessibleName{};
  std::string_view accessibleDescription{};
  int labelFor = -1;        // label: the row of the control it names
  bool opensPopup = false;  // picture: a button without a Tab stop that opens the popup menu
  bool liveRegion = false;  // label: a screen reader announces each caption it is given
};

struct MenuItemSpec {
  std::string_view name{};
  std::string_view caption{};  // "-" is a separator line
  bool enabled = true;
};

struct MenuSpec {
  std::string_view name{};
  std::string_view caption{};
  bool visible = false;  // an invisible top-level menu only opens as a popup
  std::span<const MenuItemSpec> items{};
};

struct FormSpec {
  std::string_view name{};
  std::string_view caption{};
  int clientWidth = 0, clientHeight = 0;  // twips
  bool fixedSingleBorder = true;          // not resizable
  bool minButton = true;
  bool maxButton = false;
  bool startCentered = true;
  std::string_view icon{};  // name of the window icon resource
  std::span<const ControlSpec> controls{};
  MenuSpec menu{};
};

// Controls and menu items are named by their row in the description's tables.
struct ControlId {
  int row;
};
struct MenuItemId {
  int row;
};

// ---- Events. ----

// KeyDown: a key went down while the control had the focus (the runtimes report the keys the
// program acts on: Delete). ContextMenu: the user asked for the control's context menu from
// the keyboard (Shift+F10 or the Menu key); a mouse click asks for none.
enum class Event { Load, Click, DblClick, KeyDown, ContextMenu };

// Key codes and modifier masks of KeyDown.
inline constexpr int vbKeyDelete = 46;
inline constexpr int vbShiftMask = 1;
inline constexpr int vbCtrlMask = 2;
inline constexpr int vbAltMask = 4;

// Where an event comes from: the form itself, a control or an item of the form's menu.
struct EventSource {
  enum class Kind { Form, Control, MenuItem } kind = Kind::Form;
  int row = -1;
  int keyCode = 0;  // KeyDown: the key
  int shift = 0;    // KeyDown: the modifier keys held, as vbShiftMask | vbCtrlMask | vbAltMask
};

// The form's side of event delivery: one forwarding entry that passes each event on to its
// handler. The runtime calls it on the user-interface thread, one event at a time (or inside
// a DoEvents of the handler that is running).
class EventSink {
 public:
  virtual void Raise(Event event, EventSource source) = 0;

 protected:
  ~EventSink() = default;
};

// Creates the window from its description, raises Load, shows the window centred with the
// focus on the first control of the focus order, and delivers events until the window is
// unloaded. Returns the program's exit status.
int Run(const FormSpec& form, EventSink& sink);

// ---- The form and its controls. ----

namespace form {
std::uint32_t hWnd();  // the window's handle, as the operating-system operations know it
std::string Tag();
void SetTag(const std::string& tag);
// Shows the menu's popup at the mouse pointer and returns after the choice; the chosen item's
// Click has run by then.
void PopupMenu();
// Shows the menu's popup as one opened from the keyboard: just below the selected entry of the
// list (its top when no entry is selected), with the first enabled item highlighted so that the
// arrow keys and Enter go on from there. Returns after the choice, as PopupMenu does.
void PopupMenuAtSelectedEntry(ControlId list);
void Unload();
}  // namespace form

class ListBox {
 public:
  constexpr explicit ListBox(ControlId id) : id_(id) {}
  void Clear() const;
  void AddItem(const std::string& text) const;
  int NewIndex() const;
  // Reading or writing an index outside the list raises RuntimeError 381.
  std::int32_t ItemData(int index) const;
  void SetItemData(int index, std::int32_t value) const;
  int ListIndex() const;  // -1 while no entry is selected
  // Selects the entry and raises the list's Click.
  void SetListIndex(int index) const;
  int ListCount() const;
  std::string Text() const;  // the selected entry's text, empty when none is selected

 private:
  ControlId id_;
};

class Label {
 public:
  constexpr explicit Label(ControlId id) : id_(id) {}
  std::string Caption() const;
  void SetCaption(const std::string& caption) const;
  bool Visible() const;
  void SetVisible(bool visible) const;

 private:
  ControlId id_;
};

class TextBox {
 public:
  constexpr explicit TextBox(ControlId id) : id_(id) {}
  std::string Text() const;
  void SetText(const std::string& text) const;
  std::string ToolTipText() const;
  void SetToolTipText(const std::string& text) const;

 private:
  ControlId id_;
};

class CommandButton {
 public:
  constexpr explicit CommandButton(ControlId id) : id_(id) {}
  std::string Caption() const;
  void SetCaption(const std::string& caption) const;

 private:
  ControlId id_;
};

class MenuItem {
 public:
  constexpr explicit MenuItem(MenuItemId id) : id_(id) {}
  bool Enabled() const;
  void SetEnabled(bool enabled) const;

 private:
  MenuItemId id_;
};

// ---- Dialogs, program control, time. ----

enum MsgBoxFlags : int {
  vbOKOnly = 0,
  vbOKCancel = 1,
  vbQuestion = 32,
  vbExclamation = 48,
};
enum MsgBoxResult : int { vbOK = 1, vbCancel = 2 };

// Modal, owned by the form. Returns the button pressed; Esc and the close box answer Cancel
// where there is a Cancel button.
int MsgBox(const std::string& prompt, int flags, const std::string& title);

// Brings to the front the top-level window whose title equals the given text; raises
// RuntimeError 5 when there is none.
void AppActivate(const std::string& title);

// The yield: runs the pending events, then returns.
void DoEvents();

// Seconds since midnight, single precision.
float Timer();

// Gives the processor away for a while; no event is handled meanwhile.
void Sleep(int milliseconds);

// Ends the program at once. Nothing after the call runs.
[[noreturn]] void End();

struct Version {
  int major = 0;
  int minor = 0;
  int revision = 0;
};
Version AppVersion();

// The name of the operating system the program runs on, as the version label shows it before
// the version numbers: "Win" on Windows.
std::string SystemName();

// Runs one statement of a handler that ignores errors: a runtime error abandons the statement
// and the handler goes on with the next one.
template <typename Statement>
void IgnoringRuntimeError(Statement&& statement) {
  try {
    statement();
  } catch (const RuntimeError&) {
  }
}

// ---- Text conversions. ----

// Lower-cases text in the system's encoding.
std::string LowerCase(const std::string& text);

inline std::string DecimalText(std::int64_t value) { return std::to_string(value); }

// Other programs' text is UTF-8 by convention only: these read it character by character and
// tell a byte that starts no valid sequence apart, so that such a byte can be kept as it is.

// One character read from the front of UTF-8 text, or one byte that starts no valid sequence
// (then there is no code point).
struct Utf8Character {
  std::optional<char32_t> codePoint;
  std::size_t length = 1;
};

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// How many bytes the UTF-8 sequence that this byte starts takes; 1 for a byte that starts none.
inline std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0u && lead <= 0xF7u) {
    return 4;
  }
  if (lead >= 0xE0u) {
    return lead <= 0xEFu ? 3 : 1;
  }
  return lead >= 0xC0u ? 2 : 1;
}

// Drops the last character of text that was cut short, so that a cut never splits one. Bytes
// that were never UTF-8 are left as they are.
inline void DropUtf8CharacterCutShort(std::string& text) {
  constexpr std::size_t kLongestSequence = 4;
  const std::size_t searched = std::min(text.size(), kLongestSequence);
  for (std::size_t back = 1; back <= searched; ++back) {
    const std::size_t at = text.size() - back;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!IsUtf8Continuation(byte)) {
      if (Utf8SequenceLength(byte) > back) {
        text.resize(at);
      }
      return;
    }
  }
}

// Reads the character at the front of non-empty text by the rules of well-formed UTF-8: no overlong
// forms, no surrogates, nothing above U+10FFFF.
inline Utf8Character ReadUtf8Character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80u) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80u;  // the range the second byte must fall in
  unsigned char high = 0xBFu;
  if (lead >= 0xC2u && lead <= 0xDFu) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0u && lead <= 0xEFu) {
    length = 3;
    value = lead & 0x0Fu;
    low = lead == 0xE0u ? 0xA0u : low;
    high = lead == 0xEDu ? 0x9Fu : high;
  } else if (lead >= 0xF0u && lead <= 0xF4u) {
    length = 4;
    value = lead & 0x07u;
    low = lead == 0xF0u ? 0x90u : low;
    high = lead == 0xF4u ? 0x8Fu : high;
  } else {
    return {};
  }
  if (text.size() < length) {
    return {};
  }
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const bool inRange = index == 1 ? byte >= low && byte <= high : IsUtf8Continuation(byte);
    if (!inRange) {
      return {};
    }
    value = (value << 6) | (byte & 0x3Fu);
  }
  return {value, length};
}

// Appends the code point as UTF-8.
inline void AppendUtf8(std::string& text, char32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Maps each character of the text's valid UTF-8 through mapCodePoint and keeps every byte that
// starts no valid sequence as it is: the shape of the runtimes' lower-casing.
template <typename MapCodePoint>
std::string MapUtf8Characters(std::string_view text, MapCodePoint mapCodePoint) {
  std::string mapped;
  mapped.reserve(text.size());
  while (!text.empty()) {
    const Utf8Character character = ReadUtf8Character(text);
    if (character.codePoint) {
      AppendUtf8(mapped, mapCodePoint(*character.codePoint));
    } else {
      mapped += text.front();
    }
    text.remove_prefix(character.length);
  }
  return mapped;
}

// Writes at least minimumDigits digits, filling with leading zeros; never cuts digits.
inline std::string ZeroPadded(std::int64_t value, int minimumDigits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < minimumDigits) {
    digits.insert(0, static_cast<std::size_t>(minimumDigits) - digits.size(), '0');
  }
  return value < 0 ? "-" + digits : digits;
}

// The leading number of a text, 0 where it has none.
inline double TextToNumber(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::logic_error&) {
    return 0;
  }
}

}  // namespace forms
