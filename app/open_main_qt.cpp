// velmora-open: the launcher the desktop entry starts. It finds the folder
// the tool must work in (app/launcher.h), changes to it and becomes the
// tool; what stops it is shown in an error box, since a program started
// from the desktop has no terminal to say it on.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/launcher.h"
#include "app/launcher_text.h"
#include "config/configuration.h"
#include "files/replace.h"
#include "ui/form_text.h"
#include "window/qt/qt_backend.h"

namespace {

// Where the package puts the tool and its example.
constexpr const char* kProgram = VELMORA_PROGRAM;
constexpr const char* kExample = VELMORA_EXAMPLE;

int refuse(const char* launcherName, const std::string& message) {
  // Started from a terminal without a display (ssh), Qt could show no box
  // and would abort: the message goes where it can be read.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "%s: %s\n", launcherName, message.c_str());
    return 1;
  }
  QtBackend backend(launcherName);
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
  if (argc > 1) {
    const std::string folder = launcher::folderOfFile(argv[1]);
    if (fileio::Status s = fileio::changeFolder(folder); !s)
      return refuse(argv[0], text::launchFolderFailed(folder, s.failure()));
    // The tool's own box would not say which folder it looked in.
    if (!holdsConfiguration(".")) return refuse(argv[0], text::noConfigurationIn(folder));
  } else if (!holdsConfiguration(".")) {
    const fs::path data =
        launcher::userDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (data.empty()) return refuse(argv[0], text::noHomeFor("HOME"));
    const fs::path copy = data / "velmora" / "example";
    fs::path where;
    fileio::Status s = launcher::makeOwnCopy(kExample, copy, where);
    if (s) s = fileio::changeFolder(copy);
    if (!s)
      return refuse(
          argv[0], text::exampleCopyFailed(
                       copy.string(), where.empty() ? copy.string() : where.string(), s.failure()));
    if (!holdsConfiguration("."))
      return refuse(argv[0], text::exampleWithoutConfiguration(copy.string()));
  }
  // The tool ignores its command line: it is given its own name only.
  char* const arguments[] = {const_cast<char*>(kProgram), nullptr};
  ::execv(kProgram, arguments);
  const int error = errno;
  const FileError kind = error == ENOENT   ? FileError::NotFound
                         : error == EACCES ? FileError::AccessDenied
                                           : FileError::Other;
  return refuse(argv[0], text::launchFailed(
                             kProgram, FileFailure{kind, static_cast<std::uint32_t>(error), {}}));
}
