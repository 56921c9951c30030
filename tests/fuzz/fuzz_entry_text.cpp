// The text of a process entry, from module records filled with any bytes: it is the lower-cased
// directory part of the path field followed by the name field, and never longer than the two
// fields together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/record_text.h"
#include "task_lists/task_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  os::MODULEENTRY32 module{};
  const std::size_t pathBytes = size < sizeof module.szExePath ? size : sizeof module.szExePath;
  std::memcpy(module.szExePath, data, pathBytes);
  const std::size_t nameBytes =
      size - pathBytes < sizeof module.szModule ? size - pathBytes : sizeof module.szModule;
  std::memcpy(module.szModule, data + pathBytes, nameBytes);

  // Lower-casing goes by character, so the folder may come out shorter (İ is two bytes, i one),
  // never longer; lower-cased once, it stays as it is.
  const std::string text = qRVL_EXE::ProcessEntryText(module);
  const std::string name = RecordText(module.szModule);
  const std::string folder = qRVL::DirectoryPart(RecordText(module.szExePath));
  if (text.size() < name.size() ||
      text.compare(text.size() - name.size(), name.size(), name) != 0) {
    std::abort();
  }
  const std::string lowered = text.substr(0, text.size() - name.size());
  if (lowered.size() > folder.size() || forms::LowerCase(lowered) != lowered) {
    std::abort();
  }
  return 0;
}
