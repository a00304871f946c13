// velmora-cli's own texts, in Russian: its usage errors, its help, its
// progress line and what check says. The core's words are in
// base/failure_text.h.
#pragma once

#include <cstddef>
#include <string>

namespace text {

namespace cli {
// Said when an option that takes a value is the last argument and has no "=". "--size=" does not
// get here: it carries an empty value.
std::string missingValue(const std::string& option);
// An index and a label fill the same choice, so "--type A --type-index 0" is refused just as a
// repeated "--type" is.
inline constexpr const char* kChosenTwice = "тип прошивки и размер пула указываются по одному разу";
inline constexpr const char* kWouldPatch = "размер пула будет изменён";
// The dry run compares only the low 16 bits of the chosen code: an image holding 0x1000 gets this
// for a chosen 0x11000 too.
inline constexpr const char* kSameSize =
    "в прошивке уже этот размер пула: она будет переписана с тем же кодом";
// The stored code `code` ("0x1000") names no size of ppsize.cfg.
std::string noSuchSizeStored(const std::string& code);
inline constexpr const char* kCheckNeedsImage = "команде check нужен хотя бы один файл прошивки";
inline constexpr const char* kCheckNotStarted = "не проверена: прервано Ctrl-C";
// The image is read before its name is looked at, so an image that cannot be read gets the read
// error instead of this.
inline constexpr const char* kCheckNoName =
    "в имени файла прошивки нет точки, и имя файла CRC из него не получить";
std::string checkAgrees(const std::string& crcFile, const std::string& crc);
// `crc` is computed from the image, `stored` comes from the checksum file. Both are plain strings,
// so swapping them would compile and blame the wrong side.
std::string checkDiffers(const std::string& crcFile, const std::string& crc,
                         const std::string& stored);
// Shares the outcome "no checksum file" with the dangling link below; only the message tells the
// two apart.
std::string checkMissing(const std::string& crcFile);
// `crcFile` is a symbolic link to `target`, which is not there.
std::string checkLinkToNothing(const std::string& crcFile, const std::string& target);
std::string checkUnreadable(const std::string& crcFile, const std::string& reason);
std::string checkMalformed(const std::string& crcFile);
inline constexpr const char* kNotStarted = "не начата: прервано Ctrl-C, прошивка не изменена";
// Said once for the batch, after the line of each image not started. patch says it even when
// Ctrl-C came during the last image and none was left.
inline constexpr const char* kInterrupted =
    "прервано Ctrl-C: начатая прошивка доделана, следующие не начаты";
// For example, 0x12345 would leave 0x2345 in the image, and the 16-bit code read back can never
// equal 0x12345.
inline constexpr const char* kCodeTooWide =
    "больше 0xFFFF: в прошивку попадают только младшие 16 бит, такой код в ней не найти";
inline constexpr const char* kOutputLost =
    "не удалось записать в стандартный вывод: он закрыт, переполнен или его никто не читает";
inline constexpr const char* kErrorsLost =
    "не удалось записать в стандартный поток ошибок: он закрыт, переполнен или его никто не "
    "читает";
// Leaving --config out does mean the current folder, so an empty value has to be refused here or
// it would pass for that.
inline constexpr const char* kEmptyConfig =
    "параметру --config нужна папка; пустое значение не означает текущую папку";
// The configuration loader's `message` for line `line` of `file`.
std::string configLineError(const std::string& file, std::size_t line, const std::string& message);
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
// main joins this to a usage error with ". ", so the parser's messages end without a full stop.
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
// The repeat is reported with the status of the first attempt, so naming a failed image again does
// not turn it into a success.
inline constexpr const char* kRepeatedImage = "тот же файл уже указан раньше и изменяется один раз";
std::string progress(const std::string& image, int percent, long long megabytesPerSecond);
extern const char* const kHelp;
}  // namespace cli

}  // namespace text
