#include "platform/linux/os/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_set>
#include <utility>

namespace os_linux {
namespace {

struct DirCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Built in one piece, without the temporaries of a chain of concatenations: the process list
// builds two of these for every process.
std::string ProcPath(pid_t pid, std::string_view entry) {
  constexpr std::string_view kProc = "/proc/";
  std::array<char, 16> digits{};
  char* digits_end = std::to_chars(digits.data(), digits.data() + digits.size(), pid).ptr;
  const std::string_view number(digits.data(),
                                static_cast<std::size_t>(digits_end - digits.data()));
  std::string path;
  path.reserve(kProc.size() + number.size() + 1 + entry.size());
  path.append(kProc).append(number).append(1, '/').append(entry);
  return path;
}

// A whole decimal number, or nullopt when the text is anything else.
template <typename Number>
std::optional<Number> DecimalNumber(std::string_view text, int base = 10) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// Splits off the text up to the next blank and skips the blanks behind it.
std::string_view NextField(std::string_view& rest) {
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  const std::size_t next = rest.find_first_not_of(' ');
  rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
  return field;
}

// "fd:01" as the maps file writes a device: major and minor number in hexadecimal.
std::optional<dev_t> ParseDevice(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto major_number = DecimalNumber<unsigned int>(text.substr(0, colon), 16);
  const auto minor_number = DecimalNumber<unsigned int>(text.substr(colon + 1), 16);
  if (!major_number || !minor_number) {
    return std::nullopt;
  }
  return makedev(*major_number, *minor_number);
}

// The finalizer of SplitMix64: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  value ^= value >> 31;
  return value;
}

// The target of a symbolic link; nullopt with errno set where it cannot be read. Read first
// into a buffer on the stack, which holds any path the exe link gives, so that the text is
// allocated once, at its length.
std::optional<std::string> LinkTarget(const std::string& link) {
  std::array<char, PATH_MAX> buffer;
  const ssize_t first = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (first < 0) {
    return std::nullopt;
  }
  if (static_cast<std::size_t>(first) < buffer.size()) {
    return std::string(buffer.data(), static_cast<std::size_t>(first));
  }
  std::string target(buffer.size() * 2, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The field'th field of a stat file (1-based, as proc(5) counts them), from field 3 on. The
// program name in parentheses may hold blanks and parentheses of its own, so the fields are
// counted from its last ')'.
std::optional<unsigned long long> StatField(std::string_view stat, int field) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || field < 3) {
    return std::nullopt;
  }
  std::string_view rest = stat.substr(name_end + 1);
  for (int skipped = 3; skipped < field; ++skipped) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return DecimalNumber<unsigned long long>(rest.substr(0, rest.find_first_of(" \n")));
}

std::optional<std::string> StatText(pid_t pid) {
  std::ifstream file(ProcPath(pid, "stat"));
  std::string stat;
  if (!std::getline(file, stat)) {
    return std::nullopt;
  }
  return stat;
}

// The file whose mapping holds the process's code, as its maps line names it: the executable,
// found by the address its code begins at, whatever its path.
std::optional<MappedFile> MappingOfCode(pid_t pid) {
  const std::optional<unsigned long long> start = StartCode(pid);
  // 0 and 1 are what the stat file gives where the address is not shown.
  if (!start || *start <= 1) {
    return std::nullopt;
  }
  std::ifstream maps(ProcPath(pid, "maps"));
  for (std::string line; std::getline(maps, line);) {
    if (MapsLineCovers(line, *start)) {
      return ParseMapsLine(line);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<pid_t> NumericEntries(const std::string& directory) {
  std::vector<pid_t> entries;
  const UniqueDir listing(::opendir(directory.c_str()));
  if (!listing) {
    return entries;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (const auto number = DecimalNumber<pid_t>(entry->d_name); number && *number > 0) {
      entries.push_back(*number);
    }
  }
  return entries;
}

std::optional<std::string> ExecutablePath(pid_t pid) {
  std::optional<MappedFile> executable = Executable(pid);
  return executable ? std::optional<std::string>(std::move(executable->path)) : std::nullopt;
}

std::optional<MappedFile> Executable(pid_t pid) {
  std::optional<std::string> path = LinkTarget(ProcPath(pid, "exe"));
  if (!path && errno == ENAMETOOLONG) {
    // The link gives no path longer than a page; the maps file writes the path of every
    // mapping whatever its length.
    if (std::optional<MappedFile> code = MappingOfCode(pid)) {
      path = std::move(code->path);
    }
  }
  if (!path) {
    return std::nullopt;
  }
  const os::DWORD module_id = ExecutableModuleIdOf(*path);
  return MappedFile{std::move(*path), module_id};
}

std::string PathAsInMaps(std::string_view path) {
  std::string written;
  written.reserve(path.size());
  for (const char c : path) {
    if (c == '\n') {
      written += "\\012";
    } else {
      written += c;
    }
  }
  return written;
}

os::DWORD ExecutableModuleIdOf(std::string_view path) {
  // FNV-1a over the path, then mixed as the device and inode are.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  const std::uint64_t mixed = Mix(hash);
  const auto folded = static_cast<os::DWORD>(mixed ^ (mixed >> 32));
  return folded == 0 ? 1 : folded;
}

os::DWORD ModuleIdOf(dev_t device, ino_t inode) {
  const std::uint64_t mixed = Mix(Mix(static_cast<std::uint64_t>(device)) ^ inode);
  const auto folded = static_cast<os::DWORD>(mixed ^ (mixed >> 32));
  // 0 would mean "no identifier" to the process list, so it is never given out.
  return folded == 0 ? 1 : folded;
}

std::optional<MappedFile> ParseMapsLine(std::string_view line) {
  std::string_view rest = line;
  NextField(rest);  // address range
  NextField(rest);  // permissions
  NextField(rest);  // offset
  const auto device = ParseDevice(NextField(rest));
  const auto inode = DecimalNumber<ino_t>(NextField(rest));
  // The rest of the line is the path, blanks and all.
  if (!device || !inode || *inode == 0 || !rest.starts_with('/')) {
    return std::nullopt;
  }
  return MappedFile{std::string(rest), ModuleIdOf(*device, *inode)};
}

bool MapsLineCovers(std::string_view line, unsigned long long address) {
  std::string_view rest = line;
  const std::string_view range = NextField(rest);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) {
    return false;
  }
  const auto begin = DecimalNumber<unsigned long long>(range.substr(0, dash), 16);
  const auto end = DecimalNumber<unsigned long long>(range.substr(dash + 1), 16);
  return begin && end && *begin <= address && address < *end;
}

std::vector<MappedFile> MappedFiles(pid_t pid) {
  std::vector<MappedFile> files;
  std::unordered_set<std::string> seen;
  std::ifstream maps(ProcPath(pid, "maps"));
  for (std::string line; std::getline(maps, line);) {
    if (auto file = ParseMapsLine(line); file && seen.insert(file->path).second) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

std::optional<bool> RunsAsThisUser(pid_t pid) {
  // The status file is anyone's to read; real, effective and saved user as the first three
  // fields of its Uid line.
  std::ifstream status(ProcPath(pid, "status"));
  constexpr std::string_view kKey = "Uid:";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(kKey)) {
      std::istringstream ids(line.substr(kKey.size()));
      uid_t real = 0;
      uid_t effective = 0;
      uid_t saved = 0;
      if (!(ids >> real >> effective >> saved)) {
        return std::nullopt;
      }
      const uid_t own = ::geteuid();
      return real == own && effective == own && saved == own;
    }
  }
  return std::nullopt;
}

bool HidesItsProcessInformation(pid_t pid) {
  if (RunsAsThisUser(pid) != true) {
    return false;
  }
  const int descriptors = ::open(ProcPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors >= 0) {
    ::close(descriptors);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

std::optional<pid_t> ThreadGroupOf(pid_t thread) {
  std::ifstream status(ProcPath(thread, "status"));
  constexpr std::string_view kKey = "Tgid:";
  for (std::string line; std::getline(status, line);) {
    std::string_view text = line;
    if (text.starts_with(kKey)) {
      text.remove_prefix(kKey.size());
      text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
      return DecimalNumber<pid_t>(text);
    }
  }
  return std::nullopt;
}

std::optional<unsigned long long> StartTicksOfStat(std::string_view stat) {
  return StatField(stat, 22);
}

std::optional<unsigned long long> StartTicks(pid_t pid) {
  const std::optional<std::string> stat = StatText(pid);
  return stat ? StartTicksOfStat(*stat) : std::nullopt;
}

std::optional<unsigned long long> StartCodeOfStat(std::string_view stat) {
  return StatField(stat, 26);
}

std::optional<unsigned long long> StartCode(pid_t pid) {
  const std::optional<std::string> stat = StatText(pid);
  return stat ? StartCodeOfStat(*stat) : std::nullopt;
}

std::string FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void CopyToField(std::string_view text, char* field, std::size_t width) {
  if (width == 0) {
    return;
  }
  const std::size_t length = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace os_linux
