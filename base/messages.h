// Every text the tool shows, in Russian, in one place: the interface's own
// texts, and the user's words for each failure that the layers below report
// as values (base/failure.h). A reworded message changes here only, for both
// platforms and every program.
#pragma once

#include <cstddef>
#include <string>

#include "base/failure.h"

namespace text {

inline constexpr const char* kAppTitle = "Velmora v0.2";
inline constexpr const char* kWindowCaption = "Velmora";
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
inline constexpr const char* kChooseSize = "Выберите размер пула из списка. Прошивка не изменена.";
inline constexpr const char* kImageUnchanged = "Прошивка осталась без изменений.";
inline constexpr const char* kNoChecksumName =
    "Размер пула изменён, но файл CRC не создан: в имени файла прошивки "
    "нет точки, и имя файла CRC из него не получить";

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

// Files dropped onto the window that cannot be loaded.
inline constexpr const char* kDropOneFile =
    "Перетащите в окно только один файл прошивки. Ничего не загружено.";
inline constexpr const char* kDropNotAFile =
    "Перетащить можно только файл прошивки с этого компьютера. Ничего не загружено.";

// A file service's failure, short and lower case: "на диске нет места".
std::string fileReason(const FileFailure& failure);

// The configuration loader's messages.
std::string lineTooLong(std::size_t lineNumber, const std::string& fileName, std::size_t maxLength);
std::string notAnInteger(const std::string& numberText);
std::string cannotReadFile(const std::string& fileName, const FileFailure& failure);

// Why the open dialog refuses a file: a sentence saying what to do instead.
std::string openRefusal(OpenRefusal refusal);

// What a Patch did not do, without the image's state: "не удалось открыть
// прошивку (нет доступа)".
std::string patchFailure(const PatchFailure& failure);
// The error box of a Patch that left the image as it was, and of one that
// replaced it but left something undone.
std::string patchNotDone(const PatchFailure& failure);
std::string patchPartlyDone(const PatchFailure& failure);

// velmora-cli's own texts: its usage errors, its help and its progress line.
namespace cli {
std::string missingValue(const std::string& option);
inline constexpr const char* kChosenTwice = "тип прошивки и размер пула указываются по одному разу";
inline constexpr const char* kWouldPatch = "размер пула будет изменён";
inline constexpr const char* kCheckNeedsImage = "команде check нужен хотя бы один файл прошивки";
inline constexpr const char* kCheckNotStarted = "не проверена: прервано Ctrl-C";
inline constexpr const char* kCheckNoName =
    "в имени файла прошивки нет точки, и имя файла CRC из него не получить";
std::string checkAgrees(const std::string& crcFile, const std::string& crc);
std::string checkDiffers(const std::string& crcFile, const std::string& crc,
                         const std::string& stored);
std::string checkMissing(const std::string& crcFile);
std::string checkUnreadable(const std::string& crcFile, const std::string& reason);
std::string checkMalformed(const std::string& crcFile);
inline constexpr const char* kNotStarted = "не начата: прервано Ctrl-C, прошивка не изменена";
inline constexpr const char* kInterrupted =
    "прервано Ctrl-C: начатая прошивка доделана, следующие не начаты";
inline constexpr const char* kCodeTooWide =
    "больше 0xFFFF: в прошивку попадают только младшие 16 бит, такой код в ней не найти";
inline constexpr const char* kOutputLost =
    "не удалось записать в стандартный вывод: он закрыт, переполнен или его никто не читает";
inline constexpr const char* kErrorsLost =
    "не удалось записать в стандартный поток ошибок: он закрыт, переполнен или его никто не "
    "читает";
inline constexpr const char* kEmptyConfig =
    "параметру --config нужна папка; пустое значение не означает текущую папку";
// The configuration files are not both in `folder`.
std::string configMissingIn(const std::string& folder);
std::string notAnIndex(const std::string& option);
std::string unknownOption(const std::string& option);
inline constexpr const char* kNoCommand =
    "не указана команда (types, sizes, show, patch или check)";
std::string unknownCommand(const std::string& word);
std::string takesNoFiles(const std::string& command);
std::string takesNoOptions(const std::string& command);
inline constexpr const char* kShowOneImage = "команде show нужен один файл прошивки";
inline constexpr const char* kShowTypeOnly = "команде show нужен только тип прошивки";
inline constexpr const char* kPatchNeedsImage = "команде patch нужен хотя бы один файл прошивки";
inline constexpr const char* kPatchNeedsType =
    "укажите тип прошивки: --type ТЕКСТ или --type-index N";
inline constexpr const char* kPatchNeedsSize =
    "укажите размер пула: --size ТЕКСТ или --size-index N";
inline constexpr const char* kMoreHelp = "Подробнее: velmora-cli --help";
// Which list a choice is made from, as the errors below name it.
inline constexpr const char* kOfTypes = "типа прошивки";
inline constexpr const char* kOfSizes = "размера пула";
// `choices`: the entries, "0 «Alpha», 1 «Beta»".
std::string noSuchIndex(const char* list, std::size_t index, const std::string& choices);
std::string noSuchLabel(const char* list, const std::string& label, const std::string& choices);
std::string ambiguousLabel(const std::string& label, const std::string& matches,
                           const std::string& indexOption);
inline constexpr const char* kEmptyList = "список пуст";
inline constexpr const char* kRepeatedImage = "тот же файл уже указан раньше и изменяется один раз";
std::string progress(const std::string& image, int percent, long long megabytesPerSecond);
extern const char* const kHelp;
}  // namespace cli

// The launcher's: Velmora was not started, and why.
std::string launchFolderFailed(const std::string& folder, const FileFailure& failure);
std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure);
std::string launchFailed(const std::string& program, const FileFailure& failure);

}  // namespace text
