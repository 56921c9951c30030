// Reading the records of the operating-system operations in the provider tests.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace quorvel_test {

// A fixed-width character field up to its first NUL, or whole when it has none.
template <std::size_t Width>
std::string FieldText(const char (&field)[Width]) {
  return std::string(field, ::strnlen(field, Width));
}

// The snapshot's record of the process. The walk stops there, as the process list goes from a
// record straight to that process's module snapshot: the walk's last reading is of that process.
inline std::optional<os::PROCESSENTRY32> ProcessRecordIn(const os::ScopedHandle& snapshot,
                                                         os::DWORD pid) {
  os::PROCESSENTRY32 record{};
  record.dwSize = sizeof record;
  for (os::BOOL more = os::Process32First(snapshot.get(), &record); more != 0;
       more = os::Process32Next(snapshot.get(), &record)) {
    if (record.th32ProcessID == pid) {
      return record;
    }
  }
  return std::nullopt;
}

inline std::optional<os::PROCESSENTRY32> ProcessRecord(os::DWORD pid) {
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  return ProcessRecordIn(snapshot, pid);
}

// Every module record of the process's module snapshot, in its order; empty when none can
// be taken.
inline std::vector<os::MODULEENTRY32> ModuleRecords(os::DWORD pid) {
  std::vector<os::MODULEENTRY32> records;
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, pid));
  os::MODULEENTRY32 record{};
  record.dwSize = sizeof record;
  for (os::BOOL more = os::Module32First(snapshot.get(), &record); more != 0;
       more = os::Module32Next(snapshot.get(), &record)) {
    records.push_back(record);
  }
  return records;
}

struct ThreadRecord {
  os::DWORD thread = 0;
  os::DWORD process = 0;
  bool operator==(const ThreadRecord&) const = default;
};

inline std::vector<ThreadRecord> ThreadRecords() {
  std::vector<ThreadRecord> records;
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, 0));
  os::THREADENTRY32 record{};
  record.dwSize = sizeof record;
  for (os::BOOL more = os::Thread32First(snapshot.get(), &record); more != 0;
       more = os::Thread32Next(snapshot.get(), &record)) {
    records.push_back({record.th32ThreadID, record.th32OwnerProcessID});
  }
  return records;
}

}  // namespace quorvel_test
