#include <cstdint>
#include <optional>
#include <string>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_actions/display_text.h"
#include "task_actions/task_actions.h"
#include "task_lists/list_load.h"
#include "task_lists/record_text.h"
#include "task_lists/task_lists.h"

namespace {

constexpr int kWaitPollMilliseconds = 10;
constexpr os::DWORD kWaitMilliseconds = 1000;

// Why a termination ended nothing, in the words the user is shown.
struct Refusal {
  std::string why;
};

constexpr os::DWORD kPinToEnd = os::PROCESS_TERMINATE | os::PROCESS_QUERY_INFORMATION;

Refusal SystemRefused(const std::string& reason) {
  return {"the system refused." + (reason.empty() ? std::string() : "\r\n" + reason)};
}

void ShowNothingEnded(const std::string& why) {
  forms::MsgBox("Nothing was ended: " + why + "\r\nThe list is loaded again.", forms::vbExclamation,
                "Quorvel");
}

// The executable of a process, read the way the process list reads it; empty where its module
// snapshot cannot be taken.
std::string ProgramPath(os::DWORD processId) {
  os::MODULEENTRY32 module{};
  return qRVL_EXE::FindProcessModule(processId, 0, module) ? RecordText(module.szExePath)
                                                           : std::string();
}

std::string TerminationPrompt(const std::string& title, std::int32_t key,
                              const std::string& program, os::DWORD processId) {
  const std::string file = program.empty() ? std::string("(its file cannot be read)")
                                           : qRVL::IsolatedForDisplay(program);
  return "Are you sure to terminate: " + qRVL::IsolatedForDisplay(title) +
         "   hWnd:" + forms::DecimalText(key) + "\r\nProgram: " + file + " (PID " +
         forms::DecimalText(static_cast<std::int64_t>(processId)) + ")";
}

// Waits until more than one second has passed: a reading exactly one second after the first
// does not end the wait. It is measured on the system's millisecond count, which no change of
// the time of day moves, so the end of summer time or a clock set back does not stretch it to
// an hour; the unsigned difference stays right where the count wraps. The wait handles no
// event, and sleeps between readings so as not to keep a core busy.
void WaitMoreThanOneSecond() {
  const os::DWORD start = os::GetTickCount();
  while (static_cast<os::DWORD>(os::GetTickCount() - start) <= kWaitMilliseconds) {
    forms::Sleep(kWaitPollMilliseconds);
  }
}

// The opened process was running when the list was loaded. Asking also tells whether it still
// runs: on Linux the question fails once it has ended, so whatever was read by its ID before
// the question was read of this very process.
std::optional<Refusal> RunningSinceBeforeTheLoad(const os::ScopedHandle& process) {
  os::FILETIME created{};
  os::FILETIME exited{};
  os::FILETIME kernel{};
  os::FILETIME user{};
  if (os::GetProcessTimes(process.get(), &created, &exited, &kernel, &user) == 0) {
    return Refusal{"the program has ended."};
  }
  // Times are only as fine as the system's clock tick: one that started in the same tick as
  // the load is taken as new.
  if (FileTimeValue(created) >= ListLoadedAt()) {
    return Refusal{
        "the program now behind this entry started after the list was loaded, so it "
        "is not the one listed."};
  }
  return std::nullopt;
}

// What stands in the way when the window's owner, as the system names it now, is not the
// process pinned.
std::optional<Refusal> OwnerNoLongerPinned(os::HWND window, os::DWORD pinned) {
  const os::WindowOwner owner = os::WindowOwnerOf(window);
  if (owner.processId == pinned && pinned != 0) {
    return std::nullopt;
  }
  if (os::IsWindow(window) == 0) {
    return Refusal{"the window has closed."};
  }
  if (owner.processId != 0) {
    return Refusal{"the window now belongs to another program."};
  }
  switch (owner.unknownBecause) {
    case os::OwnerUnknownBecause::ItHidesItsProcessInformation:
      return Refusal{"the program does not let others read its process information."};
    case os::OwnerUnknownBecause::ItBelongsToAnotherUser:
      return Refusal{"the program that owns the window belongs to another user."};
    case os::OwnerUnknownBecause::NotSaid:
      break;
  }
  return Refusal{"the program that owns the window cannot be told for certain."};
}

// The checks before the prompt, made on the process already pinned, so that the prompt names
// the process that OK would end.
std::optional<Refusal> CheckBeforePrompt(os::HWND window, os::DWORD processId,
                                         const os::ScopedHandle& process,
                                         const std::string& openFailure) {
  if (processId == 0) {
    return OwnerNoLongerPinned(window, processId);
  }
  if (!process.valid()) {
    if (auto moved = OwnerNoLongerPinned(window, processId)) {
      return moved;
    }
    return SystemRefused(openFailure);
  }
  return RunningSinceBeforeTheLoad(process);
}

// The checks after OK: the window is still there and still owned by the pinned process, and
// that process still runs. The owner is asked first, the process after: should the ID have
// been handed on meanwhile, the second question fails.
std::optional<Refusal> CheckAfterConfirmation(os::HWND window, os::DWORD processId,
                                              const os::ScopedHandle& process) {
  if (auto moved = OwnerNoLongerPinned(window, processId)) {
    return moved;
  }
  return RunningSinceBeforeTheLoad(process);
}

// The entry still names the process it was listed for: the process list would give the pinned
// process the entry's text, and it was running when the list was loaded.
std::optional<Refusal> CheckProcessEntry(os::DWORD processId, const std::string& text,
                                         const os::ScopedHandle& process,
                                         const std::string& openFailure) {
  const std::optional<std::string> current = qRVL_EXE::CurrentEntryText(processId);
  if (!current) {
    return Refusal{"the process has ended, or its program can no longer be read."};
  }
  if (*current != text) {
    return Refusal{"the process ID now belongs to another program."};
  }
  if (!process.valid()) {
    return SystemRefused(openFailure);
  }
  return RunningSinceBeforeTheLoad(process);
}

}  // namespace

