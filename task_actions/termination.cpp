#include <string>

#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_actions/task_actions.h"
#include "task_lists/task_lists.h"

namespace {

constexpr int kWaitPollMilliseconds = 10;
constexpr float kSecondsPerDay = 86400.0f;

std::string TerminationPrompt(const std::string& text, std::int32_t key) {
  return "Are you sure to terminate: " + text + "   hWnd:" + forms::DecimalText(key);
}

// Waits until the seconds timer reads more than one second past its first reading. The timer
// restarts at midnight; a reading below the first one is taken as the next day's. The wait
// handles no event, and sleeps between readings so as not to keep a core busy.
void WaitMoreThanOneSecond() {
  const float start = forms::Timer();
  const float deadline = start + 1.0f;
  for (;;) {
    float now = forms::Timer();
    if (now < start) {
      now += kSecondsPerDay;
    }
    if (now > deadline) {
      return;
    }
    forms::Sleep(kWaitPollMilliseconds);
  }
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
  const std::string prompt = TerminationPrompt(lstTASK.Text(), key);
  if (forms::MsgBox(prompt, forms::vbOKCancel | forms::vbQuestion, "Terminating process") ==
      forms::vbCancel) {
    HideStatus();
    return;
  }

  lblMSG.SetCaption("Killing the whole program...");
  os::DWORD processId = 0;
  os::GetWindowThreadProcessId(static_cast<os::HWND>(key), &processId);
  os::ScopedHandle process(os::OpenProcess(os::PROCESS_TERMINATE, 0, processId));

  lblMSG.SetCaption("Terminating Process...");
  os::TerminateProcess(process.get(), 0);

  lblMSG.SetCaption("Closing the Handle...");
  process.Close();
  const os::RECT everywhere{0, 0, 0, 0};
  os::RedrawWindow(0, &everywhere, 0, os::RDW_INTERNALPAINT);
  forms::DoEvents();

  lblMSG.SetCaption("Reloading List...");
  qRVL::LoadWindowList(*this);
  HideStatus();
}

void frmQRVL::CleanKillProcess() {
  lblMSG.SetVisible(true);
  lblMSG.SetCaption("Clean kill of the process...");
  const auto processId = static_cast<os::DWORD>(lstTASK.ItemData(lstTASK.ListIndex()));
  qRVL_EXE::PostQuitToProcess(processId);
  forms::DoEvents();
  WaitMoreThanOneSecond();

  lblMSG.SetCaption("Reloading List...");
  qRVL_EXE::LoadProcessList(*this);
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
