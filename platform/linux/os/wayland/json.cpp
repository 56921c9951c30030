/*
 * Parses JSON text into a JsonValue tree by recursive descent. JsonReader walks the text once with
 * a single cursor, and each Value call dispatches on the next non-space character to Object,
 * Array, String, Number or a literal; nested values recurse with the depth one greater. Any
 * failure unwinds to Document, which then gives nullopt, so a partly read document is never
 * returned. The JsonValue accessors look members up by name and give empty or nullopt, not an
 * error, where a member is missing or of another kind.
 */
#include "platform/linux/os/wayland/json.h"

#include <cmath>
#include <cstdlib>

namespace os_linux {

// Recursive descent over the text; depth is bounded so that a hostile reply cannot exhaust
// the stack.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The text must hold one value and nothing after it but space: "1 2" reads the 1, then fails on
  // the leftover 2.
  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) {
      return std::nullopt;
    }
    SkipSpace();
    if (position_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  // The top value is at depth 0 and each object or array level adds one, so a value inside 257
  // nested containers makes Value fail.
  static constexpr int kMaxDepth = 256;

  void SkipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r')) {
      ++position_;
    }
  }

  bool Consume(char expected) {
    SkipSpace();
    if (position_ < text_.size() && text_[position_] == expected) {
      ++position_;
      return true;
    }
    return false;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) {
      return false;
    }
    position_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    SkipSpace();
    if (position_ >= text_.size()) {
      return false;
    }
    switch (text_[position_]) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value.kind_ = JsonValue::Kind::kString;
        return String(value.text_);
      case 't':
        value.kind_ = JsonValue::Kind::kBool;
        value.boolean_ = true;
        return Literal("true");
      // boolean_ keeps its default false here.
      case 'f':
        value.kind_ = JsonValue::Kind::kBool;
        return Literal("false");
      // Nothing is set, so the value keeps its default kNull kind.
      case 'n':
        return Literal("null");
      default:
        return Number(value);
    }
  }

  // Called with the cursor on '{'. A repeated name keeps its last value through insert_or_assign,
  // and a trailing comma, as in {"a":1,}, fails because a quoted name must follow each comma.
  bool Object(JsonValue& value, int depth) {
    value.kind_ = JsonValue::Kind::kObject;
    ++position_;
    if (Consume('}')) {
      return true;
    }
    do {
      std::string name;
      SkipSpace();
      if (position_ >= text_.size() || text_[position_] != '"' || !String(name) || !Consume(':')) {
        return false;
      }
      JsonValue member;
      if (!Value(member, depth + 1)) {
        return false;
      }
      value.members_.insert_or_assign(std::move(name), std::move(member));
    } while (Consume(','));
    return Consume('}');
  }

  // Called with the cursor on '['. An empty array is taken at once, and [1,] fails since the item
  // after the comma does not start a value.
  bool Array(JsonValue& value, int depth) {
    value.kind_ = JsonValue::Kind::kArray;
    ++position_;
    if (Consume(']')) {
      return true;
    }
    do {
      JsonValue item;
      if (!Value(item, depth + 1)) {
        return false;
      }
      value.items_.push_back(std::move(item));
    } while (Consume(','));
    return Consume(']');
  }

  // Takes the longest run of number characters and requires strtod to use all of it: "1.5e3" gives
  // 1500, while "1-2" is one run that strtod stops inside, so it fails.
  bool Number(JsonValue& value) {
    const std::size_t start = position_;
    while (position_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[position_]) != std::string_view::npos) {
      ++position_;
    }
    if (position_ == start) {
      return false;
    }
    const std::string digits(text_.substr(start, position_ - start));
    char* end = nullptr;
    value.number_ = std::strtod(digits.c_str(), &end);
    value.kind_ = JsonValue::Kind::kNumber;
    return end == digits.c_str() + digits.size();
  }

  bool HexQuad(unsigned& code) {
    // The cursor never passes the end, so this subtraction cannot wrap; fewer than four characters
    // left fails the escape.
    if (text_.size() - position_ < 4) {
      return false;
    }
    code = 0;
    for (int digit = 0; digit < 4; ++digit) {
      const char c = text_[position_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Picks one to four UTF-8 bytes by the code's range; codes come from one or two hex quads, so
  // the highest is 0x10FFFF.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // A \u escape, with a surrogate pair joined into one character.
  bool Escaped(std::string& out) {
    unsigned code = 0;
    if (!HexQuad(code)) {
      return false;
    }
    if (code >= 0xD800 && code < 0xDC00 && Literal("\\u")) {
      unsigned low = 0;
      if (!HexQuad(low) || low < 0xDC00 || low >= 0xE000) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  // Called with the cursor on the opening quote; plain bytes are copied as they are, and text that
  // ends before the closing quote fails.
  bool String(std::string& out) {
    ++position_;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (position_ >= text_.size()) {
        return false;
      }
      const char escape = text_[position_++];
      switch (escape) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!Escaped(out)) {
            return false;
          }
          break;
        default:
          out.push_back(escape);
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

std::optional<JsonValue> JsonValue::Parse(std::string_view text) {
  return JsonReader(text).Document();
}

// The pointer points into this value's members, so it is usable only while this value lives.
const JsonValue* JsonValue::Member(const std::string& name) const {
  const auto found = members_.find(name);
  return found == members_.end() ? nullptr : &found->second;
}

std::string JsonValue::StringMember(const std::string& name) const {
  const JsonValue* member = Member(name);
  return member != nullptr && member->kind_ == Kind::kString ? member->text_ : std::string();
}

std::optional<std::int64_t> JsonValue::IntegerMember(const std::string& name) const {
  const JsonValue* member = Member(name);
  // 9e15 stays below 2^53, within which every whole number is exact in a double: 3.0 gives 3,
  // while 3.5, 1e16 or a string gives nullopt.
  if (member == nullptr || member->kind_ != Kind::kNumber ||
      std::trunc(member->number_) != member->number_ || std::abs(member->number_) > 9e15) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(member->number_);
}

}  // namespace os_linux
