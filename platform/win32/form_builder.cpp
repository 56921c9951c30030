// Builds the form's window and its native controls from the form's description, the way a
// form file is loaded: one window class, one fixed-size window, one child window per control.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"

namespace win32_forms {
namespace {

using forms::ControlKind;
using forms::ControlSpec;
using forms::TextAlign;

constexpr wchar_t kFormClassName[] = L"QuorvelForm";
constexpr int kPointsPerInch = 72;

std::wstring Text(std::string_view text) { return win32::Utf16FromUtf8(text); }

int ScreenDpi() {
  const win32::ScreenDc screen;
  const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
  return dpi > 0 ? dpi : kDefaultDpi;
}

HICON LoadIconResource(HINSTANCE instance, std::string_view name, int size) {
  const std::wstring resource = Text(name);
  return static_cast<HICON>(
      LoadImageW(instance, resource.c_str(), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void RegisterFormClass(Runtime& runtime) {
  const forms::FormSpec& form = *runtime.form;
  runtime.bigIcon.Reset(LoadIconResource(runtime.instance, form.icon, GetSystemMetrics(SM_CXICON)));
  runtime.smallIcon.Reset(
      LoadIconResource(runtime.instance, form.icon, GetSystemMetrics(SM_CXSMICON)));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = FormWindowProc;
  windowClass.hInstance = runtime.instance;
  windowClass.hIcon = runtime.bigIcon.get();
  windowClass.hIconSm = runtime.smallIcon.get();
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kFormClassName;
  RegisterClassExW(&windowClass);
}

DWORD FormStyle(const forms::FormSpec& form) {
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (form.minButton) {
    style |= WS_MINIMIZEBOX;
  }
  if (form.maxButton) {
    style |= WS_MAXIMIZEBOX;
  }
  if (!form.fixedSingleBorder) {
    style |= WS_THICKFRAME;
  }
  return style;
}

void CreateFormWindow(Runtime& runtime) {
  const forms::FormSpec& form = *runtime.form;
  const DWORD style = FormStyle(form);
  RECT frame{0, 0, PixelsFromTwips(form.clientWidth), PixelsFromTwips(form.clientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const std::wstring caption = Text(form.caption);
  runtime.window =
      CreateWindowExW(0, kFormClassName, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                      frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                      runtime.instance, nullptr);
}

// Point sizes such as 8.25 and 6.75 stand for whole pixel heights at 96 dots per inch; rounding
// the height keeps them so at every density.
HFONT CreateControlFont(const forms::FontSpec& font, int dpi) {
  const int height = -static_cast<int>(std::lround(font.points * dpi / kPointsPerInch));
  const std::wstring face = Text(font.face);
  return CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// The font of every control whose description names none: MS Sans Serif 8 pt, the classic
// forms' default for which the twips were laid out (Windows maps the face to Microsoft Sans
// Serif). The system's message font would not do: Segoe UI 9 pt, from Vista on, has a line
// taller than the detail boxes.
constexpr forms::FontSpec kFormFont{"MS Sans Serif", 8, false};

HFONT FontFor(Runtime& runtime, const ControlSpec& spec) {
  if (spec.font.face.empty()) {
    if (!runtime.formFont) {
      runtime.formFont.Reset(CreateControlFont(kFormFont, runtime.dpi));
    }
    return runtime.formFont.get();
  }
  runtime.fonts.emplace_back(CreateControlFont(spec.font, runtime.dpi));
  return runtime.fonts.back().get();
}

DWORD StaticAlignment(TextAlign align) {
  switch (align) {
    case TextAlign::Center:
      return SS_CENTER;
    case TextAlign::Right:
      return SS_RIGHT;
    case TextAlign::Left:
      break;
  }
  return SS_LEFT;
}

DWORD EditAlignment(TextAlign align) {
  switch (align) {
    case TextAlign::Center:
      return ES_CENTER;
    case TextAlign::Right:
      return ES_RIGHT;
    case TextAlign::Left:
      break;
  }
  return ES_LEFT;
}

struct NativeControl {
  const wchar_t* className;
  DWORD style;
  DWORD extendedStyle;
};

NativeControl NativeControlFor(const ControlSpec& spec) {
  switch (spec.kind) {
    case ControlKind::ListBox:
      // The form hears of the keys that reach the list (Delete) as WM_VKEYTOITEM.
      return {L"LISTBOX",
              LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT | WS_VSCROLL | WS_BORDER |
                  WS_TABSTOP,
              0};
    case ControlKind::Picture:
      return {L"STATIC", SS_ICON | SS_NOTIFY | SS_REALSIZEIMAGE, 0};
    case ControlKind::Label:
      return {L"STATIC", StaticAlignment(spec.align), 0};
    case ControlKind::TextBox: {
      DWORD style = ES_AUTOHSCROLL | EditAlignment(spec.align) | WS_TABSTOP;
      style |= spec.locked ? ES_READONLY : 0;
      style |= spec.border ? WS_BORDER : 0;
      return {L"EDIT", style, 0};
    }
    case ControlKind::Frame:
      return {L"STATIC", SS_ETCHEDFRAME, 0};
    case ControlKind::CommandButton:
      return {L"BUTTON",
              static_cast<DWORD>((spec.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY |
                                 WS_TABSTOP),
              0};
  }
  return {L"STATIC", 0, 0};
}

void SetControlFont(HWND control, HFONT font) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// The picture shows its icon at the icon's own size: size 0 asks for the resource as it is.
void ShowPicture(Runtime& runtime, HWND control, const ControlSpec& spec) {
  runtime.pictureIcon.Reset(LoadIconResource(runtime.instance, spec.image, 0));
  SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(runtime.pictureIcon.get()), 0);
}

// The edit control's own window procedure, which the detail boxes pass every other message to.
WNDPROC editProcedure = nullptr;

bool IsIsolateMark(wchar_t character) {
  constexpr wchar_t kFirstStrongIsolate = 0x2068;
  constexpr wchar_t kPopDirectionalIsolate = 0x2069;
  return character == kFirstStrongIsolate || character == kPopDirectionalIsolate;
}

void PutOnClipboard(HWND owner, const std::wstring& text) {
  if (OpenClipboard(owner) == FALSE) {
    return;
  }
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* locked = memory != nullptr ? GlobalLock(memory) : nullptr;
  if (locked != nullptr) {
    std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(locked));
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) != nullptr) {
      memory = nullptr;  // the clipboard owns it now
    }
  }
  if (memory != nullptr) {
    GlobalFree(memory);
  }
  CloseClipboard();
}

// The selection as a copy gives it: without the isolate marks around another program's text,
// so that a copied title is the title.
void CopySelectionOf(HWND box) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const std::wstring text = win32::WindowTextW(box);
  end = std::min<DWORD>(end, static_cast<DWORD>(text.size()));
  if (start >= end) {
    return;
  }
  std::wstring copied;
  for (DWORD at = start; at < end; ++at) {
    if (!IsIsolateMark(text[at])) {
      copied += text[at];
    }
  }
  PutOnClipboard(box, copied);
}

// Ctrl+C and the context menu's Copy both send WM_COPY to the box.
LRESULT CALLBACK DetailBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPY) {
    CopySelectionOf(box);
    return 0;
  }
  return CallWindowProcW(editProcedure, box, message, wParam, lParam);
}

void CopyWithoutIsolateMarks(HWND box) {
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DetailBoxProcedure)));
  if (editProcedure == nullptr) {
    editProcedure = previous;
  }
}

