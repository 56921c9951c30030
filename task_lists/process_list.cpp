#include <optional>
#include <string>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/list_load.h"
#include "task_lists/record_text.h"
#include "task_lists/task_lists.h"

std::string qRVL::DirectoryPart(const std::string& path) {
  const std::size_t last = path.rfind(os::PathSeparator());
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool qRVL_EXE::FindProcessModule(os::DWORD processId, os::DWORD moduleId,
                                 os::MODULEENTRY32& module) {
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, processId));
  if (snapshot.get() == os::INVALID_HANDLE_VALUE) {
    return false;
  }
  // 32-bit tool-help on NT-based Windows reports no module identifiers: the process record's is
  // 0. There the first module of the snapshot, the executable itself, is the process's own.
  module.dwSize = sizeof module;
  for (os::BOOL more = os::Module32First(snapshot.get(), &module); more != 0;
       more = os::Module32Next(snapshot.get(), &module)) {
    if (moduleId == 0 || module.th32ModuleID == moduleId) {
      return true;
    }
  }
  return false;
}

std::string qRVL_EXE::ProcessEntryText(const os::MODULEENTRY32& module) {
  const std::string folder = qRVL::DirectoryPart(RecordText(module.szExePath));
  return forms::LowerCase(folder) + RecordText(module.szModule);
}

std::optional<std::string> qRVL_EXE::CurrentEntryText(os::DWORD processId) {
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == os::INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  os::PROCESSENTRY32 process{};
  os::MODULEENTRY32 module{};
  process.dwSize = sizeof process;
  for (os::BOOL more = os::Process32First(snapshot.get(), &process); more != 0;
       more = os::Process32Next(snapshot.get(), &process)) {
    if (process.th32ProcessID == processId) {
      if (!FindProcessModule(process.th32ProcessID, process.th32ModuleID, module)) {
        return std::nullopt;
      }
      return ProcessEntryText(module);
    }
  }
  return std::nullopt;
}

void qRVL_EXE::LoadProcessList(frmQRVL& form) {
  const ListLoad load(form.lstTASK);
  os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == os::INVALID_HANDLE_VALUE) {
    forms::MsgBox("Error creating SnapShot of the Process.", forms::vbExclamation, "Quorvel");
    return;
  }
  os::PROCESSENTRY32 process{};
  os::MODULEENTRY32 module{};
  process.dwSize = sizeof process;
  for (os::BOOL more = os::Process32First(snapshot.get(), &process); more != 0;
       more = os::Process32Next(snapshot.get(), &process)) {
    if (FindProcessModule(process.th32ProcessID, process.th32ModuleID, module)) {
      load.Append(ProcessEntryText(module), static_cast<std::int32_t>(process.th32ProcessID));
    }
  }
  snapshot.Close();
  load.SelectFirst();
}
