// The properties of the form and its controls, read from and written to the native controls.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"

namespace {

using win32_forms::ControlSpecOf;
using win32_forms::ControlWindow;
using win32_forms::TheRuntime;

LRESULT Send(int row, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessageW(ControlWindow(row), message, wParam, lParam);
}

LPARAM TextArgument(const std::wstring& text) { return reinterpret_cast<LPARAM>(text.c_str()); }

void CheckListIndex(int row, int index) {
  if (index < 0 || index >= static_cast<int>(Send(row, LB_GETCOUNT))) {
    throw forms::RuntimeError(forms::kInvalidPropertyArrayIndex, "Invalid property array index");
  }
}

RECT RectInParent(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A transparent label draws its text over what lies beneath it without erasing; the form paints
// that area afresh first, so no trace of the old text stays.
void RepaintBehind(HWND control) {
  const RECT rect = RectInParent(control);
  RedrawWindow(GetParent(control), &rect, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The status label's width follows its text; its left edge, top and height stay.
void FitWidthToText(HWND label, const std::string& text) {
  HDC dc = GetDC(label);
  RECT extent{0, 0, 0, 0};
  {
    const win32::SelectedObject font(
        dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::wstring wide = win32::Utf16FromUtf8(text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE);
  }
  ReleaseDC(label, dc);
  const RECT rect = RectInParent(label);
  SetWindowPos(label, nullptr, 0, 0, extent.right - extent.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT MenuItemCommand(int row) { return static_cast<UINT>(win32_forms::kFirstMenuItemId + row); }

}  // namespace

namespace forms {

// ---- The form. ----

std::uint32_t form::hWnd() {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(TheRuntime().window));
}

std::string form::Tag() { return TheRuntime().tag; }

void form::SetTag(const std::string& tag) { TheRuntime().tag = tag; }

namespace {

// Shows the form's menu with its top left corner at the point of the screen; a menu opened from
// the keyboard starts on its first item that can be chosen, as the menu's own Down key does.
void ShowPopupMenu(POINT place, bool fromKeyboard) {
  win32_forms::Runtime& runtime = TheRuntime();
  // The menu closes properly when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(runtime.window);
  if (fromKeyboard) {
    PostMessageW(runtime.window, WM_KEYDOWN, VK_DOWN, 0);
  }
  const BOOL chosen = TrackPopupMenu(runtime.popupMenu.get(), TPM_RETURNCMD, place.x, place.y, 0,
                                     runtime.window, nullptr);
  PostMessageW(runtime.window, WM_NULL, 0, 0);
  if (chosen >= win32_forms::kFirstMenuItemId) {
    runtime.sink->Raise(Event::Click,
                        {EventSource::Kind::MenuItem, chosen - win32_forms::kFirstMenuItemId});
  }
}

// Just below the selected entry, or at the top of the list when none is selected or the entry
// is scrolled away.
POINT PlaceBelowSelectedEntry(HWND list) {
  RECT visible{};
  GetClientRect(list, &visible);
  POINT place{visible.left, visible.top};
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  RECT entry{};
  RECT shown{};
  if (selected != LB_ERR &&
      SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(selected),
                   reinterpret_cast<LPARAM>(&entry)) != LB_ERR &&
      IntersectRect(&shown, &entry, &visible) != FALSE) {
    place = {entry.left, std::min(entry.bottom, visible.bottom)};
  }
  ClientToScreen(list, &place);
  return place;
}

}  // namespace

void form::PopupMenu() {
  POINT pointer{};
  GetCursorPos(&pointer);
  ShowPopupMenu(pointer, false);
}

void form::PopupMenuAtSelectedEntry(ControlId list) {
  ShowPopupMenu(PlaceBelowSelectedEntry(ControlWindow(list.row)), true);
}

void form::Unload() {
  if (HWND window = TheRuntime().window; window != nullptr) {
    DestroyWindow(window);
  }
}

// ---- List box. ----

void ListBox::Clear() const {
  Send(id_.row, LB_RESETCONTENT);
  TheRuntime().newIndex[id_.row] = -1;
}

void ListBox::AddItem(const std::string& text) const {
  const std::wstring wide = win32::Utf16FromUtf8(text);
  const auto index = static_cast<int>(Send(id_.row, LB_ADDSTRING, 0, TextArgument(wide)));
  TheRuntime().newIndex[id_.row] = index;
}

int ListBox::NewIndex() const {
  const auto& newIndex = TheRuntime().newIndex;
  const auto found = newIndex.find(id_.row);
  return found == newIndex.end() ? -1 : found->second;
}

std::int32_t ListBox::ItemData(int index) const {
  CheckListIndex(id_.row, index);
  return static_cast<std::int32_t>(Send(id_.row, LB_GETITEMDATA, static_cast<WPARAM>(index)));
}

void ListBox::SetItemData(int index, std::int32_t value) const {
  CheckListIndex(id_.row, index);
  Send(id_.row, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(value));
}

int ListBox::ListIndex() const { return static_cast<int>(Send(id_.row, LB_GETCURSEL)); }

// The list box itself does not notify a selection made by the program; the runtime raises the
// list's Click as the user's selection would.
void ListBox::SetListIndex(int index) const {
  if (index < -1 || index >= ListCount()) {
    throw RuntimeError(380, "Invalid property value");
  }
  Send(id_.row, LB_SETCURSEL, static_cast<WPARAM>(index));
  TheRuntime().sink->Raise(Event::Click, {EventSource::Kind::Control, id_.row});
}

int ListBox::ListCount() const { return static_cast<int>(Send(id_.row, LB_GETCOUNT)); }

std::string ListBox::Text() const {
  const int index = ListIndex();
  if (index < 0) {
    return {};
  }
  const auto length = static_cast<int>(Send(id_.row, LB_GETTEXTLEN, static_cast<WPARAM>(index)));
  if (length <= 0) {
    return {};
  }
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = static_cast<int>(
      Send(id_.row, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data())));
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return win32::Utf8FromUtf16(text);
}

// ---- Label. ----

std::string Label::Caption() const { return win32_forms::WindowText(ControlWindow(id_.row)); }

void Label::SetCaption(const std::string& caption) const {
  HWND label = ControlWindow(id_.row);
  const ControlSpec& spec = ControlSpecOf(id_.row);
  SetWindowTextW(label, win32::Utf16FromUtf8(caption).c_str());
  if (spec.autoSize) {
    FitWidthToText(label, caption);
  }
  if (spec.transparentBack) {
    RepaintBehind(label);
  }
  win32_forms::AnnounceCaption(id_.row);
}

bool Label::Visible() const {
  return (GetWindowLongW(ControlWindow(id_.row), GWL_STYLE) & WS_VISIBLE) != 0;
}

void Label::SetVisible(bool visible) const {
  ShowWindow(ControlWindow(id_.row), visible ? SW_SHOWNA : SW_HIDE);
}

// ---- Text box. ----

std::string TextBox::Text() const { return win32_forms::WindowText(ControlWindow(id_.row)); }

void TextBox::SetText(const std::string& text) const {
  SetWindowTextW(ControlWindow(id_.row), win32::Utf16FromUtf8(text).c_str());
}

std::string TextBox::ToolTipText() const {
  const auto& texts = TheRuntime().toolTipTexts;
  const auto found = texts.find(id_.row);
  return found == texts.end() ? std::string() : found->second;
}

void TextBox::SetToolTipText(const std::string& text) const {
  win32_forms::Runtime& runtime = TheRuntime();
  std::string& stored = runtime.toolTipTexts[id_.row];
  stored = text;
  if (runtime.toolTips == nullptr) {
    return;  // the tooltips come with the shown form, with the texts set until then
  }
  // The tooltip keeps its own copy of the text.
  std::wstring wide = win32::Utf16FromUtf8(stored);
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = runtime.window;
  tool.uId = reinterpret_cast<UINT_PTR>(ControlWindow(id_.row));
  tool.lpszText = wide.data();
  SendMessageW(runtime.toolTips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// ---- Command button. ----

std::string CommandButton::Caption() const {
  return win32_forms::WindowText(ControlWindow(id_.row));
}

void CommandButton::SetCaption(const std::string& caption) const {
  SetWindowTextW(ControlWindow(id_.row), win32::Utf16FromUtf8(caption).c_str());
}

// ---- Menu item. ----

bool MenuItem::Enabled() const {
  const UINT state =
      GetMenuState(TheRuntime().popupMenu.get(), MenuItemCommand(id_.row), MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

void MenuItem::SetEnabled(bool enabled) const {
  EnableMenuItem(TheRuntime().popupMenu.get(), MenuItemCommand(id_.row),
                 static_cast<UINT>(MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)));
}

}  // namespace forms
