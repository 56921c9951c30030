// How the program shows text that another program chose: a window's title or a process's path.
#pragma once

#include <string>
#include <string_view>

namespace qRVL {

// Another program's text, fit to stand inside the program's own words: wrapped in a Unicode
// first-strong isolate (U+2068 ... U+2069), so that its direction cannot reorder the words
// around it, with every character that could break a line or steer the bidirectional order
// shown as a visible symbol instead:
// - C0 controls and DEL as their control pictures (line feed as U+240A, and so on);
// - line breaks beyond C0 (NEL, U+2028, U+2029) as the newline symbol U+2424;
// - the other C1 controls and the bidirectional formatting characters (embeddings, overrides,
//   isolates, marks) as U+FFFD.
// Everything else, bytes that are not UTF-8 included, stays as it was.
std::string IsolatedForDisplay(std::string_view text);

}  // namespace qRVL
