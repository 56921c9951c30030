// A form whose handlers only write down what the runtime raised, in order, as
// "Click btnCOM(3)" or "Click mnuL_ACT"; a test may give it something to do on an event.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main_window/form_description.h"
#include "platform/forms.h"
#include "tests/linux/forms/gui_driver.h"

namespace forms_test {

std::string ControlName(int row);
std::string Describe(forms::Event event, forms::EventSource source);

class RecordingSink final : public forms::EventSink {
 public:
  void Raise(forms::Event event, forms::EventSource source) override {
    log.push_back(Describe(event, source));
    if (reaction) {
      reaction(event, source);
    }
  }

  // Read and written on the GUI thread only.
  std::vector<std::string> log;
  std::function<void(forms::Event, forms::EventSource)> reaction;
};

// Runs the program's described form with the sink while the scenario drives it.
inline int RunDescribedForm(RecordingSink& sink, const std::function<void(GuiDriver&)>& scenario) {
  return RunWithScenario([&sink] { return forms::Run(FormDescription(), sink); }, scenario);
}

}  // namespace forms_test
