#include <cstddef>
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

namespace {

// Writes text and its NUL into a record's character field; false, leaving the field as it
// was, where it does not fit: a cut name would name another file.
template <std::size_t Width>
bool CopyWholeToField(const std::string& text, char (&field)[Width]) {
  if (text.size() >= Width) {
    return false;
  }
  text.copy(field, text.size());
  field[text.size()] = '\0';
  return true;
}

// Whether the opened process runs at another word size than this program: a 64-bit process
// seen from the 32-bit program on 64-bit Windows (or the other way round). False where either
// cannot be asked.
bool OfTheOtherWordSize(os::HANDLE process) {
  os::BOOL itsOwn = 0;
  os::BOOL ours = 0;
  return os::IsWow64Process(process, &itsOwn) != 0 &&
         os::IsWow64Process(os::GetCurrentProcess(), &ours) != 0 && (itsOwn != 0) != (ours != 0);
}

// The process's own module as the first entry of its module snapshot would give it, from the
// path of the file it runs: its folder and name. Fails where the process is of this program's
// own word size and its modules were refused for another reason than a partial read (that
// refusal stands), may not be asked (another user's), runs no file (the System process) or the
// system has no such query.
bool ModuleFromExecutablePath(os::DWORD processId, os::DWORD moduleId, bool partialRead,
                              os::MODULEENTRY32& module) {
  const os::ScopedHandle process(
      os::OpenProcess(os::PROCESS_QUERY_LIMITED_INFORMATION, 0, processId));
  if (!process.valid() || (!partialRead && !OfTheOtherWordSize(process.get()))) {
    return false;
  }
  os::DWORD size = sizeof module.szExePath;
  if (os::QueryFullProcessImageNameA(process.get(), 0, module.szExePath, &size) == 0) {
    return false;
  }
  const std::string path = RecordText(module.szExePath);
  // A name without a folder (what Windows gives for its pseudo-processes such as Registry) is
  // no file the process runs.
  const std::size_t separator = path.rfind(os::PathSeparator());
  if (separator == std::string::npos) {
    return false;
  }
  const std::string name = path.substr(separator + 1);
  module.th32ModuleID = moduleId;
  module.th32ProcessID = processId;
  return CopyWholeToField(name, module.szModule);
}

}  // namespace

bool qRVL_EXE::FindProcessModule(os::DWORD processId, os::DWORD moduleId,
                                 os::MODULEENTRY32& module) {
  // The system reads process ID 0 as "the caller" and answers with this program's own modules,
  // while the process snapshot of every NT Windows begins with the idle process, ID 0, which
  // runs no file: asked, it would be listed under this program's path.
  if (processId == 0) {
    return false;
  }
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, processId));
  if (snapshot.get() == os::INVALID_HANDLE_VALUE) {
    // A 32-bit program on 64-bit Windows cannot take the module snapshot of a 64-bit process,
    // which is nearly every process there; the system still names the file it runs. Windows
    // and Wine refuse with different errors, so the word size decides, not the error. A process
    // of the program's own word size whose module list cannot be read whole yet (one that is
    // just starting, or was created suspended) is named by its file too. A system where the word
    // size cannot be the reason is asked nothing more.
    const bool partialRead = os::GetLastError() == os::ERROR_PARTIAL_COPY;
    return os::ModuleSnapshotsDependOnWordSize() != 0 &&
           ModuleFromExecutablePath(processId, moduleId, partialRead, module);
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
  load.Finish();
}
