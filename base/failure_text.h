// The core's words, in Russian: each failure that the layers below report as
// values (base/failure.h) and what a Patch or the configuration says, as
// every front end shows them. The window's own texts are in ui/form_text.h,
// velmora-cli's in cli/cli_text.h, the launcher's in app/launcher_text.h.
#pragma once

#include <cstddef>
#include <string>

#include "base/failure.h"

namespace text {

inline constexpr const char* kConfigMissing =
    "Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены";

inline constexpr const char* kReadError =
    "Ошибка при чтении прошивки, возможно вы выбрали не тот файл";
inline constexpr const char* kWrongSize =
    "Неправильный размер пула, возможно вы выбрали не ту прошивку";
inline constexpr const char* kPatchDone = "Изменение размера пула прошло удачно";
inline constexpr const char* kImageUnchanged = "Прошивка осталась без изменений.";

// The configuration is not in `folder`: kConfigMissing and where.
std::string configMissingIn(const std::string& folder);

// A file service's failure, short and lower case: "на диске нет места";
// one without a kind of its own by the system's code, or, where there is
// none, by its detail.
std::string fileReason(const FileFailure& failure);

// Why the configuration did not load, as the window shows it: "Неправильный
// формат файла fwtypes.cfg".
std::string configFailure(const ConfigFailure& failure);

// What a Patch did not do, without the image's state: "не удалось открыть
// прошивку (нет доступа)".
std::string patchFailure(const PatchFailure& failure);
// The error box of a Patch that left the image as it was, and of one that
// replaced it but left something undone.
std::string patchNotDone(const PatchFailure& failure);
std::string patchPartlyDone(const PatchFailure& failure);

}  // namespace text
