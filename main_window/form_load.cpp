/*
 * Prepares the main window as it loads: it puts the window in the topmost layer, sets the form's
 * tag to "0", writes the program's version and the system's version into their labels, and then
 * loads the window list. The two helpers only build label text.
 */
#include "main_window/frmQRVL.h"
#include "main_window/qRVL_topmost.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/task_lists.h"

namespace {

// Minor is padded to two digits and revision to four, so version 1.2.3 shows as "v1.02.0003".
std::string ProgramVersionText(const forms::Version& version) {
  return "v" + forms::DecimalText(version.major) + "." + forms::ZeroPadded(version.minor, 2) + "." +
         forms::ZeroPadded(version.revision, 4);
}

std::string SystemVersionText() {
  os::OSVERSIONINFO info{};
  // GetVersionExA needs the structure's size filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  os::GetVersionExA(&info);
  // Windows 9x packs the major and minor version into the upper half of the build number.
  return forms::SystemName() + " v" + forms::DecimalText(info.dwMajorVersion) + "." +
         forms::DecimalText(info.dwMinorVersion) + "." +
         forms::DecimalText(info.dwBuildNumber & 0xFFFFu);
}

}  // namespace

bool qRVL::SetTopmost(os::HWND window, bool on) {
  const os::HWND layer = on ? os::HWND_TOPMOST : os::HWND_NOTOPMOST;
  // The zero position and size are ignored because SWP_NOSIZE and SWP_NOMOVE are set.
  return os::SetWindowPos(window, layer, 0, 0, 0, 0,
                          os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOREDRAW) != 0;
}

void frmQRVL::Form_Load() {
  qRVL::SetTopmost(forms::form::hWnd(), true);
  forms::form::SetTag(forms::DecimalText(0));
  lblVER.SetCaption(ProgramVersionText(forms::AppVersion()));
  lblWINVER.SetCaption(SystemVersionText());
  qRVL::LoadWindowList(*this);
}
