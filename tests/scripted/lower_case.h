// The scripted runtime's lower-casing: Unicode's simple, locale-independent lower-case mapping
// for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, which is what a file name on the
// systems the program runs on is likely to hold. Standard C++ only, so that every compiler of
// the behaviour tests builds it.
#pragma once

#include <string>

namespace scripted {

// Lower-cases the characters of valid UTF-8 that the covered blocks map; every other
// character, and every byte that is not valid UTF-8, stays exactly as it was.
std::string LowerCaseUtf8(const std::string& text);

// The lower-case form of one code point, or the code point itself where it has none here.
char32_t LowerCaseCodePoint(char32_t codePoint);

}  // namespace scripted
