// velmora-open: the launcher the desktop entry starts. It finds the folder
// the tool must work in (app/launcher.h), changes to it and becomes the
// tool; what stops it is shown in an error box, since a program started
// from the desktop has no terminal to say it on.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/launcher.h"
#include "app/launcher_text.h"
#include "files/process.h"
#include "ui/form_text.h"
#include "window/qt/qt_backend.h"

namespace {

// Where the package puts the tool and its example.
constexpr const char* kProgram = VELMORA_PROGRAM;
constexpr const char* kExample = VELMORA_EXAMPLE;

int refuse(const char* launcherName, const std::string& message) {
  // Started from a terminal without a display (ssh), Qt could show no box
  // and would abort: the message goes where it can be read.
  if (!qtHasDisplay()) {
    std::fprintf(stderr, "%s: %s\n", launcherName, message.c_str());
    return 1;
  }
  QtBackend backend(launcherName, text::kLocale);
  backend.showMessageBox(message, text::kErrorCaption, BoxKind::Error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(text::kLauncherUsage, stdout);
    return 0;
  }
  const fs::path data = launcher::userDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  const std::optional<std::string> refused = launcher::enterStartFolder(
      argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt, kExample,
      data.empty() ? fs::path() : data / "velmora" / "example", "HOME");
  if (refused) return refuse(argv[0], *refused);
  // The tool ignores its command line: it is given its own name only.
  const files::Status started = files::startProgram(kProgram);
  return refuse(argv[0], text::launchFailed(kProgram, started.failure()));
}
