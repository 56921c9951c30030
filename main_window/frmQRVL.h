// The program's only window and its start-up object. Its event handlers are defined in the
// folders of the subsystems they belong to.
#pragma once

#include <cstdint>
#include <string>

#include "main_window/form_description.h"
#include "platform/forms.h"
#include "platform/os.h"

class frmQRVL final : public forms::EventSink {
 public:
  // The forwarding entry through which the runtime reaches every handler.
  void Raise(forms::Event event, forms::EventSource source) override;

  // main_window/
  void Form_Load();
  void btnCOM_Click(std::int16_t Index);

  // task_actions/
  void lstTASK_Click();
  void lstTASK_DblClick();
  void lstTASK_KeyDown(int KeyCode, int Shift);
  void lstTASK_ContextMenu();
  void btnWORK_Click();
  void mnuL_ACT_Click();
  void mnuL_KILL_Click();

  static forms::CommandButton btnCOM(int index);
  static forms::Label lblTXT(int index);

  static constexpr forms::ListBox lstTASK{forms::ControlId{form_rows::lstTASK}};
  static constexpr forms::TextBox txtHWND{forms::ControlId{form_rows::txtHWND}};
  static constexpr forms::TextBox txtWIN{forms::ControlId{form_rows::txtWIN}};
  static constexpr forms::Label lblWINVER{forms::ControlId{form_rows::lblWINVER}};
  static constexpr forms::Label lblMSG{forms::ControlId{form_rows::lblMSG}};
  static constexpr forms::Label lblVER{forms::ControlId{form_rows::lblVER}};
  static constexpr forms::MenuItem mnuL_KILL{forms::MenuItemId{form_rows::mnuL_KILL}};
  static constexpr forms::MenuItem mnuL_ACT{forms::MenuItemId{form_rows::mnuL_ACT}};

 private:
  void SwitchListingMode();
  void RebootAfterConfirmation();
  void CloseProgram();
  void RefreshList();

  void TerminateWindowOwner();
  void EndPinnedProcess(os::ScopedHandle& process);
  // Says why nothing was ended, then loads the list again.
  void EndNothing(const std::string& why);
  void CleanKillProcess();
  void ReloadAfterTermination();
  void HideStatus();
};

// Creates the main window and runs the program until it ends; returns the exit status.
int RunQuorvel();