HWND CreateControl(Runtime& runtime, const ControlSpec& spec, int row) {
  const NativeControl native = NativeControlFor(spec);
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | native.style;
  if (spec.visible) {
    style |= WS_VISIBLE;
  }
  const std::wstring caption = Text(spec.caption);
  const int id = CommandIdOfRow(spec, row);
  HWND control = CreateWindowExW(
      native.extendedStyle, native.className, caption.c_str(), style, PixelsFromTwips(spec.left),
      PixelsFromTwips(spec.top), PixelsFromTwips(spec.width), PixelsFromTwips(spec.height),
      runtime.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), runtime.instance, nullptr);
  if (spec.kind == ControlKind::TextBox) {
    CopyWithoutIsolateMarks(control);
  }
  if (spec.kind == ControlKind::Picture) {
    ShowPicture(runtime, control, spec);
  } else {
    SetControlFont(control, FontFor(runtime, spec));
  }
  return control;
}

// Child windows follow their order of creation both for the keyboard focus and for the
// stacking: the controls of the focus order come first in that order, the others after them,
// so the decoration frame lies beneath the buttons it shares its place with. A label that names
// a control comes just before it: screen readers take the label that precedes a control for
// its name. Labels take no focus, so the focus order stays.
std::vector<int> CreationOrder(std::span<const ControlSpec> specs) {
  std::vector<int> rows(specs.size());
  std::iota(rows.begin(), rows.end(), 0);
  const auto place = [&specs](int row) {
    const ControlSpec& spec = specs[static_cast<std::size_t>(row)];
    const bool namesAControl = spec.labelFor >= 0;
    const ControlSpec& placed =
        namesAControl ? specs[static_cast<std::size_t>(spec.labelFor)] : spec;
    const int placedRow = namesAControl ? spec.labelFor : row;
    const int rank =
        placed.tabOrder >= 0 ? placed.tabOrder : static_cast<int>(specs.size()) + placedRow;
    return std::pair{rank, namesAControl ? 0 : 1};
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&place](int left, int right) { return place(left) < place(right); });
  return rows;
}