void frmQRVL::lstTASK_DblClick() { mnuL_KILL_Click(); }

// Delete is the keyboard's double-click: Terminate, confirmation included. With no entry
// selected there is nothing it could name, and it does nothing.
void frmQRVL::lstTASK_KeyDown(int KeyCode, int Shift) {
  if (KeyCode == forms::vbKeyDelete && Shift == 0 && lstTASK.ListIndex() >= 0) {
    mnuL_KILL_Click();
  }
}

void frmQRVL::mnuL_KILL_Click() {
  try {
    if (forms::TextToNumber(forms::form::Tag()) == 0) {
      TerminateWindowOwner();
    } else {
      CleanKillProcess();
    }
  } catch (const forms::RuntimeError&) {
    forms::MsgBox("Error Intercepted.\r\nQuorvel is unable to terminate the program.",
                  forms::vbOKOnly, "Quorvel Error");
    lblMSG.SetVisible(false);
  }
}

void frmQRVL::HideStatus() {
  lblMSG.SetVisible(false);
  lblMSG.SetCaption("");
}

// The owner is pinned (its handle opened) before anything about it is checked or shown, and
// every later check and the kill itself go through that handle: a process ID handed on to
// another program meanwhile cannot be hit. Titles are not compared; a title may change at any
// time, and the prompt shows the one the window has now.
void frmQRVL::TerminateWindowOwner() {
  const std::int32_t key = lstTASK.ItemData(lstTASK.ListIndex());
  const auto window = static_cast<os::HWND>(key);
  lblMSG.SetVisible(true);
  lblMSG.SetCaption("Initializing Kill...");
  const std::string title = qRVL::WindowTitle(window);
  const os::DWORD processId = os::WindowOwnerOf(window).processId;
  os::ScopedHandle process(processId != 0 ? os::OpenProcess(kPinToEnd, 0, processId) : 0);
  const std::string openFailure = process.valid() ? std::string() : os::LastErrorText();
  // Read before the pinned process is asked whether it still runs, so that the path is its own.
  const std::string program = process.valid() ? ProgramPath(processId) : std::string();
  if (const auto refusal = CheckBeforePrompt(window, processId, process, openFailure)) {
    process.Close();
    EndNothing(refusal->why);
    return;
  }
  if (forms::MsgBox(TerminationPrompt(title, key, program, processId),
                    forms::vbOKCancel | forms::vbQuestion,
                    "Terminating process") == forms::vbCancel) {
    HideStatus();
    return;
  }
  lblMSG.SetCaption("Killing the whole program...");
  if (const auto refusal = CheckAfterConfirmation(window, processId, process)) {
    process.Close();
    EndNothing(refusal->why);
    return;
  }
  EndPinnedProcess(process);
}

