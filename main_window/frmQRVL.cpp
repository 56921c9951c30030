/*
 * Routes each event from the runtime to the form's handler. Raise sorts events by source kind: a
 * form Load goes to Form_Load, control events go to RaiseControlEvent, and menu events go to
 * RaiseMenuEvent. Events that match no pair are dropped. btnCOM and lblTXT turn control-array
 * indexes into table rows, and RunQuorvel hands a new form to forms::Run.
 */
#include "main_window/frmQRVL.h"

#include <stdexcept>

#include "main_window/form_description.h"

namespace {

using forms::Event;
using forms::EventSource;

void RaiseControlEvent(frmQRVL& form, Event event, EventSource source) {
  using namespace form_rows;
  const int row = source.row;
  // The row must be a row of FormDescription's control table.
  const forms::ControlSpec& control = FormDescription().controls[static_cast<std::size_t>(row)];
  // The button array is matched by name rather than row, so a click on any element passes that
  // element's arrayIndex.
  if (control.name == "btnCOM" && event == Event::Click) {
    form.btnCOM_Click(static_cast<std::int16_t>(control.arrayIndex));
  } else if (row == lstTASK && event == Event::Click) {
    form.lstTASK_Click();
  } else if (row == lstTASK && event == Event::DblClick) {
    form.lstTASK_DblClick();
  } else if (row == lstTASK && event == Event::KeyDown) {
    form.lstTASK_KeyDown(source.keyCode, source.shift);
  } else if (row == lstTASK && event == Event::ContextMenu) {
    form.lstTASK_ContextMenu();
  } else if (row == btnWORK && event == Event::Click) {
    form.btnWORK_Click();
  }
}

void RaiseMenuEvent(frmQRVL& form, Event event, int row) {
  // Only Click is handled, so the separator and mnuL_END have no handler.
  if (event != Event::Click) {
    return;
  }
  if (row == form_rows::mnuL_KILL) {
    form.mnuL_KILL_Click();
  } else if (row == form_rows::mnuL_ACT) {
    form.mnuL_ACT_Click();
  }
}

}  // namespace

void frmQRVL::Raise(Event event, EventSource source) {
  switch (source.kind) {
    case EventSource::Kind::Form:
      if (event == Event::Load) {
        Form_Load();
      }
      break;
    case EventSource::Kind::Control:
      RaiseControlEvent(*this, event, source);
      break;
    case EventSource::Kind::MenuItem:
      RaiseMenuEvent(*this, event, source.row);
      break;
  }
}

forms::CommandButton frmQRVL::btnCOM(int index) {
  using namespace form_rows;
  // Indexes are listed in array order while rows follow screen order, so btnCOM(1) gives btnCOM_1,
  // which is row 9. The index must be 0 to 3.
  static constexpr int kRows[] = {btnCOM_0, btnCOM_1, btnCOM_2, btnCOM_3};
  return forms::CommandButton(forms::ControlId{kRows[index]});
}

forms::Label frmQRVL::lblTXT(int index) {
  // Any index other than 0 gives lblTXT_1.
  return forms::Label(forms::ControlId{index == 0 ? form_rows::lblTXT_0 : form_rows::lblTXT_1});
}

int RunQuorvel() {
  frmQRVL form;
  return forms::Run(FormDescription(), form);
}
