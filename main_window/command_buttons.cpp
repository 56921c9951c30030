/*
 * Handles the four command buttons, chosen by index: switch the listing mode, reboot, close and
 * refresh. The listing mode lives in the form's Tag. SwitchListingMode flips it between the two
 * mode tags, changes the captions and the Activate menu item to match, and loads the matching
 * list. RefreshList reloads whichever list the tag names. A forms runtime error thrown by any
 * command is caught in btnCOM_Click and reported in a message box.
 */
#include <string>

#include "main_window/form_description.h"
#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "platform/os.h"
#include "task_lists/task_lists.h"

namespace {
// Window Mode's tag is built with the same DecimalText conversion as other numeric text, so a Tag
// holding the number 0 compares equal to it.
const std::string kWindowModeTag = forms::DecimalText(0);
const std::string kExeModeTag = "1";
}  // namespace

void frmQRVL::btnCOM_Click(std::int16_t Index) {
  try {
    switch (Index) {
      case 0:
        SwitchListingMode();
        break;
      case 1:
        RebootAfterConfirmation();
        break;
      case 2:
        CloseProgram();
        break;
      case 3:
        RefreshList();
        break;
      // Any other index does nothing and raises no error.
      default:
        break;
    }
  } catch (const forms::RuntimeError&) {
    forms::MsgBox("Error Intercepted.\r\nQuorvel is unable to perform that command.",
                  forms::vbOKOnly, "Quorvel ERROR");
    // Hides the status label, so a message a failed command had shown does not stay on screen.
    lblMSG.SetVisible(false);
  }
}

void frmQRVL::SwitchListingMode() {
  const std::string mode = forms::form::Tag();
  // A Tag that matches neither mode leaves the captions, the menu and the list unchanged.
  if (mode == kWindowModeTag) {
    btnCOM(0).SetCaption("Win &Mode");
    lblTXT(0).SetCaption("pID");
    forms::form::SetTag(kExeModeTag);
    mnuL_ACT.SetEnabled(false);
    qRVL_EXE::LoadProcessList(*this);
  } else if (mode == kExeModeTag) {
    btnCOM(0).SetCaption("Exe &Mode");
    lblTXT(0).SetCaption("hWnd");
    forms::form::SetTag(kWindowModeTag);
    mnuL_ACT.SetEnabled(true);
    qRVL::LoadWindowList(*this);
  }
}

void frmQRVL::RebootAfterConfirmation() {
  if (forms::MsgBox("Are you sure to Reboot " + SystemNameInFull() + "?",
                    forms::vbOKCancel | forms::vbQuestion, "Quorvel") == forms::vbCancel) {
    return;
  }
  // A refused reboot would otherwise look as if OK had done nothing at all.
  if (os::ExitWindowsEx(os::EWX_REBOOT, os::EWX_RESERVED_ARGUMENT) == 0) {
    forms::MsgBox("The system did not reboot.\r\n" + os::LastErrorText(), forms::vbExclamation,
                  "Quorvel");
  }
}

void frmQRVL::CloseProgram() {
  forms::form::Unload();
  forms::End();
}

void frmQRVL::RefreshList() {
  // Reads the Tag as a number, not as text: a Tag of "1" gives 1 and loads the process list, and
  // only a Tag worth 0 loads the window list.
  if (forms::TextToNumber(forms::form::Tag()) == 0) {
    qRVL::LoadWindowList(*this);
  } else {
    qRVL_EXE::LoadProcessList(*this);
  }
}
