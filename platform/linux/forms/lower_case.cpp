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

// Unicode's simple mapping of a code point. QChar's ignores the locale, but leaves out the one
// capital whose full lower case is two characters: İ, simply i (as Windows lower-cases it).
char32_t SimpleLowerCase(char32_t codePoint) {
  constexpr char32_t kCapitalIWithDotAbove = 0x0130;
  return codePoint == kCapitalIWithDotAbove ? U'i' : QChar::toLower(codePoint);
}

}  // namespace

std::string forms::LowerCase(const std::string& text) {
  return forms::MapUtf8Characters(text, SimpleLowerCase);
}
