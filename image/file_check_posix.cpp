#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "image/file_check.h"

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
  // access() asks with the real user's rights, which are the ones that count
  // when the image is later replaced.
  if (::access(path.c_str(), W_OK) != 0) return OpenRefusal::ReadOnlyFile;
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return OpenRefusal::ReadOnlyFolder;
  return std::nullopt;
}
