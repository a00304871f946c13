/*
 * Builds the messages that carry details: switches turn a failure's kind or step into a Russian
 * phrase, and the other functions set names, numbers and reasons into a sentence. The phrases
 * nest: patchNotDone and patchPartlyDone wrap patchFailure, which takes the step's words from what
 * and the cause's words from fileReason. Inner phrases therefore start in lower case and carry no
 * full stop, which the outer sentence adds where it wants one. The functions share no state and
 * only return strings; showing them is the caller's work.
 */
#include "base/messages.h"

namespace text {

// cannotReadFile, patchFailure and the launcher's messages put the result after a colon or inside
// brackets, so a new phrase has to stay lower case, without a full stop. The switch has no
// default, which lets compilers that check enum switches warn of a kind left without a case.
std::string fileReason(const FileFailure& failure) {
  switch (failure.kind) {
    case FileError::NotFound:
      return "файл или папка не найдены";
    case FileError::AccessDenied:
      return "нет доступа";
    case FileError::HeldByAnotherProgram:
      return "файл занят другой программой";
    case FileError::Busy:
      return "файл занят";
    case FileError::DiskFull:
      return "на диске нет места";
    case FileError::QuotaExceeded:
      return "превышена дисковая квота";
    case FileError::TooLarge:
      return "файл слишком большой";
    case FileError::InputOutput:
      return "ошибка ввода-вывода";
    case FileError::ReadOnlyDisk:
      return "диск доступен только для чтения";
    case FileError::WriteProtected:
      return "диск защищён от записи";
    case FileError::DiskNotReady:
      return "диск не готов";
    case FileError::IsAFolder:
      return "это папка, а не файл";
    case FileError::PathPartNotAFolder:
      return "часть пути не является папкой";
    case FileError::AlreadyExists:
      return "файл с таким именем уже есть";
    case FileError::DifferentDisks:
      return "файлы лежат на разных дисках";
    case FileError::NameTooLong:
      return "слишком длинное имя файла";
    case FileError::TooManyLinks:
      return "слишком много символических ссылок";
    case FileError::TooManyOpenFiles:
      return "открыто слишком много файлов";
    case FileError::OutOfMemory:
      return "не хватает памяти";
    case FileError::NetworkDriveGone:
      return "сетевой диск недоступен";
    case FileError::NotARegularFile:
      return "это не обычный файл";
    case FileError::TempIsTheImage:
      return "временный файл совпадает с самой прошивкой";
    case FileError::TempReplaced:
      // The one kind here that uses detail, which has to hold the file's name: an empty one leaves
      // a gap in the middle of the sentence.
      return "временный файл " + failure.detail + " подменён другой программой";
    case FileError::FolderBusy:
      return "в этой папке уже идёт изменение другой прошивки";
    case FileError::ImageMarkedReadOnly:
      return "файл прошивки помечен как доступный только для чтения";
    case FileError::ReadOnlyFile:
      return "файл доступен только для чтения";
    case FileError::CopyOutsideImageFolder:
      return "копия лежит не в папке прошивки";
    case FileError::NotSupportedHere:
      return "файловая система не умеет так копировать";
    case FileError::ImageChangedMeanwhile:
      return "прошивка изменилась во время копирования";
    case FileError::CopyDiffers:
      return "контрольная сумма копии не совпала с контрольной суммой прошивки";
    case FileError::CopyIncomplete:
      return "копия неполная или код в ней не записан";
    case FileError::ImageReplacedMeanwhile:
      return "прошивку тем временем заменил другой файл";
    case FileError::CallbackFailed:
      return "не удалось показать ход копирования";
    case FileError::ThreadNotStarted:
      return "система не запустила поток копирования";
    case FileError::Other:
      break;
  }
  // Reached by Other and by a value that matches no case. The code is printed in decimal as it
  // came: 5 gives «системная ошибка 5».
  return "системная ошибка " + std::to_string(failure.systemCode);
}

// Both numbers are printed as given, with nothing added: 3, "ppsize.cfg" and 255 give «Строка 3
// файла ppsize.cfg длиннее 255 байт». The limit is named in bytes, and a Cyrillic letter in UTF-8
// takes two of them.
std::string lineTooLong(std::size_t lineNumber, const std::string& fileName,
                        std::size_t maxLength) {
  return "Строка " + std::to_string(lineNumber) + " файла " + fileName + " длиннее " +
         std::to_string(maxLength) + " байт";
}

// English, unlike its neighbours. The apostrophes keep an empty text visible, as ''.
std::string notAnInteger(const std::string& numberText) {
  return "'" + numberText + "' is not a valid integer value";
}

std::string cannotReadFile(const std::string& fileName, const FileFailure& failure) {
  return "Не удалось прочитать файл " + fileName + ": " + fileReason(failure);
}

// Unlike fileReason's phrases, these are finished sentences with their own capitals and full
// stops, so they stand alone and do not fit inside another message.
std::string openRefusal(OpenRefusal refusal) {
  switch (refusal) {
    case OpenRefusal::FolderNotFound:
      return "Папка не найдена. Проверьте путь.";
    case OpenRefusal::PathTooLong:
      return "Путь к файлу слишком длинный. Выберите файл в другой папке.";
    case OpenRefusal::FileNotFound:
      return "Файл не найден. Проверьте имя файла.";
    case OpenRefusal::IsAFolder:
      return "Это папка, а не файл. Выберите файл прошивки.";
    case OpenRefusal::NotARegularFile:
      return "Это не обычный файл, а устройство, канал или сокет. Выберите файл прошивки.";
    case OpenRefusal::ReadOnlyFile:
      return "Файл доступен только для чтения. Выберите другой файл.";
    case OpenRefusal::ReadOnlyFolder:
      return "Папка защищена от записи. Выберите файл в другой папке.";
  }
  // Only a value that matches no case gets here; it gives an empty text.
  return {};
}

namespace {

// The words for the step alone; patchFailure adds the cause. detail names a different file from
// step to step: the temporary file for CreateTemp, CopyImage, WriteTemp, SaveTemp and
// TempLeftOver, the CRC file for SyncFolderNoChecksum, ChecksumFile and ChecksumFolder. The other
// steps ignore it.
std::string what(const PatchFailure& failure) {
  switch (failure.step) {
    case PatchStep::FindImage:
      return "файл прошивки не найден";
    case PatchStep::ImagePathTooLong:
      return "путь к файлу прошивки слишком длинный";
    case PatchStep::CheckImage:
      return "файл прошивки доступен только для чтения";
    case PatchStep::ClaimFolder:
      return "в этой папке уже идёт изменение другой прошивки";
    case PatchStep::OpenImage:
      return "не удалось открыть прошивку";
    case PatchStep::ReadImageAttributes:
      return "не удалось прочитать прошивку";
    case PatchStep::CreateTemp:
      return "не удалось создать временный файл " + failure.detail;
    case PatchStep::ReadImage:
      return "ошибка чтения прошивки";
    case PatchStep::CopyImage:
      return "не удалось скопировать прошивку во временный файл " + failure.detail;
    case PatchStep::WriteTemp:
      return "ошибка записи временного файла " + failure.detail;
    case PatchStep::SaveTemp:
      return "не удалось сохранить временный файл " + failure.detail + " на диск";
    case PatchStep::CheckCopy:
      return "копия прошивки не прошла проверку";
    case PatchStep::StageCopy:
      return "не удалось записать копию рядом с прошивкой";
    case PatchStep::ReplaceImage:
      return "не удалось заменить прошивку";
    case PatchStep::SyncFolder:
      return "не удалось сохранить на диск папку с прошивкой";
    // A failure holds a single step, so two things left undone at once, the folder's sync and the
    // CRC file, need a step of their own.
    case PatchStep::SyncFolderNoChecksum:
      return "не удалось сохранить на диск папку с прошивкой, и файл CRC " + failure.detail +
             " не записан";
    case PatchStep::ChecksumFile:
      return "файл CRC " + failure.detail + " не записан";
    // Unlike ChecksumFile, this step says that the CRC file was written and only its folder's sync
    // failed.
    case PatchStep::ChecksumFolder:
      return "файл CRC " + failure.detail + " записан, но его папку не удалось сохранить на диск";
    case PatchStep::TempLeftOver:
      return "не удалось удалить временный файл " + failure.detail;
  }
  return {};
}

}  // namespace

std::string patchFailure(const PatchFailure& failure) {
  std::string text = what(failure);
  // The cause is optional and is tested before it is dereferenced; without it the step's words
  // stand alone. It brings its own detail, apart from the step's: WriteTemp with detail "a.tmp"
  // and a DiskFull cause gives «ошибка записи временного файла a.tmp (на диске нет места)».
  if (failure.cause) text += " (" + fileReason(*failure.cause) + ")";
  return text;
}

// Says that the image is unchanged whatever the step, so it fits only a failure from before the
// image was replaced; the caller has to know that. kImageUnchanged brings the last full stop
// itself.
std::string patchNotDone(const PatchFailure& failure) {
  return "Размер пула не изменён: " + patchFailure(failure) + ". " + kImageUnchanged;
}

// The counterpart for an image already replaced; the step is not checked here either. The full
// stop is added here because patchFailure returns none.
std::string patchPartlyDone(const PatchFailure& failure) {
  return "Размер пула изменён, но " + patchFailure(failure) + ".";
}

namespace cli {

// Here and in checkDiffers the file's name is the first parameter but comes after the checksum in
// the text. All are strings, so swapped arguments would still compile.
std::string checkAgrees(const std::string& crcFile, const std::string& crc) {
  return "контрольная сумма " + crc + " совпадает с файлом CRC " + crcFile;
}

// crc is the image's own checksum and stored is what the CRC file holds.
std::string checkDiffers(const std::string& crcFile, const std::string& crc,
                         const std::string& stored) {
  return "контрольная сумма прошивки " + crc + " не совпадает с записанной в файле CRC " + crcFile +
         ": " + stored;
}

std::string checkMissing(const std::string& crcFile) {
  return "файла CRC " + crcFile + " нет";
}

// The reason goes into brackets as it is, so it should read like fileReason's phrases: lower case,
// no full stop.
std::string checkUnreadable(const std::string& crcFile, const std::string& reason) {
  return "файл CRC " + crcFile + " не прочитать (" + reason + ")";
}

// Spells out the form a CRC file must have, so it has to change together with the code that reads
// one.
std::string checkMalformed(const std::string& crcFile) {
  return "в файле CRC " + crcFile +
         " не восемь шестнадцатеричных цифр (и не более одного перевода строки после них)";
}

// kConfigMissing and the literal after it are both plain character pointers, which + cannot join,
// so the first is made a string.
std::string configMissingIn(const std::string& folder) {
  return std::string(kConfigMissing) + " в папке " + folder;
}

// The option goes in with its dashes: "--size" gives «параметру --size нужно значение».
std::string missingValue(const std::string& option) {
  return "параметру " + option + " нужно значение";
}

// Counting from 0 agrees with what kHelp says of the lists.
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

// The list's name must be in the genitive to follow «нет», as kOfTypes and kOfSizes are: kOfSizes
// and 7 give «нет размера пула с номером 7; есть: » and then the choices. Empty choices would end
// the text at the colon, so a caller with no entries needs words such as kEmptyList.
std::string noSuchIndex(const char* list, std::size_t index, const std::string& choices) {
  return "нет " + std::string(list) + " с номером " + std::to_string(index) + "; есть: " + choices;
}

// The label is quoted as given, so a stray space at either end can be seen. The list's name is in
// the genitive here too.
std::string noSuchLabel(const char* list, const std::string& label, const std::string& choices) {
  return "нет " + std::string(list) + " «" + label + "»; есть: " + choices;
}

// indexOption is the option that settles the choice, such as --type-index: several entries can
// share a label, but a number picks one.
std::string ambiguousLabel(const std::string& label, const std::string& matches,
                           const std::string& indexOption) {
  return "«" + label + "» называет несколько записей: " + matches + "; укажите " + indexOption;
}

// Adds no line break or carriage return, so a caller that redraws the line supplies its own.
// "fw.nb0", 42 and 15 give «fw.nb0: 42 %, 15 МБ/с».
std::string progress(const std::string& image, int percent, long long megabytesPerSecond) {
  return image + ": " + std::to_string(percent) + " %, " + std::to_string(megabytesPerSecond) +
         " МБ/с";
}

// A raw string: its line breaks and column spaces are printed as they stand, and a closing bracket
// followed by a straight double quote would end it early. The exit codes and their order of
// precedence are a promise to scripts, to be changed together with the program: if one image stays
// unchanged (1) and another lacks its CRC file (3), the result is 1. The header's extern
// declaration gives this constant external linkage, which a const at namespace scope would
// otherwise lack.
const char* const kHelp = R"(velmora-cli: размер пула в прошивках .nb0, из командной строки

