// The form's text fits its controls at the screen's density: the real form, built and loaded by
// the Win32 forms runtime in this process, is measured once it shows. Each control's text line
// (the height of its own font) must fit the height of its box, and each caption the width of its
// control. The test runs in prefixes of several densities whose message font is 9 pt, as on
// current Windows, so a form that fell back to the system's font would not fit.
//
// Usage: win32_form_fit_test DPI MESSAGE_FONT_POINTS [GoogleTest options]
// The form's header brings in the program's own names for system values; windows.h comes after
// it, as its macros would otherwise rewrite them.
#include "main_window/frmQRVL.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main_window/form_description.h"
#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"

namespace {

int expectedDpi = 0;
int messageFontPoints = 0;

// A caption the control shows at some time: the one it has now, or one the program puts in it
// later (the mode switch and its label).
struct Caption {
  int row;
  std::string text;  // empty: the control's text once the form shows
};

const std::vector<Caption>& CaptionsToMeasure() {
  using namespace form_rows;
  static const std::vector<Caption> captions = {
      {lblTXT_0, "hWnd"},   {lblTXT_0, "pID"},       {lblTXT_1, "Window:"},   {lblWINVER, ""},
      {lblVER, ""},         {btnCOM_0, "Exe &Mode"}, {btnCOM_0, "Win &Mode"}, {btnCOM_1, "Reb&oot"},
      {btnCOM_2, "&Close"}, {btnCOM_3, "&Refresh"},
  };
  return captions;
}

struct Measurement {
  std::string control;
  std::string text;
  SIZE extent{};   // the text in the control's font
  int lineHeight;  // the font's line
  RECT client{};
};

struct Seen {
  int dpi = 0;
  std::vector<Measurement> captions;
  std::vector<Measurement> lines;  // every control with text: its font's line against its box
  std::vector<Measurement> keys;   // the widest keys in the key box
  int keyBoxMargins = 0;           // the edit control's left and right margins together
  std::wstring copied;             // what a copy of the whole Window box gave
};
Seen seen;

// The text as drawn: an ampersand marks the access key and takes no room.
std::wstring DrawnText(const std::string& text) {
  std::wstring drawn;
  for (const wchar_t character : win32::Utf16FromUtf8(text)) {
    if (character != L'&') {
      drawn += character;
    }
  }
  return drawn;
}

Measurement Measure(int row, const std::string& text) {
  HWND control = win32_forms::ControlWindow(row);
  Measurement measured{
      std::string(win32_forms::ControlSpecOf(row).name) + "(" + std::to_string(row) + ")",
      text,
      {},
      0,
      {}};
  GetClientRect(control, &measured.client);
  HDC dc = GetDC(control);
  {
    const win32::SelectedObject font(
        dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    const std::wstring drawn = DrawnText(text);
    GetTextExtentPoint32W(dc, drawn.c_str(), static_cast<int>(drawn.size()), &measured.extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    measured.lineHeight = metrics.tmHeight;
  }
  ReleaseDC(control, dc);
  return measured;
}

bool HoldsText(forms::ControlKind kind) {
  return kind == forms::ControlKind::Label || kind == forms::ControlKind::TextBox ||
         kind == forms::ControlKind::CommandButton;
}

// An X window ID of nine digits (a server's 29 bits) and the widest key of all.
const std::vector<std::string>& WidestKeys() {
  static const std::vector<std::string> keys{"536870911", "-2147483648"};
  return keys;
}

void MeasureKeys() {
  HWND box = win32_forms::ControlWindow(form_rows::txtHWND);
  const LRESULT margins = SendMessageW(box, EM_GETMARGINS, 0, 0);
  seen.keyBoxMargins = LOWORD(margins) + HIWORD(margins);
  for (const std::string& key : WidestKeys()) {
    SetWindowTextW(box, win32::Utf16FromUtf8(key).c_str());
    seen.keys.push_back(Measure(form_rows::txtHWND, key));
  }
}

std::wstring ClipboardText() {
  std::wstring text;
  if (OpenClipboard(nullptr) == FALSE) {
    return L"(the clipboard cannot be opened)";
  }
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* locked = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = locked;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The Window box shows another program's title between isolate marks; Ctrl+C and the context
// menu's Copy both send the box WM_COPY.
void CopyTheWindowBox() {
  HWND box = win32_forms::ControlWindow(form_rows::txtWIN);
  SetWindowTextW(box, L"\u2068A title \u05e9\u05dc\u05d5\u05dd\u2069");
  SendMessageW(box, EM_SETSEL, 0, -1);
  SendMessageW(box, WM_COPY, 0, 0);
  seen.copied = ClipboardText();
}

void MeasureForm() {
  const win32_forms::Runtime& runtime = win32_forms::TheRuntime();
  seen.dpi = runtime.dpi;
  MeasureKeys();
  CopyTheWindowBox();
  for (const Caption& caption : CaptionsToMeasure()) {
    const std::string text = caption.text.empty()
                                 ? win32_forms::WindowText(win32_forms::ControlWindow(caption.row))
                                 : caption.text;
    seen.captions.push_back(Measure(caption.row, text));
  }
  for (int row = 0; row < form_rows::kControlCount; ++row) {
    if (HoldsText(win32_forms::ControlSpecOf(row).kind)) {
      seen.lines.push_back(Measure(row, "Ag"));
    }
  }
}

// Runs on the form's own message loop: once the form shows, it is measured and closed.
void CALLBACK MeasureWhenShown(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
  HWND form = win32_forms::TheRuntime().window;
  if (form == nullptr || IsWindowVisible(form) == FALSE) {
    return;
  }
  KillTimer(nullptr, timer);
  MeasureForm();
  forms::form::Unload();
}

int LineHeightOf(const LOGFONTW& description) {
  const win32::UniqueFont font(CreateFontIndirectW(&description));
  const win32::ScreenDc screen;
  const win32::SelectedObject selected(screen.get(), font.get());
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen.get(), &metrics);
  return metrics.tmHeight;
}

class FormFit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    constexpr UINT kPollMs = 50;
    SetTimer(nullptr, 0, kPollMs, MeasureWhenShown);
    frmQRVL form;
    forms::Run(FormDescription(), form);
  }
};

void Print(const char* what, const Measurement& measured) {
  std::printf("%-14s %-18s text %3ldx%-3ld line %3d  client %3ldx%ld\n", what,
              measured.control.c_str(), measured.extent.cx, measured.extent.cy, measured.lineHeight,
              measured.client.right, measured.client.bottom);
}

TEST_F(FormFit, ThePrefixHasTheDensityAndTheLargeMessageFontAsked) {
  EXPECT_EQ(seen.dpi, expectedDpi) << "the form is laid out for the prefix's density";
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_NE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0), FALSE);
  EXPECT_NEAR(std::abs(metrics.lfMessageFont.lfHeight), MulDiv(messageFontPoints, expectedDpi, 72),
              1)
      << "the system's message font is " << messageFontPoints << " pt";
  std::printf("message font %s, line %d\n",
              win32::Utf8FromUtf16(metrics.lfMessageFont.lfFaceName).c_str(),
              LineHeightOf(metrics.lfMessageFont));
}

