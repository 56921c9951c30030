// The system's name for the version label: the kernel's own name, as uname gives it.
#include <sys/utsname.h>

#include <string>

#include "platform/forms.h"

std::string forms::SystemName() {
  utsname system{};
  if (uname(&system) != 0 || system.sysname[0] == '\0') {
    return "Linux";
  }
  return system.sysname;
}
