#include <windows.h>

#include <filesystem>

#include "base/path_text.h"
#include "base/win32_path.h"
#include "files/file.h"
#include "files/file_check.h"

std::optional<OpenRefusal> imageFileRefusal(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(pathFromText(path), ec);
  if (ec) return OpenRefusal::FileNotFound;
  // A device is never opened: opening one already acts on it.
  if (win32NamesADevice(file)) return OpenRefusal::NotARegularFile;
  const std::filesystem::path folder = file.parent_path();
  const std::wstring folderName = win32Path(folder);
  const DWORD folderAttributes = ::GetFileAttributesW(folderName.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return OpenRefusal::FolderNotFound;
  const std::wstring fileName = win32Path(file);
  const DWORD attributes = ::GetFileAttributesW(fileName.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OpenRefusal::FileNotFound;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OpenRefusal::IsAFolder;
  // The same rules as Patch's.
  if (files::isReadOnlyForUser(file)) return OpenRefusal::ReadOnlyFile;
  // Patch puts a new file into the folder, in place of the image.
  if (!files::mayCreateIn(folder)) return OpenRefusal::ReadOnlyFolder;
  return std::nullopt;
}
