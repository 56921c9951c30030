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
// every process that maps the file.
os::DWORD ModuleIdOf(dev_t device, ino_t inode);

// A module identifier for the file a process runs, from its path as the kernel names it:
// non-zero, the same for every process that runs the file by that path. The device and inode
// would take a reading of the process's maps, which costs many times the link itself, for
// every process of the list; the path is what the list shows anyway.
os::DWORD ExecutableModuleIdOf(std::string_view path);

struct MappedFile {
  std::string path;
  os::DWORD module_id = 0;
};

// The file a process runs, as the kernel names it (a file deleted while running keeps the
// kernel's " (deleted)" suffix), and its module identifier (ExecutableModuleIdOf): one
// readlink of the exe link, which never reaches the file itself, so a file system that does
// not answer cannot hold the caller. Where the path is too long for the link to give
// (ENAMETOOLONG), it is the path of the maps line of the executable's code. nullopt for
// kernel threads, processes this user may not inspect, and processes that are gone (zombies
// included).
std::optional<MappedFile> Executable(pid_t pid);

// The path part of Executable.
std::optional<std::string> ExecutablePath(pid_t pid);

// A path as the maps file writes it: a line feed in a name is written as \012 there.
std::string PathAsInMaps(std::string_view path);

// The files a process maps, each once, in the order of their first mapping. Empty when the
// process's maps cannot be read.
std::vector<MappedFile> MappedFiles(pid_t pid);

// One line of /proc/PID/maps as a mapped file; nullopt for anonymous and pseudo mappings
// ([heap], [stack], [vdso]).
std::optional<MappedFile> ParseMapsLine(std::string_view line);

// Whether the address lies in the range a maps line begins with.
bool MapsLineCovers(std::string_view line, unsigned long long address);

// Where the process's code begins (field 26 of its stat file, its "startcode"): an address
// inside the mapping of the file it runs. nullopt where it is not given (kernel threads,
// processes this user may not inspect, ended ones).
std::optional<unsigned long long> StartCode(pid_t pid);

// Field 26 of the text of a stat file, counted as StartTicksOfStat counts.
std::optional<unsigned long long> StartCodeOfStat(std::string_view stat);

// The process the latest thread snapshot listed the thread under; nullopt where it listed no
// such thread (defined with the snapshots).
std::optional<pid_t> ThreadGroupInLastThreadSnapshot(pid_t thread);

// A process of this very user whose descriptors and executable this user may not read: one
// that protects itself (PR_SET_DUMPABLE 0, as password managers and agents do). Another
// user's process, or one that is gone, is not taken for one.
bool HidesItsProcessInformation(pid_t pid);

// Whether each of the process's real, effective and saved users is this program's; nullopt
// where its status cannot be read (the process is gone).
std::optional<bool> RunsAsThisUser(pid_t pid);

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

// Writes text and its NUL into a fixed-width character field of a record, cut so that the NUL
// always stands inside the field. The bytes behind the NUL are left as they are: the records
// are a hundred KiB wide for the longest path, and their text is read up to its NUL.
void CopyToField(std::string_view text, char* field, std::size_t width);

}  // namespace os_linux
