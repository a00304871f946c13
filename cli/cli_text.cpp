/*
 * Builds the Russian texts of the command-line tool: results of comparing an image with its CRC
 * file, complaints about arguments and configuration, a progress line and the help page. The
 * functions keep no state and do no I/O; each joins its arguments into a new string and leaves
 * printing to the caller. Arguments are inserted verbatim, with no escaping or trimming, and no
 * message ends in a newline, though the help page does. Option names, file names and exit codes
 * are spelled out in the literals here, so a change in behaviour has to be repeated in the
 * wording.
 */
#include "cli/cli_text.h"

#include "base/failure_text.h"

namespace text {

namespace cli {

std::string checkAgrees(const std::string& crcFile, const std::string& crc) {
  return "контрольная сумма " + crc + " совпадает с файлом CRC " + crcFile;
}

// All three parameters have the same type, so swapped arguments still compile and merely produce a
// false message. The computed sum is printed first although the file name is passed first; the
// stored value goes last, after the colon.
std::string checkDiffers(const std::string& crcFile, const std::string& crc,
                         const std::string& stored) {
  return "контрольная сумма прошивки " + crc + " не совпадает с записанной в файле CRC " + crcFile +
         ": " + stored;
}

std::string checkMissing(const std::string& crcFile) {
  return "файла CRC " + crcFile + " нет";
}

// Separate from checkMissing because here the link itself exists and only its target does not;
// naming the target shows which path to repair.
std::string checkLinkToNothing(const std::string& crcFile, const std::string& target) {
  return "файл CRC " + crcFile + " — символическая ссылка на " + target + ", а такого файла нет";
}

std::string checkUnreadable(const std::string& crcFile, const std::string& reason) {
  return "файл CRC " + crcFile + " не прочитать (" + reason + ")";
}

// The wording spells out the accepted format: eight hex digits followed by nothing or one newline.
// The offending content is not quoted.
std::string checkMalformed(const std::string& crcFile) {
  return "в файле CRC " + crcFile +
         " не восемь шестнадцатеричных цифр (и не более одного перевода строки после них)";
}

std::string missingValue(const std::string& option) {
  return "параметру " + option + " нужно значение";
}

std::string notAnIndex(const std::string& option) {
  return option + ": нужен номер из списка, от 0";
}

std::string unknownOption(const std::string& option) {
  return "неизвестный параметр " + option;
}

std::string unknownCommand(const std::string& word) {
  return "неизвестная команда " + word;
}

std::string takesNoFiles(const std::string& command) {
  return "команде " + command + " файлы не нужны";
}

std::string takesNoOptions(const std::string& command) {
  return "команде " + command + " параметры не нужны";
}

// The list name follows "нет", so it must be passed in the genitive: "типа" with index 7 gives
// "нет типа с номером 7; есть: ...". It must not be null, since a std::string is built from it.
std::string noSuchIndex(const char* list, std::size_t index, const std::string& choices) {
  return "нет " + std::string(list) + " с номером " + std::to_string(index) + "; есть: " + choices;
}

std::string noSuchLabel(const char* list, const std::string& label, const std::string& choices) {
  return "нет " + std::string(list) + " «" + label + "»; есть: " + choices;
}

// Takes the option name as an argument so one text serves several lists; an index picks one entry
// where a label fits several.
std::string ambiguousLabel(const std::string& label, const std::string& matches,
                           const std::string& indexOption) {
  return "«" + label + "» называет несколько записей: " + matches + "; укажите " + indexOption;
}

std::string progress(const std::string& image, int percent, long long megabytesPerSecond) {
  return image + ": " + std::to_string(percent) + " %, " + std::to_string(megabytesPerSecond) +
         " МБ/с";
}

// The line number is printed unchanged, so the caller decides whether counting starts at 0 or 1.
std::string configLineError(const std::string& file, std::size_t line, const std::string& message) {
  return file + ", строка " + std::to_string(line) + ": " + message;
}

std::string noSuchSizeStored(const std::string& code) {
  // The conversion to std::string makes the following + a concatenation rather than an addition of
  // two pointers.
  return std::string(kWrongSize) + " (код " + code +
         " не найден в ppsize.cfg). Прошивка осталась без изменений; --any-code изменит её и "
         "с таким кодом.";
}

// In this raw string, line breaks and indentation are printed exactly as typed, and a closing
// parenthesis directly followed by a double quote would end it early. The exit code order near the
// end matters to scripts: if one image yields 1 and another 5, the documented result is 5, while 3
// outranks only 0.
const char* const kHelp = R"(velmora-cli: размер пула в прошивках .nb0, из командной строки

  velmora-cli types                      типы прошивок: номер, название, смещение
  velmora-cli sizes                      размеры пула: номер, название, код
  velmora-cli show ПРОШИВКА [--type Т]   какой код и размер записаны в прошивке;
                                         без --type: для каждого типа, подходящие
                                         типы первыми и отмечены «*»
  velmora-cli patch ПРОШИВКА... (--type Т | --type-index N)
                                (--size Р | --size-index N) [--crc] [--dry-run]
                                [--any-code]
                                         изменяет размер пула в каждой прошивке
                                         так же, как кнопка «Пропатчить»; копия
                                         делается в текущей папке, в неё нужно
                                         право записи
  velmora-cli check ПРОШИВКА...          сверяет каждую прошивку с файлом CRC
                                         рядом с ней, ничего не записывая

  --config ПАПКА   fwtypes.cfg и ppsize.cfg из этой папки (иначе из текущей)
  --type, --size   название, как его показывает окно; --type-index, --size-index:
                   номер из списка types или sizes, от 0
  --crc            записать файл CRC рядом с прошивкой
  --dry-run        только сказать, что изменится, ничего не меняя
  --any-code       изменять и прошивку, код в которой не означает ни одного
                   размера из ppsize.cfg (без него такая прошивка не
                   изменяется, как в окне, и код завершения 5)
  --json           по одному объекту JSON в строке
  --help, --version

Коды завершения: 0 всё сделано; 1 хотя бы одна прошивка осталась без
изменений (show: прошивку не прочитать; check: не совпала или не проверена); 3 прошивка изменена, но не всё после
этого сделано (файл CRC, сброс папки на диск); 2 неверный вызов или файлы
конфигурации; 4 вывод не удалось записать (диск полон, канал закрыт; начатая
прошивка доделывается, следующие не начинаются); 130 прервано Ctrl-C (начатая
прошивка доделывается); 5 код в прошивке не означает ни одного размера пула,
и она не изменена (см. --any-code). Из нескольких исходов побеждает первый из
2, 130, 4, 5, 1, 3, 0.
Сообщения идут в стандартный поток ошибок, данные в стандартный вывод.
)";

}  // namespace cli

}  // namespace text
