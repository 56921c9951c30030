// The Windows program's entry: the form is the start-up object, and nothing else runs first.
// clang-format off
#include <windows.h>
// clang-format on

#include "main_window/frmQRVL.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
  return RunQuorvel();
}
