// The tool's own texts.
#pragma once

namespace text {

inline constexpr const char* kAppTitle = "Velmora v0.2";
inline constexpr const char* kWindowCaption = "Velmora";
// One text covers either file or both being absent. It spells out the file names, so renaming a
// configuration file means changing this and its format text below.
inline constexpr const char* kConfigMissing =
    "Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены";
inline constexpr const char* kFwTypesFormat = "Неправильный формат файла fwtypes.cfg";
inline constexpr const char* kPpSizeFormat = "Неправильный формат файла ppsize.cfg";

inline constexpr const char* kErrorCaption = "Ошибка";
inline constexpr const char* kInfoCaption = "Информация";
inline constexpr const char* kReadError =
    "Ошибка при чтении прошивки, возможно вы выбрали не тот файл";
inline constexpr const char* kWrongSize =
    "Неправильный размер пула, возможно вы выбрали не ту прошивку";
inline constexpr const char* kPatchDone = "Изменение размера пула прошло удачно";
// Like kImageUnchanged, this promises untouched firmware, so it fits only where nothing has been
// written.
inline constexpr const char* kChooseSize = "Выберите размер пула из списка. Прошивка не изменена.";
inline constexpr const char* kImageUnchanged = "Прошивка осталась без изменений.";

inline constexpr const char* kLoad = "Загрузить";
inline constexpr const char* kPatch = "Пропатчить";
inline constexpr const char* kExit = "Выход";
inline constexpr const char* kMakeChecksum = "Генерировать CRC файл";
inline constexpr const char* kDialogTitle = "Выбор прошивки";
// Captions and patterns alternate between vertical bars: two pairs here, *.nb0 first, then *.*. A
// bar inside a caption would shift the pairing.
inline constexpr const char* kDialogFilter = "Прошивки (*.nb0)|*.nb0|Все файлы (*.*)|*.*";

}  // namespace text