void CreateControls(Runtime& runtime) {
  const std::span<const ControlSpec> specs = runtime.form->controls;
  runtime.controls.assign(specs.size(), nullptr);
  for (const int row : CreationOrder(specs)) {
    const ControlSpec& spec = specs[static_cast<std::size_t>(row)];
    HWND control = CreateControl(runtime, spec, row);
    runtime.controls[static_cast<std::size_t>(row)] = control;
    if (spec.isDefault) {
      runtime.designatedDefault = control;
      runtime.currentDefault = control;
    }
  }
}

// Created once the load handler has run: the tooltip window is a topmost popup owned by the
// form, and Wine does not move a form that owns one into the topmost layer. The texts set
// during the load are kept until then.
void CreateToolTips(Runtime& runtime) {
  runtime.toolTips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, runtime.window,
                                     nullptr, runtime.instance, nullptr);
  // Long entries of the task list are shown whole in the tooltip of the detail box.
  SendMessageW(runtime.toolTips, TTM_SETMAXTIPWIDTH, 0, PixelsFromTwips(runtime.form->clientWidth));
  for (std::size_t row = 0; row < runtime.controls.size(); ++row) {
    const ControlSpec& spec = runtime.form->controls[row];
    if (spec.kind != ControlKind::TextBox && spec.toolTip.empty()) {
      continue;
    }
    std::string& text = runtime.toolTipTexts[static_cast<int>(row)];
    if (text.empty()) {
      text = std::string(spec.toolTip);
    }
    // The tooltip keeps its own copy of the text.
    std::wstring wide = Text(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = runtime.window;
    tool.uId = reinterpret_cast<UINT_PTR>(runtime.controls[row]);
    tool.lpszText = wide.data();
    SendMessageW(runtime.toolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CreatePopupMenuOfForm(Runtime& runtime) {
  runtime.popupMenu.Reset(CreatePopupMenu());
  const auto& items = runtime.form->menu.items;
  for (std::size_t row = 0; row < items.size(); ++row) {
    const forms::MenuItemSpec& item = items[row];
    if (item.caption == "-") {
      AppendMenuW(runtime.popupMenu.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring caption = Text(item.caption);
    const UINT state = item.enabled ? MF_ENABLED : MF_GRAYED;
    AppendMenuW(runtime.popupMenu.get(), MF_STRING | state,
                static_cast<UINT_PTR>(kFirstMenuItemId + static_cast<int>(row)), caption.c_str());
  }
}

void CentreOnScreen(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // Only the place changes: the form's load handler has already chosen its layer.
  SetWindowPos(window, nullptr, std::max(left, 0), std::max(top, 0), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND FirstControlOfFocusOrder(const Runtime& runtime) {
  HWND first = nullptr;
  int lowest = 0;
  for (std::size_t row = 0; row < runtime.controls.size(); ++row) {
    const int order = runtime.form->controls[row].tabOrder;
    if (order >= 0 && (first == nullptr || order < lowest)) {
      first = runtime.controls[row];
      lowest = order;
    }
  }
  return first;
}

int PixelsFromTwips(int twips) {
  return MulDiv(twips, TheRuntime().dpi, forms::kTwipsPerPixelAt96Dpi * kDefaultDpi);
}

int CommandIdOfRow(const ControlSpec& spec, int row) {
  if (spec.isDefault) {
    return IDOK;
  }
  if (spec.isCancel) {
    return IDCANCEL;
  }
  return kFirstControlId + row;
}

void BuildForm(Runtime& runtime) {
  runtime.dpi = ScreenDpi();
  RegisterFormClass(runtime);
  CreateFormWindow(runtime);
  CreateControls(runtime);
  MakeControlsAccessible(runtime);
  CreatePopupMenuOfForm(runtime);
}

void ShowForm(Runtime& runtime) {
  CreateToolTips(runtime);
  if (runtime.form->startCentered) {
    CentreOnScreen(runtime.window);
  }
  ShowWindow(runtime.window, SW_SHOW);
  // The focus is always shown, not only once the keyboard has been used: the dotted frame is
  // what tells the focused button from the default one, and the list's focused entry.
  SendMessageW(runtime.window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  if (HWND first = FirstControlOfFocusOrder(runtime); first != nullptr) {
    SetFocus(first);
  }
  UpdateWindow(runtime.window);
}

}  // namespace win32_forms
