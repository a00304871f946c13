// Replacing whole files on Windows: the move that replaces an image,
// removing files.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/replace.h"
#include "files/win32_calls.h"

namespace files {
Status renameHeld(const InputFile& copy, const std::filesystem::path& to, InputFile& renamed) {
  // FILE_RENAME_INFO as Windows 10 1709 reads it for FileRenameInfoEx (22),
  // which older headers do not declare: the flags where the older form has
  // its one BOOLEAN.
  struct RenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
  };
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;

  // No writes shared: once moved, the new image is held as the old one was.
  // Opened from the hold on the copy, so whatever lies under the copy's
  // name by now is never the file moved.
  HANDLE handle = ::ReOpenFile(copy.impl_->handle, DELETE | GENERIC_READ | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_FLAG_WRITE_THROUGH);
  if (handle == INVALID_HANDLE_VALUE) return failed();
  std::error_code ec;
  // The same literal form as every other call gets, so that a target past
  // MAX_PATH is named in full.
  const std::wstring target = win32Path(std::filesystem::absolute(to, ec));
  if (ec) {
    ::CloseHandle(handle);
    return Status::failure(FileError::NotSupportedHere);
  }
  const std::size_t nameBytes = target.size() * sizeof(WCHAR);
  std::vector<std::uint8_t> buffer(sizeof(RenameInfoEx) + nameBytes, 0);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->fileName, target.data(), nameBytes);
  if (::SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                   static_cast<DWORD>(buffer.size()))) {
    renamed.close();
    renamed.impl_->handle = handle;
    return Status::success();
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  // ERROR_FILE_SYSTEM_LIMITATION, which older headers lack.
  constexpr DWORD kFileSystemLimitation = 665;
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_NOT_SUPPORTED || error == kFileSystemLimitation ||
      error == ERROR_CALL_NOT_IMPLEMENTED)
    return Status::failure(FileError::NotSupportedHere);
  return Status::failure(failureFor(error));
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage) {
  mustStage = false;
  // A file made in another folder would bring that folder's access rights
  // into the image's folder.
  const std::optional<FileId> fromFolder = entryId(folderOf(from));
  if (!fromFolder || fromFolder != entryId(folderOf(to))) {
    mustStage = true;
    return Status::failure(FileError::CopyOutsideImageFolder);
  }
  const std::wstring source = win32Path(from);
  const std::wstring target = win32Path(to);
  // Windows itself refuses to replace a read-only file, and so does this
  // tool wherever it runs, Wine included.
  const DWORD image = ::GetFileAttributesW(target.c_str());
  if (image != INVALID_FILE_ATTRIBUTES && (image & FILE_ATTRIBUTE_READONLY))
    return Status::failure(FileError::ImageMarkedReadOnly);
  if (image != INVALID_FILE_ATTRIBUTES && (image & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(FileError::IsAFolder);
  // Never MOVEFILE_COPY_ALLOWED: a copy over the image is not atomic. The
  // write-through flag returns only once the move is on the disk.
  if (::MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Status::success();
  // "Access denied" stands for another program's hold, a pending removal
  // and the user's rights alike: the caller tells them apart
  // (openForDelete).
  const DWORD error = ::GetLastError();
  mustStage = error == ERROR_NOT_SAME_DEVICE;
  return Status::failure(failureFor(error));
}

Status openForDelete(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(win32Path(path).c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed();
  ::CloseHandle(handle);
  return Status::success();
}

Status openToReplace(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(win32Path(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Status::success();
    return Status::failure(failureFor(error));
  }
  ::CloseHandle(handle);
  return Status::success();
}

bool rightsAllowRemoving(const std::filesystem::path& path) {
  return userMay(win32Path(path), DELETE) || userMay(win32Path(folderOf(path)), FILE_DELETE_CHILD);
}

Status exchangeFiles(const std::filesystem::path&, const std::filesystem::path&) {
  return Status::failure(FileError::NotSupportedHere);
}

Status syncFolder(const std::filesystem::path&) {
  // The move was written through (MOVEFILE_WRITE_THROUGH); Windows has no
  // flush of a folder of its own.
  return Status::success();
}

Status removeFile(const std::filesystem::path& path) {
  if (::DeleteFileW(win32Path(path).c_str())) return Status::success();
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::success();
  return Status::failure(failureFor(error));
}

bool mayRenameBetween(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::optional<FileId> a = entryId(from.empty() ? "." : from);
  const std::optional<FileId> b = entryId(to.empty() ? "." : to);
  return !a || !b || a == b;
}

// A file open without delete sharing (as the image is read) cannot be
// replaced; the image is closed before its replacement.
bool openFilesMayBeReplaced() {
  return false;
}

}  // namespace files
