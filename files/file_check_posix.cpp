#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "files/file.h"
#include "files/file_check.h"

std::optional<OpenRefusal> imageFileRefusal(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 && errno == ENAMETOOLONG)
    return OpenRefusal::PathTooLong;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return OpenRefusal::FolderNotFound;
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENAMETOOLONG ? OpenRefusal::PathTooLong : OpenRefusal::FileNotFound;
  if (S_ISDIR(st.st_mode)) return OpenRefusal::IsAFolder;
  // A device, a pipe or a socket is never opened: reading a pipe would wait
  // for ever, and opening a device may already act on it.
  if (!S_ISREG(st.st_mode)) return OpenRefusal::NotARegularFile;
  // The same rule as Patch's: the real user's rights, and no image whose
  // mode has no write bit, even for root.
  if (files::isReadOnlyForUser(path)) return OpenRefusal::ReadOnlyFile;
  // Patch puts a new file into the folder, in place of the image.
  if (!files::mayCreateIn(folder)) return OpenRefusal::ReadOnlyFolder;
  return std::nullopt;
}
