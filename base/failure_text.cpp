/*
 * Turns failure values into the sentences the user reads. patchNotDone and patchPartlyDone wrap
 * patchFailure, which takes the step's clause from what(), adds the cause from fileReason() in
 * brackets, and then appends clauses on what was left behind. The fixed clauses of what() and
 * fileReason() start in lower case and carry no full stop, so that they can be joined; the
 * outermost function supplies the capital and the final stop. No state is kept between calls, so
 * their order does not matter.
 */
#include "base/failure_text.h"

namespace text {

// Yields a clause to be put inside another sentence: patchFailure sets it in brackets,
// configFailure after a colon. Wording added here should therefore have no capital and no full
// stop.
std::string fileReason(const FileFailure& failure) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // an enumerator added without its words.
  switch (failure.kind) {
    case FileError::NotFound:
      return "файл или папка не найдены";
    case FileError::AccessDenied:
      return "нет доступа";
    case FileError::HeldByAnotherProgram:
      return "файл занят другой программой";
    case FileError::DeletePending:
      return "файл удалён, но другая программа ещё держит его открытым";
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
    case FileError::TempIsASecondNameOfTheImage:
      // Reason and advice are one clause joined by a colon, because patchFailure may place the
      // whole of it in brackets in mid-sentence.
      return "это второе имя самой прошивки, оставшееся, вероятно, от прерванного изменения: "
             "проверьте диск, удалите этот файл (прошивка под своим именем останется) и "
             "повторите";
    case FileError::TempReplaced:
      // The name stands in the middle of the sentence, so whoever reports this kind must fill
      // `detail`; an empty one leaves a gap in the text.
      return "временный файл " + failure.detail + " подменён другой программой";
    case FileError::FolderBusy:
      // Here `detail` holds the folder, not a file's name.
      return "в папке " + failure.detail + " уже идёт изменение прошивки другим запуском Velmora";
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
    case FileError::ShortenedMeanwhile:
      return "файл стал короче, пока его читали";
    case FileError::FolderMoved:
      return "папка " + failure.detail + " перемещена или переименована во время изменения";
    case FileError::CopyDiffers:
      return "контрольная сумма копии не совпала с контрольной суммой прошивки";
    case FileError::CopyIncomplete:
      return "копия неполная или код в ней не записан";
    case FileError::ImageReplacedMeanwhile:
      return "прошивку тем временем заменил другой файл";
    case FileError::NewImageWrittenMeanwhile:
      return "в новую прошивку тем временем записала другая программа";
    case FileError::LeftoverNotACopy:
      return "под этим именем лежит файл, который не является более ранней копией этой "
             "прошивки и может быть единственной копией другой: он не удалён, переименуйте или "
             "удалите его сами";
    case FileError::NoChecksumName:
      return "в имени файла прошивки нет точки, и имя файла CRC из него не получить";
    case FileError::ChecksumIsTheImage:
      return "под именем файла CRC лежит сама прошивка";
    case FileError::CallbackFailed:
      return "не удалось показать ход копирования";
    case FileError::ThreadNotStarted:
      return "система не запустила поток копирования";
    case FileError::Other:
      // Leaves the switch for the shared ending below, which a value outside the enumeration would
      // reach as well.
      break;
  }
  // A failure the system gave no code for (the browser's) says what its
  // front end knew of it.
  if (failure.systemCode == 0 && !failure.detail.empty()) return failure.detail;
  // Reached when there is a system code or when `detail` is empty. Code 5 with a detail gives
  // "системная ошибка 5" and drops the detail; code 0 without one still gives "системная ошибка
  // 0".
  return "системная ошибка " + std::to_string(failure.systemCode);
}

std::string configMissingIn(const std::string& folder) {
  // The constant is a plain character pointer, and two of those cannot be added; making a
  // std::string first turns the + into joining.
  return std::string(kConfigMissing) + " в папке " + folder;
}

