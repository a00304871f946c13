// Folders on Windows.
#include <string>

#include "files/folder.h"
#include "files/replace.h"
#include "files/win32_calls.h"

namespace files {

Status makeFolder(const std::filesystem::path& path, bool& existed) {
  existed = false;
  const std::wstring name = win32Path(path);
  if (::CreateDirectoryW(name.c_str(), nullptr)) return Status::success();
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    existed = true;
    return Status::success();
  }
  return Status::failure(failureFor(error));
}

Status renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(win32Path(from).c_str(), win32Path(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return Status::success();
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return Status::failure(FileError::AlreadyExists);
  return Status::failure(failureFor(error));
}

Status removeFolder(const std::filesystem::path& path) {
  if (!::RemoveDirectoryW(win32Path(path).c_str()))
    return Status::failure(failureFor(::GetLastError()));
  return Status::success();
}

Status changeFolder(const std::filesystem::path& path) {
  return changeFolderBy(path, ::SetCurrentDirectoryW);
}

Status changeFolderBy(const std::filesystem::path& path, BOOL(WINAPI* setCurrent)(LPCWSTR)) {
  if (setCurrent(path.wstring().c_str())) return Status::success();
  const DWORD error = ::GetLastError();
  // A program not marked as aware of long paths may not stand in a folder
  // whose path is MAX_PATH long or longer: it enters such a folder by its
  // short name, where the volume keeps short names (a file manager's "Open
  // with" on an image that deep).
  if (error == ERROR_FILENAME_EXCED_RANGE || path.wstring().size() >= MAX_PATH - 1) {
    std::error_code ec;
    const std::wstring full = win32Path(std::filesystem::absolute(path, ec));
    std::wstring shortName(::GetShortPathNameW(full.c_str(), nullptr, 0), L'\0');
    const DWORD length =
        ::GetShortPathNameW(full.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
    shortName.resize(length < shortName.size() ? length : 0);
    if (shortName.starts_with(L"\\\\?\\UNC\\"))
      shortName = L"\\\\" + shortName.substr(8);
    else if (shortName.starts_with(L"\\\\?\\"))
      shortName = shortName.substr(4);
    if (!shortName.empty() && shortName.size() < MAX_PATH - 1 && setCurrent(shortName.c_str()))
      return Status::success();
  }
  return Status::failure(failureFor(error));
}

struct OpenFolder::Impl {
  std::filesystem::path path;
  bool open = false;
};

OpenFolder::OpenFolder() : impl_(std::make_unique<Impl>()) {}
OpenFolder::~OpenFolder() = default;

// Windows refuses to move a folder while a file in it is open, so the
// folder's path still reaches it while a Patch writes there.
Status OpenFolder::open(const std::filesystem::path& folder) {
  impl_->path = folder.empty() ? std::filesystem::path(".") : folder;
  impl_->open = false;
  const std::optional<FileId> id = entryId(impl_->path);
  if (!id) return Status::failure(FileError::NotFound);
  impl_->open = true;
  return Status::success();
}

bool OpenFolder::isOpen() const {
  return impl_->open;
}

Status OpenFolder::identity(FileId& out) const {
  const std::optional<FileId> id = entryId(impl_->path);
  if (!id) return Status::failure(FileError::NotFound);
  out = *id;
  return Status::success();
}

Status OpenFolder::lookUp(const std::filesystem::path& name, std::optional<FileId>& out) const {
  return files::lookUp(impl_->path / name, out);
}

Status OpenFolder::remove(const std::filesystem::path& name) const {
  return removeFile(impl_->path / name);
}

std::filesystem::path OpenFolder::whereNow() const {
  return impl_->path;
}

}  // namespace files
