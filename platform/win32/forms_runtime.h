// What the parts of the Win32 forms runtime share: the one form's window, its controls by row
// and the state that the form's properties keep.
#pragma once

// clang-format off
#include "platform/forms.h"
#include <windows.h>
// clang-format on

#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_handles.h"

namespace win32_forms {

// Command identifiers: the default and cancel buttons answer to the dialog manager's IDOK and
// IDCANCEL (Enter and Esc); every other control and menu item has one derived from its row.
inline constexpr int kFirstControlId = 100;
inline constexpr int kFirstMenuItemId = 1000;

// The density the twips were laid out for: 15 twips a pixel.
inline constexpr int kDefaultDpi = 96;

struct Runtime {
  const forms::FormSpec* form = nullptr;
  forms::EventSink* sink = nullptr;
  HINSTANCE instance = nullptr;
  int dpi = kDefaultDpi;

  HWND window = nullptr;             // null once the form is unloaded
  std::vector<HWND> controls;        // by row of the description
  HWND designatedDefault = nullptr;  // the form's default button
  HWND currentDefault = nullptr;     // the focused button while it has the focus
  HWND focusOnDeactivation = nullptr;
  HWND toolTips = nullptr;

  win32::UniqueMenu popupMenu;
  win32::UniqueFont formFont;  // of every control whose description names no font
  std::vector<win32::UniqueFont> fonts;
  win32::UniqueIcon bigIcon;
  win32::UniqueIcon smallIcon;
  win32::UniqueIcon pictureIcon;

  std::string tag;
  std::map<int, std::string> toolTipTexts;  // by row
  std::map<int, int> newIndex;              // list box row -> index of the entry added last
};

Runtime& TheRuntime();

// Creates the form's window and its controls, hidden, from the description.
void BuildForm(Runtime& runtime);
// Shows the built form centred on the screen with the focus on the first control of the focus
// order.
void ShowForm(Runtime& runtime);

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Raises an event that comes from the user (a message of the window), where no handler of the
// program's own is below to catch a runtime error: one that reaches here is reported and ends
// the program.
void RaiseFromUser(forms::Event event, forms::EventSource source);

HWND FirstControlOfFocusOrder(const Runtime& runtime);
int CommandIdOfRow(const forms::ControlSpec& spec, int row);
HWND ControlWindow(int row);
const forms::ControlSpec& ControlSpecOf(int row);
int PixelsFromTwips(int twips);

// Puts the accessible objects of the form's description in front of the system's own, for the
// controls that the description says more about than the system knows.
void MakeControlsAccessible(Runtime& runtime);
// Tells screen readers that a live label has a new caption.
void AnnounceCaption(int row);

// A window's text as UTF-8.
std::string WindowText(HWND window);

}  // namespace win32_forms
