// Velmora on Windows: the tool in a window of the system's own controls.
#include <string>

#include "app/startup.h"
#include "window/win32/wide_text.h"
#include "window/win32/win32_backend.h"

namespace {

std::string executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return utf8Text(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  Win32Backend backend(instance, showCommand);
  return runVelmora(backend, executablePath());
}
