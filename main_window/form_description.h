// The main window described as data: its properties, its controls and its popup menu. Every
// forms runtime builds the real window from this description.
#pragma once

#include <string>

#include "platform/forms.h"

namespace form_rows {

// Rows of the control table, in screen order from top to bottom and left to right.
enum Control : int {
  lstTASK,
  btnWORK,
  lblTXT_0,
  txtHWND,
  lblTXT_1,
  txtWIN,
  corGFX,
  btnCOM_0,
  btnCOM_3,
  btnCOM_1,
  btnCOM_2,
  lblWINVER,
  lblMSG,
  lblVER,
  kControlCount
};

// Rows of the popup menu's items.
enum MenuItem : int { mnuL_KILL, mnuL_ACT, Z_sep1, mnuL_END, kMenuItemCount };

}  // namespace form_rows

const forms::FormSpec& FormDescription();

// The system the program runs on, spelt out as the reboot's words name it: "Windows" where the
// version label abbreviates it to "Win", else the label's own name ("Linux").
std::string SystemNameInFull();
