// One line of a process's maps file, as the module snapshot reads it. Whatever the line holds,
// a mapped file comes out only with an absolute path that is the line's tail, blanks and all,
// and with a non-zero identifier that depends on the device and inode alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/os/procfs.h"

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The line with its first three fields (address range, permissions, offset) replaced by
// other values of the same shape; device, inode and path stay where they are.
std::optional<std::string> WithOtherLeadingFields(std::string_view line) {
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return "00400000-00452000 r-xp 00001000 " + std::string(line.substr(at));
}

void CheckMappedFile(std::string_view line, const os_linux::MappedFile& file) {
  Require(!file.path.empty() && file.path.front() == '/');
  Require(file.path.size() < line.size());
  Require(line.ends_with(file.path));
  Require(file.module_id != 0);

  // The path is the rest of the line: whatever follows it belongs to it.
  const std::string longer = std::string(line) + " (deleted)";
  const auto extended = os_linux::ParseMapsLine(longer);
  Require(extended && extended->path == file.path + " (deleted)" &&
          extended->module_id == file.module_id);

  // The same file mapped at another place and with other rights is the same module.
  if (const auto moved_line = WithOtherLeadingFields(line)) {
    const auto moved = os_linux::ParseMapsLine(*moved_line);
    Require(moved && moved->path == file.path && moved->module_id == file.module_id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  const auto file = os_linux::ParseMapsLine(line);
  const auto again = os_linux::ParseMapsLine(line);

  Require(file.has_value() == again.has_value());
  if (file) {
    Require(file->path == again->path && file->module_id == again->module_id);
    CheckMappedFile(line, *file);
  }
  return 0;
}
