#include "tests/scripted/lower_case.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/forms.h"

namespace scripted {
namespace {

bool InRange(char32_t codePoint, char32_t first, char32_t last) {
  return codePoint >= first && codePoint <= last;
}

// Blocks where capital and small letters alternate, the capital first at an even code point
// (or at an odd one where evenCapital is false).
struct AlternatingBlock {
  char32_t first;
  char32_t last;
  bool evenCapital;
};

constexpr AlternatingBlock kAlternatingBlocks[] = {
    {0x0100, 0x012F, true},   // Latin Extended-A: Ā ... į
    {0x0132, 0x0137, true},   // Ĳ ... ķ
    {0x0139, 0x0148, false},  // Ĺ ... ň
    {0x014A, 0x0177, true},   // Ŋ ... ŷ
    {0x0179, 0x017E, false},  // Ź ... ž
    {0x0370, 0x0373, true},   // Greek: Ͱ ... ͳ
    {0x0376, 0x0377, true},   // Ͷ ͷ
    {0x03D8, 0x03EF, true},   // Greek archaic letters and Coptic in the Greek block
    {0x0460, 0x0481, true},   // Cyrillic: Ѡ ... ҁ
    {0x048A, 0x04BF, true},   // Ҋ ... ҿ
    {0x04C1, 0x04CE, false},  // Ӂ ... ӎ
    {0x04D0, 0x052F, true},   // Ӑ ... ԯ, Cyrillic Supplement included
};

// Single capitals whose small letter stands elsewhere.
struct SingleMapping {
  char32_t capital;
  char32_t small;
};

constexpr SingleMapping kSingleMappings[] = {
    {0x0130, 0x0069},  // İ → i: the locale-independent mapping, never a dotless ı
    {0x0178, 0x00FF},  // Ÿ → ÿ
    {0x037F, 0x03F3},  // Ϳ → ϳ
    {0x0386, 0x03AC},  // Ά → ά
    {0x038C, 0x03CC},  // Ό → ό
    {0x03CF, 0x03D7},  // Ϗ → ϗ
    {0x03F4, 0x03B8},  // ϴ → θ
    {0x03F7, 0x03F8},  // Ϸ → ϸ
    {0x03F9, 0x03F2},  // Ϲ → ϲ
    {0x03FA, 0x03FB},  // Ϻ → ϻ
    {0x04C0, 0x04CF},  // Ӏ → ӏ
};

std::optional<char32_t> SingleMapped(char32_t codePoint) {
  for (const SingleMapping& mapping : kSingleMappings) {
    if (mapping.capital == codePoint) {
      return mapping.small;
    }
  }
  return std::nullopt;
}

std::optional<char32_t> AlternatingMapped(char32_t codePoint) {
  for (const AlternatingBlock& block : kAlternatingBlocks) {
    if (InRange(codePoint, block.first, block.last)) {
      const bool even = codePoint % 2 == 0;
      return even == block.evenCapital ? codePoint + 1 : codePoint;
    }
  }
  return std::nullopt;
}

std::optional<char32_t> OffsetMapped(char32_t codePoint) {
  if (InRange(codePoint, U'A', U'Z')) {
    return codePoint + 0x20;
  }
  if (InRange(codePoint, 0x00C0, 0x00DE) && codePoint != 0x00D7) {  // not the × sign
    return codePoint + 0x20;
  }
  if (InRange(codePoint, 0x0388, 0x038A)) {  // Έ Ή Ί
    return codePoint + 0x25;
  }
  if (InRange(codePoint, 0x038E, 0x038F)) {  // Ύ Ώ
    return codePoint + 0x3F;
  }
  if (InRange(codePoint, 0x0391, 0x03AB) && codePoint != 0x03A2) {  // Α ... Ϋ
    return codePoint + 0x20;
  }
  if (InRange(codePoint, 0x03FD, 0x03FF)) {  // Ͻ Ͼ Ͽ
    return codePoint - 0x82;
  }
  if (InRange(codePoint, 0x0400, 0x040F)) {  // Ѐ ... Џ
    return codePoint + 0x50;
  }
  if (InRange(codePoint, 0x0410, 0x042F)) {  // А ... Я
    return codePoint + 0x20;
  }
  return std::nullopt;
}

}  // namespace

char32_t LowerCaseCodePoint(char32_t codePoint) {
  if (const auto small = OffsetMapped(codePoint)) {
    return *small;
  }
  if (const auto small = SingleMapped(codePoint)) {
    return *small;
  }
  return AlternatingMapped(codePoint).value_or(codePoint);
}

std::string LowerCaseUtf8(const std::string& text) {
  return forms::MapUtf8Characters(text, LowerCaseCodePoint);
}

}  // namespace scripted
