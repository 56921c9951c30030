// Lower-casing of the folder in a process's entry. A Linux file name is a string of bytes that
// is UTF-8 by convention only: valid UTF-8 is lower-cased by Unicode's simple mapping, the same
// in every locale (a Turkish one never turns I into a dotless ı), and any other byte is kept as
// it is, so that the entry still names the file.
#include <QChar>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/forms.h"

namespace {

// Unicode's simple mapping of a code point. QChar's ignores the locale, but leaves out the one
// capital whose full lower case is two characters: İ, simply i (as Windows lower-cases it).
char32_t SimpleLowerCase(char32_t codePoint) {
  constexpr char32_t kCapitalIWithDotAbove = 0x0130;
  return codePoint == kCapitalIWithDotAbove ? U'i' : QChar::toLower(codePoint);
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80u; });
}

}  // namespace

// Most folders are plain ASCII, where the simple mapping changes A to Z only: such a text is
// lower-cased byte by byte, without decoding it (the process list lower-cases every process's
// folder).
std::string forms::LowerCase(const std::string& text) {
  if (!IsAscii(text)) {
    return forms::MapUtf8Characters(text, SimpleLowerCase);
  }
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}
