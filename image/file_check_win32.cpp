#include <windows.h>

#include <filesystem>
#include <vector>

#include "base/path_text.h"
#include "base/win32_path.h"
#include "image/file_check.h"

namespace {

// Whether this process's user has `rights` on the file or folder, as its
// security descriptor says. Where there is none to ask (FAT, a network share
// that will not tell), the answer is yes and the write itself will tell.
bool userMay(const std::wstring& path, DWORD rights) {
  const SECURITY_INFORMATION asked =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), asked, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::vector<BYTE> descriptor(needed);
  if (!::GetFileSecurityW(path.c_str(), asked, descriptor.data(), needed, &needed)) return true;

  HANDLE process = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ,
                          &process))
    return true;
  HANDLE user = nullptr;
  const bool duplicated = ::DuplicateToken(process, SecurityImpersonation, &user);
  ::CloseHandle(process);
  if (!duplicated) return true;

  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  ::MapGenericMask(&rights, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = TRUE;
  const bool checked = ::AccessCheck(descriptor.data(), user, rights, &mapping, &privileges,
                                     &privilegesSize, &granted, &allowed);
  ::CloseHandle(user);
  return !checked || allowed;
}

bool onReadOnlyVolume(const std::filesystem::path& folder) {
  const std::wstring root = folder.root_path().wstring();
  DWORD flags = 0;
  if (root.empty() ||
      !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return false;
  return flags & FILE_READ_ONLY_VOLUME;
}

}  // namespace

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
  if ((attributes & FILE_ATTRIBUTE_READONLY) || !userMay(fileName, FILE_GENERIC_WRITE))
    return OpenRefusal::ReadOnlyFile;
  // Patch puts a new file into the folder, in place of the image.
  if (onReadOnlyVolume(folder) || !userMay(folderName, FILE_ADD_FILE))
    return OpenRefusal::ReadOnlyFolder;
  return std::nullopt;
}