  velmora-cli types                      типы прошивок: номер, название, смещение
  velmora-cli sizes                      размеры пула: номер, название, код
  velmora-cli show ПРОШИВКА [--type Т]   какой код и размер записаны в прошивке;
                                         без --type: для каждого типа, подходящие
                                         типы первыми и отмечены «*»
  velmora-cli patch ПРОШИВКА... (--type Т | --type-index N)
                                (--size Р | --size-index N) [--crc] [--dry-run]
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
  --json           по одному объекту JSON в строке
  --help, --version

Коды завершения: 0 всё сделано; 1 хотя бы одна прошивка осталась без
изменений (show: прошивку не прочитать; check: не совпала или не проверена); 3 прошивка изменена, но не всё после
этого сделано (файл CRC, сброс папки на диск); 2 неверный вызов или файлы
конфигурации; 4 вывод не удалось записать (диск полон, канал закрыт; начатая
прошивка доделывается, следующие не начинаются); 130 прервано Ctrl-C (начатая
прошивка доделывается). Из нескольких исходов побеждает первый из 2, 130, 4,
1, 3, 0.
Сообщения идут в стандартный поток ошибок, данные в стандартный вывод.
)";

}  // namespace cli

std::string launchFolderFailed(const std::string& folder, const FileFailure& failure) {
  return "Velmora не запущена: не удалось перейти в папку прошивки " + folder + " (" +
         fileReason(failure) + ")";
}

// copy is the folder meant for the example, and where goes before the reason inside the brackets,
// to tell which place the failure belongs to.
std::string exampleCopyFailed(const std::string& copy, const std::string& where,
                              const FileFailure& failure) {
  return "Velmora не запущена: не удалось создать копию примера в папке " + copy + " (" + where +
         ": " + fileReason(failure) + ")";
}

std::string launchFailed(const std::string& program, const FileFailure& failure) {
  return "Не удалось запустить " + program + " (" + fileReason(failure) + ")";
}

}  // namespace text
