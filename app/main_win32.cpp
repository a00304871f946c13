// Velmora on Windows: the tool in a window of the system's own controls.
#include <string>

#include "app/startup.h"
#include "window/win32/wide_text.h"
#include "window/win32/win32_backend.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  Win32Backend backend(instance, showCommand);
  return runVelmora(backend, utf8Text(programPath()));
}
