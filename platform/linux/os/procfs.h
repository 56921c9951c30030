// What the provider reads from /proc: the processes and threads that exist, a process's
// executable and the files it maps, a thread's process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace os_linux {

// The numeric entries of a /proc directory (/proc itself, or /proc/PID/task), in the order
// the kernel lists them. Empty when the directory cannot be read.
std::vector<pid_t> NumericEntries(const std::string& directory);

// A module identifier that names the file with this device and inode: non-zero, the same for
// every process that runs or maps the file.
os::DWORD ModuleIdOf(dev_t device, ino_t inode);

struct MappedFile {
  std::string path;
  os::DWORD module_id = 0;
};

// The file a process runs, as the kernel names it (a file deleted while running keeps the
// kernel's " (deleted)" suffix), and its module identifier (the file's device and inode):
// one readlink and one stat of the exe link. Where the path is too long for the link to give
// (ENAMETOOLONG), it is the path of the maps line of the same file. nullopt for kernel
// threads, processes this user may not inspect, and processes that are gone.
std::optional<MappedFile> Executable(pid_t pid);

// The path part of Executable.
std::optional<std::string> ExecutablePath(pid_t pid);

// The identifier of a process's executable alone: one stat. nullopt where Executable has none.
std::optional<os::DWORD> ExecutableModuleId(pid_t pid);

// The files a process maps, each once, in the order of their first mapping. Empty when the
// process's maps cannot be read.
std::vector<MappedFile> MappedFiles(pid_t pid);

// One line of /proc/PID/maps as a mapped file; nullopt for anonymous and pseudo mappings
// ([heap], [stack], [vdso]).
std::optional<MappedFile> ParseMapsLine(std::string_view line);

// The process the latest thread snapshot listed the thread under; nullopt where it listed no
// such thread (defined with the snapshots).
std::optional<pid_t> ThreadGroupInLastThreadSnapshot(pid_t thread);

// A process of this very user whose descriptors and executable this user may not read: one
// that protects itself (PR_SET_DUMPABLE 0, as password managers and agents do). Another
// user's process, or one that is gone, is not taken for one.
bool HidesItsProcessInformation(pid_t pid);

// The process (thread group) a thread belongs to, from its status file.
std::optional<pid_t> ThreadGroupOf(pid_t thread);

// When the process started, in clock ticks since the system started (field 22 of its stat
// file); nullopt when it is gone.
std::optional<unsigned long long> StartTicks(pid_t pid);

// The start time out of the text of a stat file. The program name in parentheses may hold
// blanks and parentheses of its own, so the fields are counted from its last ')'.
std::optional<unsigned long long> StartTicksOfStat(std::string_view stat);

// The last component of a path.
std::string FileName(std::string_view path);

// Writes text into a fixed-width character field of a record, cut so that a NUL always
// stands inside the field; the rest of the field is zero-filled.
void CopyToField(std::string_view text, char* field, std::size_t width);

}  // namespace os_linux
