/*
 * Turns each reason for refusing a chosen file into a Russian sentence for the user.
 */
#include "ui/form_text.h"

namespace text {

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
  // Reached only by a value that matches no case. The switch has no default, so a compiler that
  // warns of unhandled enumerators can point out a new one.
  return {};
}

}  // namespace text
