// What the parts of the Qt forms runtime share: the loaded form and the way the program ends.
#pragma once

#include <string>

class QWidget;

namespace forms_qt {

class FormWindow;

// The form that forms::Run is running, or none.
FormWindow* ActiveForm();
// The running form; calling a form's facility when none runs is a mistake of the program.
FormWindow& RunningForm();

// Makes a form the running one for the scope's lifetime.
class ActiveFormScope {
 public:
  explicit ActiveFormScope(FormWindow& form);
  ActiveFormScope(const ActiveFormScope&) = delete;
  ActiveFormScope& operator=(const ActiveFormScope&) = delete;
  ~ActiveFormScope();
};

// The window that owns dialogs: the running form while it is loaded.
QWidget* DialogOwner();

// The next yield runs the pending events whenever it comes: called as each event's handler
// starts, so that a handler's first yield always lets the window answer.
void RunFirstYieldInFull();

// Ends the process at once with the status; no code of the program runs afterwards.
[[noreturn]] void EndProgram(int status);

// Shows a runtime error that no handler trapped, then ends the program with a failure status.
[[noreturn]] void ReportUntrappedErrorAndEnd(int number, const std::string& description);

}  // namespace forms_qt
