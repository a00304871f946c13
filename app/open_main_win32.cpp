// velmora-open.exe: the launcher that the Start menu and the file manager's
// "Open with Velmora" start. It finds the folder the tool must work in
// (app/launcher.h), changes to it and starts velmora.exe from its own folder
// there; what stops it is shown in an error box. The user's own copy of the
// example lies in %LOCALAPPDATA%\Velmora\example, made from the example
// beside the launcher.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/launcher.h"
#include "app/launcher_text.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "files/process.h"
#include "ui/form_text.h"
#include "window/win32/win32_backend.h"

namespace fs = std::filesystem;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  const auto refuse = [&](const std::string& message) {
    Win32Backend backend(instance, showCommand);
    backend.showMessageBox(message, text::kErrorCaption, BoxKind::Error);
    return 1;
  };
  const fs::path here = fs::path(programPath()).parent_path();
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::optional<std::string> image;
  if (argv && argc > 1) {
    const std::wstring_view file(argv[1]);
    image = utf8FromUtf16(std::u16string(file.begin(), file.end()));
  }
  if (argv) ::LocalFree(argv);
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  const bool known = local && *local && fs::path(local).is_absolute();
  const std::optional<std::string> refused = launcher::enterStartFolder(
      image, here / L"example", known ? fs::path(local) / L"Velmora" / L"example" : fs::path(),
      "LOCALAPPDATA");
  if (refused) return refuse(*refused);

  // The tool ignores its command line: it is given its own name only.
  const fs::path program = here / L"velmora.exe";
  const files::Status started = files::startProgram(program);
  if (!started) return refuse(text::launchFailed(textFromPath(program), started.failure()));
  return 0;
}
