// Another program's text as the prompt and the detail box show it, from any bytes: inside one
// isolate, with no byte that breaks a line or steers the bidirectional order left in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "task_actions/display_text.h"

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";

// The encodings of the characters that must not reach the screen as themselves. A kept byte
// that is not UTF-8 cannot start one of them, so a plain search finds every one.
constexpr std::string_view kForbidden[] = {
    "\u0085", "\u2028", "\u2029", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
    "\u2066", "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C",
};

bool HasControlByte(std::string_view text) {
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20u || value == 0x7Fu) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = qRVL::IsolatedForDisplay(text);
  if (!shown.starts_with(kFirstStrongIsolate) || !shown.ends_with(kPopDirectionalIsolate)) {
    std::abort();
  }
  std::string_view inside = shown;
  inside.remove_prefix(kFirstStrongIsolate.size());
  inside.remove_suffix(kPopDirectionalIsolate.size());
  if (HasControlByte(inside)) {
    std::abort();
  }
  for (const std::string_view forbidden : kForbidden) {
    if (inside.find(forbidden) != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
