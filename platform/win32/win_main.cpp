// The Windows program's entry: the form is the start-up object, and nothing else runs first.
// The form's header brings in the program's own names for system values; windows.h comes after
// it, as its macros would otherwise rewrite them.
#include "main_window/frmQRVL.h"

// clang-format off
#include <windows.h>
// clang-format on

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
  return RunQuorvel();
}
