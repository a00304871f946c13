// The window's own texts, in Russian: its title and captions, what a screen
// reader says of each control, the dialog's filter, and the boxes that only
// the window shows. The core's words are in base/failure_text.h.
#pragma once

#include <string>

#include "files/file_check.h"

namespace text {

// The language of every text the window shows, and so of the toolkit's own.
inline constexpr const char* kLocale = "ru_RU";

inline constexpr const char* kAppTitle = "Velmora v0.2";
inline constexpr const char* kWindowCaption = "Velmora";
inline constexpr const char* kErrorCaption = "Ошибка";
inline constexpr const char* kInfoCaption = "Информация";
inline constexpr const char* kChooseSize = "Выберите размер пула из списка. Прошивка не изменена.";

inline constexpr const char* kLoad = "Загрузить";
inline constexpr const char* kPatch = "Пропатчить";
inline constexpr const char* kExit = "Выход";
inline constexpr const char* kMakeChecksum = "Генерировать CRC файл";
inline constexpr const char* kDialogTitle = "Выбор прошивки";
inline constexpr const char* kDialogFilter = "Прошивки (*.nb0)|*.nb0|Все файлы (*.*)|*.*";

// What a screen reader says of each control: its name, where the control
// shows no caption of its own, and what it does.
inline constexpr const char* kImageFileName = "Файл прошивки";
inline constexpr const char* kImageFileDescription =
    "Полный путь к загруженной прошивке; меняется кнопкой «Загрузить» или перетаскиванием файла "
    "в окно";
inline constexpr const char* kFirmwareTypeName = "Тип прошивки";
inline constexpr const char* kFirmwareTypeDescription =
    "Выбор типа читает из прошивки её текущий размер пула";
inline constexpr const char* kPoolSizeName = "Размер пула";
inline constexpr const char* kPoolSizeDescription =
    "Новый размер пула, который кнопка «Пропатчить» запишет в прошивку";
inline constexpr const char* kLoadDescription = "Открывает окно выбора файла прошивки";
inline constexpr const char* kPatchDescription = "Записывает выбранный размер пула в прошивку";
inline constexpr const char* kExitDescription = "Закрывает программу";
inline constexpr const char* kMakeChecksumDescription =
    "После записи создаёт рядом с прошивкой файл с её контрольной суммой CRC";

// Started where no window can be shown, said on standard error.
inline constexpr const char* kNoDisplay =
    "окно открыть негде: нет дисплея (не заданы DISPLAY и WAYLAND_DISPLAY). Velmora ничего не "
    "сделала; из терминала с прошивками работает velmora-cli (velmora-cli --help)";

// Files dropped onto the window that cannot be loaded.
inline constexpr const char* kDropOneFile =
    "Перетащите в окно только один файл прошивки. Ничего не загружено.";
inline constexpr const char* kDropNotAFile =
    "Перетащить можно только файл прошивки с этого компьютера. Ничего не загружено.";
// The source offered to move or link the file, never to copy it.
inline constexpr const char* kDropOnlyCopy =
    "Перетащить файл в окно можно только копированием: перетащите его снова, удерживая Ctrl. "
    "Ничего не загружено, файл остался на месте.";

// Why the open dialog refuses a file: a sentence saying what to do instead.
std::string openRefusal(OpenRefusal refusal);

}  // namespace text
