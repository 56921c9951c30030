#include "tests/linux/forms/recording_sink.h"

namespace forms_test {

std::string ControlName(int row) {
  const forms::ControlSpec& control = FormDescription().controls[static_cast<std::size_t>(row)];
  std::string name(control.name);
  if (control.arrayIndex >= 0) {
    name += "(" + std::to_string(control.arrayIndex) + ")";
  }
  return name;
}

std::string Describe(forms::Event event, forms::EventSource source) {
  const char* what = event == forms::Event::Load    ? "Load"
                     : event == forms::Event::Click ? "Click"
                                                    : "DblClick";
  switch (source.kind) {
    case forms::EventSource::Kind::Control:
      return std::string(what) + " " + ControlName(source.row);
    case forms::EventSource::Kind::MenuItem:
      return std::string(what) + " " +
             std::string(FormDescription().menu.items[static_cast<std::size_t>(source.row)].name);
    case forms::EventSource::Kind::Form:
      break;
  }
  return std::string(what) + " " + std::string(FormDescription().name);
}

}  // namespace forms_test
