// How the Windows program tells the process an opened thread belongs to: kernel32's
// GetProcessIdOfThread where the system has it (Windows Server 2003, Vista and later), else
// ntdll's thread query, which XP answers the same question with. The system's functions are
// handed in, so that this choice can be driven with stand-ins where there is no such system;
// the header needs nothing of windows.h for it.
#pragma once

#include <cstdint>
#include <functional>

namespace win32 {

// What ntdll's thread query gives for its class 0 (ThreadBasicInformation), in the layout every
// NT release has published for it, at either word size: NTSTATUS and the priorities are 32-bit,
// the handles and the affinity mask pointer-sized. The thread's process is the first half of
// its client ID.
struct ThreadBasicInformation {
  std::int32_t exitStatus;
  void* tebBaseAddress;
  void* uniqueProcess;
  void* uniqueThread;
  std::uintptr_t affinityMask;
  std::int32_t priority;
  std::int32_t basePriority;
};
static_assert(sizeof(ThreadBasicInformation) == (sizeof(void*) == 4 ? 28 : 48));

inline constexpr std::uint32_t kThreadBasicInformationClass = 0;

// The system's two ways to ask, each bound to the opened thread; empty where the system has no
// such function.
struct ThreadProcessQueries {
  // GetProcessIdOfThread: the process's ID, 0 where it cannot be told.
  std::function<std::uint32_t()> processIdOfThread;
  // NtQueryInformationThread for ThreadBasicInformation: its NTSTATUS, negative on failure.
  std::function<std::int32_t(ThreadBasicInformation&)> basicInformation;
};

// The thread's process; 0 where it cannot be told.
inline std::uint32_t ProcessIdOfThread(const ThreadProcessQueries& queries) {
  if (queries.processIdOfThread) {
    return queries.processIdOfThread();
  }
  ThreadBasicInformation information{};
  if (!queries.basicInformation || queries.basicInformation(information) < 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(information.uniqueProcess));
}

}  // namespace win32
