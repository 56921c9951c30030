// A program that imports a function Windows XP does not have (Vista's locale names): the import
// check must refuse it.
#include <windows.h>

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  return GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0 ? 0 : 1;
}
