/*
 * Walks another program's text one UTF-8 character at a time with forms::ReadUtf8Character. Each
 * decoded code point goes to AppendVisibly, which either substitutes a visible symbol or keeps the
 * character's own bytes. Undecodable bytes are copied unchanged, and the whole is enclosed between
 * the isolate markers.
 */
#include "task_actions/display_text.h"

#include <cstddef>
#include <optional>

#include "platform/forms.h"

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
constexpr std::string_view kNewlineSymbol = "\u2424";
constexpr std::string_view kReplacementCharacter = "\uFFFD";
constexpr char32_t kControlPicturesStart = 0x2400;
constexpr char32_t kDeleteSymbol = 0x2421;

// AppendVisibly tests this before the C1 range 0x80–0x9F, so NEL (0x85) shows as the newline
// symbol, not U+FFFD.
bool IsLineBreakBeyondC0(char32_t codePoint) {
  return codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

bool IsBidirectionalFormatting(char32_t codePoint) {
  return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendVisibly(std::string& shown, char32_t codePoint, std::string_view encoded) {
  if (codePoint < 0x20) {
    // Each C0 code is offset into the control-pictures block: tab, 0x09, becomes 0x2400 + 0x09 =
    // U+2409.
    forms::AppendUtf8(shown, kControlPicturesStart + codePoint);
  } else if (codePoint == 0x7F) {
    forms::AppendUtf8(shown, kDeleteSymbol);
  } else if (IsLineBreakBeyondC0(codePoint)) {
    shown += kNewlineSymbol;
  } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || IsBidirectionalFormatting(codePoint)) {
    shown += kReplacementCharacter;
  } else {
    shown += encoded;
  }
}

}  // namespace

std::string qRVL::IsolatedForDisplay(std::string_view text) {
  std::string shown(kFirstStrongIsolate);
  while (!text.empty()) {
    const forms::Utf8Character character = forms::ReadUtf8Character(text);
    const std::string_view encoded = text.substr(0, character.length);
    // Without a code point the leading bytes are not UTF-8. The character's length bytes are still
    // copied and then skipped.
    if (character.codePoint) {
      AppendVisibly(shown, *character.codePoint, encoded);
    } else {
      shown += encoded;
    }
    text.remove_prefix(character.length);
  }
  shown += kPopDirectionalIsolate;
  return shown;
}
