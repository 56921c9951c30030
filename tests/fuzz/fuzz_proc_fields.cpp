// The text a process's executable link gives, written into the character fields of the
// process and module records the way the snapshots fill them. The first input byte picks the
// width of a field of its own; the rest is the link text. Whatever the text, a field holds a
// prefix of it with a NUL inside the field, leaves the bytes behind the NUL as they were, and never
// writes a byte more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/os/procfs.h"
#include "platform/os.h"

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The field holds the text cut to width - 1 bytes, then its NUL; the bytes behind the NUL are
// what they were (filled with the byte given).
void CheckField(std::string_view text, const char* field, std::size_t width, char filled) {
  if (width == 0) {
    return;
  }
  const std::size_t kept = text.size() < width - 1 ? text.size() : width - 1;
  Require(std::memcmp(field, text.data(), kept) == 0);
  Require(field[kept] == '\0');
  for (std::size_t at = kept + 1; at < width; ++at) {
    Require(field[at] == filled);
  }
}

// A field on the heap with exactly its width, so that a write past it is caught.
void CheckFieldOfWidth(std::string_view text, std::size_t width) {
  const auto field = std::make_unique<char[]>(width == 0 ? 1 : width);
  std::memset(field.get(), 'x', width == 0 ? 1 : width);
  os_linux::CopyToField(text, field.get(), width);
  if (width == 0) {
    Require(field[0] == 'x');
  }
  CheckField(text, field.get(), width, 'x');
}

void CheckFileName(std::string_view path, const std::string& name) {
  Require(name.find('/') == std::string::npos);
  Require(path.ends_with(name));
  const std::string_view folder = path.substr(0, path.size() - name.size());
  Require(folder.empty() || folder.back() == '/');
}

template <typename Record>
Record RecordFullOf(char byte) {
  Record record;
  std::memset(&record, static_cast<unsigned char>(byte), sizeof record);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t width = data[0];
  const std::string_view link(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckFieldOfWidth(link, width);

  const std::string name = os_linux::FileName(link);
  CheckFileName(link, name);

  auto process = RecordFullOf<os::PROCESSENTRY32>('p');
  os_linux::CopyToField(name, process.szExeFile, sizeof process.szExeFile);
  CheckField(name, process.szExeFile, sizeof process.szExeFile, 'p');
  Require(process.dwFlags == 0x70707070u);

  auto module = RecordFullOf<os::MODULEENTRY32>('m');
  os_linux::CopyToField(name, module.szModule, sizeof module.szModule);
  os_linux::CopyToField(link, module.szExePath, sizeof module.szExePath);
  CheckField(name, module.szModule, sizeof module.szModule, 'm');
  CheckField(link, module.szExePath, sizeof module.szExePath, 'm');
  Require(module.hModule == 0x6D6D6D6Du);
  return 0;
}
