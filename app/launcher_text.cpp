/*
 * Joins fixed Russian text with the names passed in and, where a file operation failed, with the
 * reason from fileReason. The functions keep no state and show nothing themselves: the caller puts
 * the returned string in a box or on stderr.
 */
#include "app/launcher_text.h"

#include "base/failure_text.h"

namespace text {

std::string launchFolderFailed(const std::string& folder, const FileFailure& failure) {
  return "Velmora не запущена: не удалось перейти в папку прошивки " + folder + " (" +
         fileReason(failure) + ")";
}

// The two paths are compared as strings, so both must be turned into text the same way.
// AlreadyExists alone does not select the first message: when no free staging name is found,
// `where` is the folder above the copy and the general message is used.
std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure) {
  // What stands where the folder belongs is the user's: never replaced.
  if (failure.kind == FileError::AlreadyExists && where == copy)
    return "Velmora не запущена: на месте копии примера " + copy +
           " лежит не папка (файл или ссылка, которая никуда не ведёт). Удалите его или "
           "переименуйте: при следующем запуске копия примера будет сделана заново";
  return "Velmora не запущена: не удалось создать копию примера в папке " + copy + " (" + where +
         ": " + fileReason(failure) + ")";
}

std::string noConfigurationIn(const std::string& folder) {
  return "Velmora не запущена: в папке прошивки " + folder +
         " нет файлов конфигурации ppsize.cfg и fwtypes.cfg. Положите их рядом с прошивками "
         "или запустите Velmora из меню";
}

std::string exampleWithoutConfiguration(const std::string& copy) {
  return "Velmora не запущена: в копии примера " + copy +
         " нет файлов конфигурации ppsize.cfg и fwtypes.cfg. Удалите эту папку: при следующем "
         "запуске копия примера будет сделана заново";
}

// One text covers an unset and a relative variable, because both reach enterStartFolder as the
// same empty path.
std::string noHomeFor(const std::string& variable) {
  return "Velmora не запущена: копию примера негде сделать, потому что переменная окружения " +
         variable + " не задана или задана не полным путём";
}

std::string launchFailed(const std::string& program, const FileFailure& failure) {
  return "Не удалось запустить " + program + " (" + fileReason(failure) + ")";
}

}  // namespace text
