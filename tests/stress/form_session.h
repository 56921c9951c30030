// The program's own form, run on the real Qt runtime inside a test process and driven from
// the test's code on the GUI thread.
#pragma once

#include <functional>

class QListWidget;
class QWidget;
class frmQRVL;

namespace quorvel_test {

// The form's window and its task list, found by the names the form description gives them;
// null while no form is loaded.
QWidget* FormWidget();
QListWidget* TaskList();

// Runs the form as the program does (its Load loads the window list, then it is shown) and
// calls onceShown on the GUI thread, from the event loop, once the form is shown. Returns when
// something unloads the form (forms::form::Unload), with the runtime's status. A QApplication
// must exist.
int RunForm(frmQRVL& form, const std::function<void()>& onceShown);

// Runs the form, runs the scenario once the form is shown, then unloads the form.
int RunFormScenario(frmQRVL& form, const std::function<void()>& scenario);

}  // namespace quorvel_test
