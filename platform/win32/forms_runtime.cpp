// The forms runtime's core on Win32: it builds the form, runs the message loop through the
// dialog manager (so Tab, Enter, Esc and the access keys work as in a dialog), and turns the
// controls' notifications into the form's events.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"

namespace win32_forms {
namespace {

using forms::ControlKind;
using forms::Event;
using forms::EventSource;

constexpr UINT kUntrappedErrorExitCode = 1;

int RowOfControl(HWND control) {
  const Runtime& runtime = TheRuntime();
  for (std::size_t row = 0; row < runtime.controls.size(); ++row) {
    if (runtime.controls[row] == control) {
      return static_cast<int>(row);
    }
  }
  return -1;
}

[[noreturn]] void ReportUntrappedError(const std::string& text) {
  const Runtime& runtime = TheRuntime();
  const std::wstring title =
      runtime.form != nullptr ? win32::Utf16FromUtf8(runtime.form->caption) : std::wstring();
  MessageBoxW(runtime.window, win32::Utf16FromUtf8(text).c_str(), title.c_str(),
              MB_OK | MB_ICONSTOP);
  ExitProcess(kUntrappedErrorExitCode);
}

// A push button holds the default-button look, and Enter, while it has the focus; the form's
// own default button gets both back when the focus leaves it.
void MoveDefaultTo(HWND button) {
  Runtime& runtime = TheRuntime();
  if (button == runtime.currentDefault || button == nullptr) {
    return;
  }
  if (runtime.currentDefault != nullptr) {
    SendMessageW(runtime.currentDefault, BM_SETSTYLE, BS_PUSHBUTTON | BS_NOTIFY, TRUE);
  }
  SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_NOTIFY, TRUE);
  runtime.currentDefault = button;
}

void OnButtonNotification(HWND button, int row, UINT code) {
  switch (code) {
    case BN_CLICKED:
      RaiseFromUser(Event::Click, {EventSource::Kind::Control, row});
      break;
    case BN_SETFOCUS:
      MoveDefaultTo(button);
      break;
    case BN_KILLFOCUS:
      MoveDefaultTo(TheRuntime().designatedDefault);
      break;
    default:
      break;
  }
}

void OnControlNotification(HWND control, UINT code) {
  const int row = RowOfControl(control);
  if (row < 0) {
    return;
  }
  const EventSource source{EventSource::Kind::Control, row};
  switch (ControlSpecOf(row).kind) {
    case ControlKind::ListBox:
      if (code == LBN_SELCHANGE) {
        RaiseFromUser(Event::Click, source);
      } else if (code == LBN_DBLCLK) {
        RaiseFromUser(Event::DblClick, source);
      }
      break;
    case ControlKind::CommandButton:
      OnButtonNotification(control, row, code);
      break;
    case ControlKind::Picture:
      if (code == STN_CLICKED) {
        RaiseFromUser(Event::Click, source);
      }
      break;
    default:
      break;
  }
}

// Enter and Esc reach the form from the dialog manager as IDOK and IDCANCEL, with the button
// they stand for or none.
void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control == nullptr) {
    control = GetDlgItem(window, LOWORD(wParam));
  }
  if (control != nullptr) {
    OnControlNotification(control, HIWORD(wParam));
  }
}

// Transparent labels and the picture let the form's face show through; the others paint on the
// button face colour.
LRESULT OnStaticColour(HDC dc, HWND control) {
  const int row = RowOfControl(control);
  if (row >= 0) {
    const forms::ControlSpec& spec = ControlSpecOf(row);
    if (spec.transparentBack || spec.kind == ControlKind::Picture) {
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
  }
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// The form remembers which control had the focus when another window became active, and gives
// it back on return; the first time, the focus goes to the first control of the focus order.
// True when the form placed the focus itself.
bool OnActivate(HWND window, WPARAM wParam) {
  Runtime& runtime = TheRuntime();
  const bool minimized = HIWORD(wParam) != 0;
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window, focus) != FALSE) {
      runtime.focusOnDeactivation = focus;
    }
    return false;
  }
  if (minimized) {
    return false;
  }
  HWND focus = runtime.focusOnDeactivation;
  if (focus == nullptr || IsWindow(focus) == FALSE) {
    focus = FirstControlOfFocusOrder(runtime);
  }
  if (focus == nullptr) {
    return false;
  }
  SetFocus(focus);
  return true;
}

int ModifierMask() {
  const auto held = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
  return (held(VK_SHIFT) ? forms::vbShiftMask : 0) | (held(VK_CONTROL) ? forms::vbCtrlMask : 0) |
         (held(VK_MENU) ? forms::vbAltMask : 0);
}

