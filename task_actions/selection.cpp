#include "main_window/frmQRVL.h"
#include "platform/forms.h"
#include "task_actions/display_text.h"

void frmQRVL::lstTASK_Click() {
  const int selected = lstTASK.ListIndex();
  if (selected < 0) {
    return;
  }
  txtHWND.SetText(forms::DecimalText(lstTASK.ItemData(selected)));
  // The entry keeps the exact text (activation matches it); the box shows it so that nothing in
  // it can pass for a line or words of the program's own.
  txtWIN.SetText(qRVL::IsolatedForDisplay(lstTASK.Text()));
  txtWIN.SetToolTipText(qRVL::IsolatedForDisplay(lstTASK.Text()));
}

void frmQRVL::btnWORK_Click() { forms::form::PopupMenu(); }

// The keyboard's way to the same menu: it opens at the entry it acts on, where the eye already
// is, and not at a mouse pointer that may be anywhere.
void frmQRVL::lstTASK_ContextMenu() {
  forms::form::PopupMenuAtSelectedEntry(forms::ControlId{form_rows::lstTASK});
}

// Goes by the entry's text, not its key: the runtime brings the window of that title forward.
// A window that closed or changed its title is simply not found, and nothing is reported.
void frmQRVL::mnuL_ACT_Click() {
  forms::IgnoringRuntimeError([] { forms::AppActivate(lstTASK.Text()); });
  forms::IgnoringRuntimeError([] { forms::DoEvents(); });
}
