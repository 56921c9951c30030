// A small reader of JSON documents, for the replies of compositors' IPC sockets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os_linux {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // The document, or nullopt where the text is not JSON.
  static std::optional<JsonValue> Parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // The member of an object, or null where there is none or this is not an object.
  const JsonValue* Member(const std::string& name) const;
  // A member's text; empty where it is missing or not a string.
  std::string StringMember(const std::string& name) const;
  // A member's whole number; nullopt where it is missing, not a number or not whole.
  std::optional<std::int64_t> IntegerMember(const std::string& name) const;

  const std::vector<JsonValue>& items() const { return items_; }
  const std::string& text() const { return text_; }
  double number() const { return number_; }

 private:
  friend class JsonReader;

  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace os_linux
