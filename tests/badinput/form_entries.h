// The entries of the running form's task list, read through the form's own controls: each
// entry is selected as a user would, and what the list and the detail boxes then show is
// taken down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class frmQRVL;

namespace quorvel_badinput {

struct ShownEntry {
  std::string text;         // the list's text of the selected entry
  std::string handle_box;   // what the hWnd / pID box shows
  std::string details_box;  // what the Window box shows
};

// Selects the entry with this key and reads what the form shows; nullopt when the list has
// no entry with the key. Runs on the GUI thread while the form is loaded.
std::optional<ShownEntry> SelectEntryWithKey(std::int32_t key);

// The commands of the form's buttons, raised through the form as the runtime raises them.
void ClickRefresh(frmQRVL& form);
void ClickModeSwitch(frmQRVL& form);
bool InWindowMode();
// Selects the entry with the key, activates it from the popup menu's Activate, and returns
// once the handler has run.
void ActivateEntryWithKey(frmQRVL& form, std::int32_t key);
// Selects the entry with the key, asks to terminate it from the popup menu's Terminate, and
// answers the confirmation with Cancel; the confirmation's text, or nullopt when none came.
std::optional<std::string> CancelledTerminationPrompt(frmQRVL& form, std::int32_t key);

}  // namespace quorvel_badinput
