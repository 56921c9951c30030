#include "task_actions/display_text.h"

#include <cstddef>
#include <optional>

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
constexpr std::string_view kNewlineSymbol = "\u2424";
constexpr std::string_view kReplacementCharacter = "\uFFFD";
constexpr char32_t kControlPicturesStart = 0x2400;
constexpr char32_t kDeleteSymbol = 0x2421;

// One character read from the front of UTF-8 text, or one byte that starts no valid sequence
// (then there is no code point).
struct Utf8Character {
  std::optional<char32_t> codePoint;
  std::size_t length = 1;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Reads the character at the front of the text by the rules of well-formed UTF-8: no overlong
// forms, no surrogates, nothing above U+10FFFF.
Utf8Character ReadCharacter(std::string_view text) {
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
    const bool inRange = index == 1 ? byte >= low && byte <= high : IsContinuation(byte);
    if (!inRange) {
      return {};
    }
    value = (value << 6) | (byte & 0x3Fu);
  }
  return {value, length};
}

void AppendUtf8(std::string& text, char32_t codePoint) {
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
    AppendUtf8(shown, kControlPicturesStart + codePoint);
  } else if (codePoint == 0x7F) {
    AppendUtf8(shown, kDeleteSymbol);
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
    const Utf8Character character = ReadCharacter(text);
    const std::string_view encoded = text.substr(0, character.length);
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
