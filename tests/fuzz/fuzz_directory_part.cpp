// The directory part of any path is a prefix of it that is empty or ends at a separator, and
// what follows it holds no separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "task_lists/task_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string directory = qRVL::DirectoryPart(path);
  const char separator = os::PathSeparator();

  const bool isPrefix = path.compare(0, directory.size(), directory) == 0;
  const bool endsAtSeparator = directory.empty() || directory.back() == separator;
  const bool restHasNoSeparator = path.find(separator, directory.size()) == std::string::npos;
  if (!isPrefix || !endsAtSeparator || !restHasNoSeparator) {
    std::abort();
  }
  return 0;
}