TEST_F(FormFit, NoCaptionIsWiderThanItsControl) {
  ASSERT_EQ(seen.captions.size(), CaptionsToMeasure().size()) << "the form never showed";
  for (const Measurement& measured : seen.captions) {
    Print("caption", measured);
    EXPECT_FALSE(measured.text.empty()) << measured.control << " shows no text";
    EXPECT_LE(measured.extent.cx, measured.client.right)
        << "\"" << measured.text << "\" is wider than " << measured.control;
  }
}

TEST_F(FormFit, NoTextLineIsTallerThanItsBox) {
  ASSERT_FALSE(seen.lines.empty()) << "the form never showed";
  for (const Measurement& measured : seen.lines) {
    Print("line", measured);
    EXPECT_GT(measured.lineHeight, 0) << measured.control;
    EXPECT_LE(measured.lineHeight, measured.client.bottom)
        << "the text line of " << measured.control << " is taller than its box";
  }
}

TEST_F(FormFit, EveryKeyFitsTheKeyBoxItself) {
  ASSERT_EQ(seen.keys.size(), WidestKeys().size()) << "the form never showed";
  for (const Measurement& measured : seen.keys) {
    Print("key", measured);
    EXPECT_LE(measured.extent.cx + seen.keyBoxMargins, measured.client.right)
        << "\"" << measured.text << "\" is cut in the key box";
  }
}

TEST_F(FormFit, CopyFromTheWindowBoxLeavesOutTheIsolateMarks) {
  EXPECT_EQ(win32::Utf8FromUtf16(seen.copied), "A title \u05e9\u05dc\u05d5\u05dd");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DPI MESSAGE_FONT_POINTS [GoogleTest options]\n", argv[0]);
    return 2;
  }
  expectedDpi = std::atoi(argv[1]);
  messageFontPoints = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
