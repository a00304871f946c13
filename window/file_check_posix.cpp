#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "window/file_check.h"

std::optional<std::string> openDialogRefusal(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "Папка не найдена. Проверьте путь.";
  if (::stat(path.c_str(), &st) != 0) return "Файл не найден. Проверьте имя файла.";
  if (S_ISDIR(st.st_mode)) return "Это папка, а не файл. Выберите файл прошивки.";
  // access() asks with the real user's rights, which are the ones that count
  // when the image is later replaced.
  if (::access(path.c_str(), W_OK) != 0)
    return "Файл доступен только для чтения. Выберите другой файл.";
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return "Папка защищена от записи. Выберите файл в другой папке.";
  return std::nullopt;
}
