#include <string>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_actions/display_text.h"
#include "task_actions/task_actions.h"
#include "task_lists/task_lists.h"

namespace {

constexpr int kWaitPollMilliseconds = 10;
constexpr os::DWORD kWaitMilliseconds = 1000;

std::string TerminationPrompt(const std::string& text, std::int32_t key) {
  return "Are you sure to terminate: " + qRVL::IsolatedForDisplay(text) +
         "   hWnd:" + forms::DecimalText(key);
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

// The entry still names the window it was listed for: a window with that handle is there and
// carries the entry's title. A handle the system has since handed to another window fails.
bool WindowEntryStillCurrent(std::int32_t key, const std::string& text) {
  return qRVL::WindowTitle(static_cast<os::HWND>(key)) == text;
}

// The entry still names the process it was listed for: the process with that ID is there and
// the process list would give it the entry's text. An ID reused by another program fails.
bool ProcessEntryStillCurrent(os::DWORD processId, const std::string& text) {
  return qRVL_EXE::CurrentEntryText(processId) == text;
}

}  // namespace

void frmQRVL::lstTASK_DblClick() { mnuL_KILL_Click(); }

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

void frmQRVL::TerminateWindowOwner() {
  const std::int32_t key = lstTASK.ItemData(lstTASK.ListIndex());
  lblMSG.SetVisible(true);
  lblMSG.SetCaption("Initializing Kill...");
  const std::string text = lstTASK.Text();
  if (forms::MsgBox(TerminationPrompt(text, key), forms::vbOKCancel | forms::vbQuestion,
                    "Terminating process") == forms::vbCancel) {
    HideStatus();
    return;
  }
  // The list is a snapshot: the window may have closed since, and its handle gone to another.
  if (WindowEntryStillCurrent(key, text)) {
    EndWindowOwner(static_cast<os::HWND>(key));
  }
  ReloadAfterTermination();
}

void frmQRVL::EndWindowOwner(os::HWND window) {
  lblMSG.SetCaption("Killing the whole program...");
  os::DWORD processId = 0;
  os::GetWindowThreadProcessId(window, &processId);
  os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, processId));

  lblMSG.SetCaption("Terminating Process...");
  os::TerminateProcess(process.get(), 0);

  lblMSG.SetCaption("Closing the Handle...");
  process.Close();
  const os::RECT everywhere{0, 0, 0, 0};
  os::RedrawWindow(0, &everywhere, 0, os::RDW_INTERNALPAINT);
  forms::DoEvents();
}

void frmQRVL::CleanKillProcess() {
  lblMSG.SetVisible(true);
  lblMSG.SetCaption("Clean kill of the process...");
  const auto processId = static_cast<os::DWORD>(lstTASK.ItemData(lstTASK.ListIndex()));
  // The process may have ended since the list was loaded, and its ID gone to another program.
  if (ProcessEntryStillCurrent(processId, lstTASK.Text())) {
    qRVL_EXE::PostQuitToProcess(processId);
    forms::DoEvents();
    WaitMoreThanOneSecond();
  }
  ReloadAfterTermination();
}

// Loads the list of the mode the form is in now: a mode switch during the termination's yield
// must not leave a list keyed the other way.
void frmQRVL::ReloadAfterTermination() {
  lblMSG.SetCaption("Reloading List...");
  RefreshList();
  HideStatus();
}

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
      os::PostThreadMessageA(thread.th32ThreadID, os::WM_QUIT, 0, 0);
    }
  }
  return found;
}
