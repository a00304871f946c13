#include "app/launcher_text.h"

#include "base/failure_text.h"

namespace text {

std::string launchFolderFailed(const std::string& folder, const FileFailure& failure) {
  return "Velmora не запущена: не удалось перейти в папку прошивки " + folder + " (" +
         fileReason(failure) + ")";
}

std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure) {
  return "Velmora не запущена: не удалось создать копию примера в папке " + copy + " (" + where +
         ": " + fileReason(failure) + ")";
}

std::string launchFailed(const std::string& program, const FileFailure& failure) {
  return "Не удалось запустить " + program + " (" + fileReason(failure) + ")";
}

}  // namespace text
