// Reading a fixed-width character field: whatever bytes the field holds, the text is the part
// before the first NUL, or the whole field when it has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "task_lists/record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char field[260];
  std::memset(field, 'x', sizeof field);
  std::memcpy(field, data, size < sizeof field ? size : sizeof field);

  const std::string text = RecordText(field);
  const void* nul = std::memchr(field, '\0', sizeof field);
  const std::size_t expected =
      nul == nullptr ? sizeof field
                     : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  if (text.size() != expected || text.find('\0') != std::string::npos ||
      std::memcmp(text.data(), field, text.size()) != 0) {
    std::abort();
  }
  return 0;
}
