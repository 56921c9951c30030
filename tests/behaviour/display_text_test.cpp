// Another program's text inside the program's own words: it can neither add lines nor reorder
// the words around it, and is otherwise shown as it is.
#include <gtest/gtest.h>

#include <string>

#include "task_actions/display_text.h"

namespace {

using namespace std::string_literals;

struct DisplayCase {
  std::string text;
  std::string inside;  // what stands between the isolate's U+2068 and U+2069
};

const DisplayCase kDisplayCases[] = {
    {"", ""},
    {"Editor", "Editor"},
    {" Odd  title ", " Odd  title "},
    {"测试 café Жизнь 😀", "测试 café Жизнь 😀"},
    {"مرحبا world", "مرحبا world"},  // right-to-left letters are text, not controls
    {"zero\u200Dwidth\uFEFF", "zero\u200Dwidth\uFEFF"},
    // Line breaks and the other C0 controls, and DEL, as their control pictures.
    {"line one\nline two", "line one\u240Aline two"},
    {"a\r\nb", "a\u240D\u240Ab"},
    {"tab\there", "tab\u2409here"},
    {"nul\0inside"s, "nul\u2400inside"},
    {"\x1B[31mred", "\u241B[31mred"},
    {"\x1F\x7F", "\u241F\u2421"},
    // Line breaks beyond C0 as the newline symbol.
    {"next\u0085line", "next\u2424line"},
    {"line\u2028separator\u2029paragraph", "line\u2424separator\u2424paragraph"},
    // The other C1 controls and every bidirectional formatting character as U+FFFD.
    {"\u0080\u009B\u009F", "\uFFFD\uFFFD\uFFFD"},
    {"rlo\u202Egnp.exe", "rlo\uFFFDgnp.exe"},
    {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\u2066\u2067\u2068 fake end\u2069", "\uFFFD\uFFFD\uFFFD fake end\uFFFD"},
    {"marks\u200E\u200F\u061C", "marks\uFFFD\uFFFD\uFFFD"},
    // Bytes that are not UTF-8 stay; an overlong line feed is no line feed.
    {"\xFF\xFE", "\xFF\xFE"},
    {"cut \xE2\x80", "cut \xE2\x80"},
    {"\xC0\x8A", "\xC0\x8A"},
    {"\xED\xA0\x80", "\xED\xA0\x80"},
};

TEST(DisplayText, OtherProgramsTextIsIsolatedWithItsControlsMadeVisible) {
  for (const DisplayCase& displayCase : kDisplayCases) {
    EXPECT_EQ(qRVL::IsolatedForDisplay(displayCase.text), "\u2068" + displayCase.inside + "\u2069")
        << displayCase.text;
  }
}

}  // namespace
