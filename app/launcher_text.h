// The launcher's texts, in Russian: why Velmora was not started.
#pragma once

#include <string>

#include "base/failure.h"

namespace text {

std::string launchFolderFailed(const std::string& folder, const FileFailure& failure);
std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure);
std::string launchFailed(const std::string& program, const FileFailure& failure);
// "Open with" on an image in a folder without the two files.
std::string noConfigurationIn(const std::string& folder);
// The user's copy of the example is there, without the two files.
std::string exampleWithoutConfiguration(const std::string& copy);
// No home folder to make the copy of the example in: `variable` (HOME,
// LOCALAPPDATA) is unset or not a full path.
std::string noHomeFor(const std::string& variable);

// What velmora-open --help prints.
inline constexpr const char* kLauncherUsage =
    "velmora-open [ФАЙЛ]: запускает Velmora там, где она должна работать.\n"
    "  с файлом прошивки  в папке этого файла (файл не загружается сам:\n"
    "                     нажмите «Загрузить» и выберите его)\n"
    "  без файла          в текущей папке, если в ней есть fwtypes.cfg и ppsize.cfg,\n"
    "                     иначе в своей копии примера\n"
    "Так её запускают меню и «Открыть с помощью» для файлов .nb0.\n";

}  // namespace text
