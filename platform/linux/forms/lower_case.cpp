// Lower-casing of the folder in a process's entry. A Linux file name is a string of bytes that
// is UTF-8 by convention only: valid UTF-8 is lower-cased by Unicode's simple mapping, the same
// in every locale (a Turkish one never turns I into a dotless ı), and any other byte is kept as
// it is, so that the entry still names the file.
#include <QChar>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/forms.h"

namespace {

struct Utf8Character {
  std::optional<char32_t> codePoint;  // none: a byte that starts no valid sequence
  std::size_t length = 1;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Reads the character at the front by the rules of well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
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
    const bool valid = index == 1 ? byte >= low && byte <= high : IsContinuation(byte);
    if (!valid) {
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

// Unicode's simple mapping of a code point. QChar's ignores the locale, but leaves out the one
// capital whose full lower case is two characters: İ, simply i (as Windows lower-cases it).
char32_t SimpleLowerCase(char32_t codePoint) {
  constexpr char32_t kCapitalIWithDotAbove = 0x0130;
  return codePoint == kCapitalIWithDotAbove ? U'i' : QChar::toLower(codePoint);
}

}  // namespace

std::string forms::LowerCase(const std::string& text) {
  std::string lower;
  lower.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const Utf8Character character = ReadCharacter(rest);
    if (character.codePoint) {
      AppendUtf8(lower, SimpleLowerCase(*character.codePoint));
    } else {
      lower += rest.front();
    }
    rest.remove_prefix(character.length);
  }
  return lower;
}