void frmQRVL::EndPinnedProcess(os::ScopedHandle& process) {
  lblMSG.SetCaption("Terminating Process...");
  const bool ended = os::TerminateProcess(process.get(), 0) != 0;
  const std::string failure = ended ? std::string() : os::LastErrorText();

  lblMSG.SetCaption("Closing the Handle...");
  process.Close();
  const os::RECT everywhere{0, 0, 0, 0};
  os::RedrawWindow(0, &everywhere, 0, os::RDW_INTERNALPAINT);
  forms::DoEvents();
  if (!ended) {
    ShowNothingEnded(SystemRefused(failure).why);
  }
  ReloadAfterTermination();
}

void frmQRVL::EndNothing(const std::string& why) {
  ShowNothingEnded(why);
  ReloadAfterTermination();
}

// The process is pinned before its entry is checked, and stays pinned while its threads are
// posted; the quit messages go to the threads of that process only.
void frmQRVL::CleanKillProcess() {
  lblMSG.SetVisible(true);
  lblMSG.SetCaption("Clean kill of the process...");
  const auto processId = static_cast<os::DWORD>(lstTASK.ItemData(lstTASK.ListIndex()));
  os::ScopedHandle process(os::OpenProcess(os::PROCESS_QUERY_INFORMATION, 0, processId));
  const std::string openFailure = process.valid() ? std::string() : os::LastErrorText();
  if (const auto refusal = CheckProcessEntry(processId, lstTASK.Text(), process, openFailure)) {
    process.Close();
    EndNothing(refusal->why);
    return;
  }
  qRVL_EXE::PostQuitToProcess(processId);
  process.Close();
  forms::DoEvents();
  WaitMoreThanOneSecond();
  ReloadAfterTermination();
}

// Loads the list of the mode the form is in now: a mode switch during the termination's yield
// must not leave a list keyed the other way.
void frmQRVL::ReloadAfterTermination() {
  lblMSG.SetCaption("Reloading List...");
  RefreshList();
  // What the new list could not read stays in view.
  if (!WalkNoticeShown()) {
    HideStatus();
  }
}

namespace {

// The thread is opened before its quit is posted and closed after: while it is held, its ID
// cannot pass to a thread of another process, and one that went to another process before it
// was opened is passed over. The snapshot's word on the owner is an old one.
void PostQuitToThreadOf(os::DWORD threadId, os::DWORD processId) {
  const os::ScopedHandle thread(os::OpenThread(os::THREAD_QUERY_INFORMATION, 0, threadId));
  if (thread.valid() && os::GetProcessIdOfThread(thread.get()) == processId) {
    os::PostThreadMessageA(threadId, os::WM_QUIT, 0, 0);
  }
}

}  // namespace

bool qRVL_EXE::PostQuitToProcess(os::DWORD processId) {
  bool found = false;
  os::THREADENTRY32 thread{};
  // The snapshot holds the threads of every process; the ID does not narrow it.
  const os::ScopedHandle snapshot(os::CreateToolhelp32Snapshot(os::TH32CS_SNAPTHREAD, processId));
  if (snapshot.get() == os::INVALID_HANDLE_VALUE) {
    return false;
  }
  thread.dwSize = sizeof thread;
  for (os::BOOL more = os::Thread32First(snapshot.get(), &thread); more != 0;
       more = os::Thread32Next(snapshot.get(), &thread)) {
    if (thread.th32OwnerProcessID == processId) {
      found = true;
      PostQuitToThreadOf(thread.th32ThreadID, processId);
    }
  }
  return found;
}
