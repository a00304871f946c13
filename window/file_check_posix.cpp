#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "window/file_check.h"

namespace {

constexpr const char* kPathTooLong = "Путь к файлу слишком длинный. Выберите файл в другой папке.";

}  // namespace

std::optional<std::string> openDialogRefusal(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 && errno == ENAMETOOLONG)
    return kPathTooLong;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "Папка не найдена. Проверьте путь.";
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENAMETOOLONG ? kPathTooLong : "Файл не найден. Проверьте имя файла.";
  if (S_ISDIR(st.st_mode)) return "Это папка, а не файл. Выберите файл прошивки.";
  // A device, a pipe or a socket is never opened: reading a pipe would wait
  // for ever, and opening a device may already act on it.
  if (!S_ISREG(st.st_mode))
    return "Это не обычный файл, а устройство, канал или сокет. Выберите файл прошивки.";
  // access() asks with the real user's rights, which are the ones that count
  // when the image is later replaced.
  if (::access(path.c_str(), W_OK) != 0)
    return "Файл доступен только для чтения. Выберите другой файл.";
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return "Папка защищена от записи. Выберите файл в другой папке.";
  return std::nullopt;
}