// Unlike patchFailure, this returns a complete message with nothing left to wrap around it, and
// without a final full stop. Which fields are read depends on the kind, so those a kind uses must
// be set by the reporter.
std::string configFailure(const ConfigFailure& failure) {
  switch (failure.kind) {
    case ConfigError::Missing:
      return kConfigMissing;
    case ConfigError::Unreadable:
      // An absent cause is replaced by a default FileFailure, of kind Other with code 0, so the
      // message ends in "системная ошибка 0" rather than reading an empty optional.
      return "Не удалось прочитать файл " + failure.file + ": " +
             fileReason(failure.cause.value_or(FileFailure{}));
    case ConfigError::LineTooLong:
      return "Строка " + std::to_string(failure.line) + " файла " + failure.file + " длиннее " +
             std::to_string(failure.longest) + " байт";
    case ConfigError::Format:
      return "Неправильный формат файла " + failure.file;
    case ConfigError::Number:
      // Quotes only the text that failed to parse; the file and line are left out even when they
      // are set.
      return "'" + failure.numberText + "' is not a valid integer value";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here, and its
  // message is empty.
  return {};
}

namespace {

// Gives the clause for the step alone. The cause, the kept old image and the fate of the checksum
// files are left to patchFailure, so that they read the same after any step.
std::string what(const PatchFailure& failure) {
  switch (failure.step) {
    case PatchStep::FindImage:
      return "файл прошивки не найден";
    case PatchStep::ImagePathTooLong:
      return "путь к файлу прошивки слишком длинный";
    case PatchStep::CheckImage:
      // `folder` decides between two reasons for the same step: set, it is the folder whose sticky
      // bit forbids the replacement; empty, the image itself is read-only.
      if (!failure.folder.empty())
        return "прошивку нельзя заменить, потому что у папки " + failure.folder +
               " стоит бит sticky: чужой файл в ней может заменить только его владелец, владелец "
               "папки или root";
      return "файл прошивки доступен только для чтения";
    case PatchStep::ClaimFolder:
      // This step takes the folder from `detail`; `folder` is not read here.
      return "в папке " + failure.detail + " уже идёт изменение прошивки другим запуском Velmora";
    case PatchStep::OpenImage:
      return "не удалось открыть прошивку";
    case PatchStep::ReadImageAttributes:
      return "не удалось прочитать прошивку";
    case PatchStep::OffsetPastEnd:
      return "ошибка при чтении прошивки, возможно вы выбрали не тот файл (прошивка короче, "
             "чем смещение кода размера пула)";
    case PatchStep::StoredCodeNamesNoSize:
      // The code is printed as the reporter wrote it into `detail`; no number is formatted here.
      return "неправильный размер пула, возможно вы выбрали не ту прошивку (код " + failure.detail +
             " не найден в ppsize.cfg)";
    case PatchStep::ImageOpenForWriting:
      return "прошивка открыта для записи другой программой";
    case PatchStep::CheckChecksumFile:
      return failure.detail.empty() ? "нельзя записать файл CRC"
                                    : "нельзя записать файл CRC " + failure.detail;
    case PatchStep::CreateTemp:
      // The brackets around the choice are needed, because + binds tighter than ?: and would
      // otherwise join the text into the condition. An empty `folder` drops the words about the
      // place.
      return "не удалось создать временный файл " + failure.detail +
             (failure.folder.empty() ? "" : " в папке " + failure.folder);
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
      // A non-empty `detail` is taken as the folder of the image, not as a file's name.
      return failure.detail.empty() ? "не удалось заменить прошивку"
                                    : "не удалось заменить прошивку в папке " + failure.detail;
    case PatchStep::ExchangeBack:
      return "файл, который другая программа положила под имя прошивки, не удалось вернуть "
             "на место: он лежит под именем " +
             failure.detail + ", а под именем прошивки теперь новая прошивка";
    case PatchStep::SyncFolder:
      return "не удалось сохранить на диск папку с прошивкой";
    case PatchStep::SyncFolderNoChecksum:
      return "не удалось сохранить на диск папку с прошивкой, и файл CRC " + failure.detail +
             " не записан";
    case PatchStep::ChecksumFile:
      return "файл CRC " + failure.detail + " не записан";
    case PatchStep::ChecksumFolder:
      return "файл CRC " + failure.detail + " записан, но его папку не удалось сохранить на диск";
    case PatchStep::TempLeftOver:
      return "не удалось удалить временный файл " + failure.detail;
    case PatchStep::OldImageOpenedAsRemoved:
      return "другая программа открыла прежнюю прошивку для записи в тот момент, когда она "
             "удалялась: то, что эта программа в неё запишет, не сохранится";
  }
  // Reached only by a value outside the enumeration; patchFailure would then begin with an empty
  // clause.
  return {};
}

}  // namespace

// Builds the text in a fixed order: the step, its cause in brackets, where the old image was kept,
// the old checksum file, the temporary file left over. Each later part is added only if its field
// is set, and starts with "; " so that any combination reads as one sentence. The final stop is
// left to the callers.
std::string patchFailure(const PatchFailure& failure) {
  std::string text = what(failure);
  if (failure.cause) text += " (" + fileReason(*failure.cause) + ")";
  if (!failure.oldImageKeptAt.empty())
    text += "; прежняя прошивка оставлена под именем " + failure.oldImageKeptAt;
  // This and the next test look at oldChecksum alone, not at the step, so a reporter must leave it
  // at None wherever the clause would be out of place.
  if (failure.oldChecksum == OldChecksum::Removed)
    text += "; прежний файл CRC удалён, потому что он не соответствует новой прошивке";
  // Here the file is named, because the user has to delete it; `detail` must therefore hold the
  // checksum file's name.
  if (failure.oldChecksum == OldChecksum::Left)
    text += "; прежний файл CRC " + failure.detail +
            " удалить не удалось, и он не соответствует новой прошивке: удалите его сами";
  if (!failure.checksumTempLeftAt.empty())
    text += "; временный файл " + failure.checksumTempLeftAt + " удалить не удалось";
  return text;
}

std::string patchNotDone(const PatchFailure& failure) {
  // Failing to open the image for lack of access gives "Размер пула не изменён: не удалось открыть
  // прошивку (нет доступа). Прошивка осталась без изменений." The constant brings its own full
  // stop. The promise in it holds only if the caller uses this before the image is replaced.
  return "Размер пула не изменён: " + patchFailure(failure) + ". " + kImageUnchanged;
}

// For failures after the replacement: the opening words say the size was changed, so a step that
// stopped earlier belongs in patchNotDone.
std::string patchPartlyDone(const PatchFailure& failure) {
  return "Размер пула изменён, но " + patchFailure(failure) + ".";
}

}  // namespace text