// A key went down on a list box: Delete is the form's to handle, every other key the list's.
LRESULT OnListKey(WPARAM wParam, HWND list) {
  constexpr LRESULT kListHandlesIt = -1;
  constexpr LRESULT kHandled = -2;
  const int row = RowOfControl(list);
  if (row < 0 || LOWORD(wParam) != VK_DELETE) {
    return kListHandlesIt;
  }
  RaiseFromUser(Event::KeyDown, {.kind = EventSource::Kind::Control,
                                 .row = row,
                                 .keyCode = forms::vbKeyDelete,
                                 .shift = ModifierMask()});
  return kHandled;
}

// Shift+F10 and the Menu key ask for a context menu at the position (-1, -1); the right mouse
// button asks at the pointer, and asks for nothing here. True when the form took the request.
bool OnContextMenu(HWND control, LPARAM lParam) {
  constexpr LPARAM kFromTheKeyboard = static_cast<LPARAM>(static_cast<DWORD>(-1));
  const int row = RowOfControl(control);
  if (row < 0 || ControlSpecOf(row).kind != ControlKind::ListBox ||
      static_cast<DWORD>(lParam) != static_cast<DWORD>(kFromTheKeyboard)) {
    return false;
  }
  RaiseFromUser(Event::ContextMenu, {EventSource::Kind::Control, row});
  return true;
}

LRESULT DefaultButtonId() {
  const Runtime& runtime = TheRuntime();
  if (runtime.currentDefault == nullptr) {
    return 0;
  }
  return MAKELRESULT(GetDlgCtrlID(runtime.currentDefault), DC_HASDEFID);
}

void DispatchFormMessage(MSG& message) {
  HWND window = TheRuntime().window;
  if (window != nullptr && IsDialogMessageW(window, &message) != FALSE) {
    return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

}  // namespace

Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

HWND ControlWindow(int row) {
  const Runtime& runtime = TheRuntime();
  return runtime.controls.at(static_cast<std::size_t>(row));
}

const forms::ControlSpec& ControlSpecOf(int row) {
  return TheRuntime().form->controls[static_cast<std::size_t>(row)];
}

std::string WindowText(HWND window) { return win32::Utf8FromUtf16(win32::WindowTextW(window)); }

void RaiseFromUser(Event event, EventSource source) {
  try {
    TheRuntime().sink->Raise(event, source);
  } catch (const forms::RuntimeError& error) {
    ReportUntrappedError("Run-time error '" + std::to_string(error.Number()) + "':\r\n\r\n" +
                         error.what());
  } catch (const std::exception& error) {
    ReportUntrappedError(std::string("Run-time error:\r\n\r\n") + error.what());
  }
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(window, wParam, lParam);
      return 0;
    case DM_GETDEFID:
      return DefaultButtonId();
    case WM_VKEYTOITEM:
      return OnListKey(wParam, reinterpret_cast<HWND>(lParam));
    case WM_CONTEXTMENU:
      if (OnContextMenu(reinterpret_cast<HWND>(wParam), lParam)) {
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return OnStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ACTIVATE:
      if (OnActivate(window, wParam)) {
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      TheRuntime().window = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace win32_forms

namespace forms {

int Run(const FormSpec& form, EventSink& sink) {
  using namespace win32_forms;
  Runtime& runtime = TheRuntime();
  runtime.form = &form;
  runtime.sink = &sink;
  runtime.instance = GetModuleHandleW(nullptr);

  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                               ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);

  BuildForm(runtime);
  if (runtime.window == nullptr) {
    return EXIT_FAILURE;
  }
  RaiseFromUser(Event::Load, {EventSource::Kind::Form, -1});
  if (runtime.window == nullptr) {
    return EXIT_SUCCESS;  // unloaded by its own load handler
  }
  ShowForm(runtime);

  MSG message{};
  BOOL received = 0;
  while ((received = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    DispatchFormMessage(message);
  }
  return received == 0 ? static_cast<int>(message.wParam) : EXIT_FAILURE;
}

// A long walk yields after every entry; pumping the queue each time costs more than the walk
// itself under a busy desktop. The queue is pumped at most once a frame: whatever arrived in
// between is delivered at the next pump, in order, as before.
void DoEvents() {
  constexpr DWORD kFrameMilliseconds = 16;
  static bool pumpedBefore = false;
  static DWORD lastPump = 0;
  // The tick count wraps after 49 days; the unsigned difference is still the time since.
  if (pumpedBefore && GetTickCount() - lastPump < kFrameMilliseconds) {
    return;
  }
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    // The quit message ends the program here and now: the form it belonged to is gone (or the
    // program was asked to end), and no code of the interrupted handler may run after it.
    if (message.message == WM_QUIT) {
      ExitProcess(static_cast<UINT>(message.wParam));
    }
    win32_forms::DispatchFormMessage(message);
  }
  lastPump = GetTickCount();
  pumpedBefore = true;
}

void End() { ExitProcess(EXIT_SUCCESS); }

}  // namespace forms
