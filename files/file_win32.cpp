// Windows file services: wide-character calls on full paths, each failure
// turned into a Russian reason for the user.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "base/win32_path.h"
#include "files/win32_calls.h"

namespace files {

namespace {

// Asked through a handle on the folder: by the volume's root, Wine reads
// the device for its label and complains on standard error when it may not.
bool onReadOnlyVolume(const std::wstring& folder) {
  HANDLE handle = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  const bool known =
      ::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  ::CloseHandle(handle);
  return known && (flags & FILE_READ_ONLY_VOLUME);
}

}  // namespace

// The read-only flag, which Windows itself honours, and the file's access
// rules: a user denied writing may still be allowed to delete, and a
// replacement would then take effect all the same.
bool isReadOnlyForUser(const std::filesystem::path& path) {
  const std::wstring name = win32Path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) || !userMay(name, FILE_GENERIC_WRITE);
}

bool mayCreateIn(const std::filesystem::path& folder) {
  return creatableIn(folder).ok();
}

Status creatableIn(const std::filesystem::path& folder) {
  const std::filesystem::path named = folder.empty() ? std::filesystem::path(".") : folder;
  const std::wstring name = win32Path(named);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(FileError::PathPartNotAFolder);
  if (onReadOnlyVolume(name)) return Status::failure(FileError::ReadOnlyDisk);
  if (!userMay(name, FILE_ADD_FILE)) return Status::failure(FileError::AccessDenied);
  return Status::success();
}

std::optional<FileId> entryId(const std::filesystem::path& path) {
  std::optional<FileId> id;
  lookUp(path, id);
  return id;
}

Status lookUp(const std::filesystem::path& path, std::optional<FileId>& out) {
  out.reset();
  HANDLE handle =
      ::CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::success();
    return Status::failure(failureFor(error));
  }
  FileId id;
  const bool known = idOfHandle(handle, id);
  Status status = known ? Status::success() : failed();
  ::CloseHandle(handle);
  if (known) out = id;
  return status;
}

bool namesADevice(const std::filesystem::path& path) {
  return win32NamesADevice(path);
}

std::filesystem::path plainPath(const std::filesystem::path& path) {
  return win32PlainPath(path);
}

Status stampOf(const std::filesystem::path& path, FileStamp& out) {
  if (win32NamesADevice(path)) return notRegular();
  // Opened for its attributes only: neither reading nor writing is kept
  // from anyone by this look.
  HANDLE handle = ::CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed();
  Status status =
      ::GetFileType(handle) == FILE_TYPE_DISK ? stampOfHandle(handle, out) : notRegular();
  ::CloseHandle(handle);
  return status;
}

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

// ---- InputFile ----

InputFile::InputFile() : impl_(std::make_unique<Impl>()) {}
InputFile::~InputFile() {
  close();
}

Status InputFile::open(const std::filesystem::path& path) {
  close();
  // Others may read along, but not write: a copy of an image that another
  // program is changing would be neither the old image nor the new one.
  // Delete is shared, so that the rename by handle can replace the image
  // while Patch still holds it (and so can another program's rename).
  if (win32NamesADevice(path)) return notRegular();
  const std::wstring name = win32Path(path);
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failedToOpen(name);
  // A pipe or a character device under an ordinary name.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return notRegular();
  }
  impl_->handle = handle;
  return Status::success();
}

Status InputFile::stamp(FileStamp& out) const {
  return stampOfHandle(impl_->handle, out);
}

Status InputFile::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  DWORD n = 0;
  if (!::ReadFile(impl_->handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n,
                  nullptr))
    return failed();
  got = n;
  return Status::success();
}

Status InputFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got) {
  return readAtOffset(impl_->handle, offset, buffer, size, got);
}

Status InputFile::size(std::uint64_t& out) const {
  return sizeOf(impl_->handle, out);
}

void InputFile::expectSequentialRead() {
  // Said when the file was opened (FILE_FLAG_SEQUENTIAL_SCAN).
}

bool InputFile::isOpen() const {
  return impl_->handle != INVALID_HANDLE_VALUE;
}

void InputFile::close() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

// A file still open may not be removed or renamed over here: every close is
// made at once.
void InputFile::closeLater() {
  close();
}

// ---- OutputFile ----

Status InputFile::openSameFile(const OutputFile& written) {
  close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), written.impl_->handle, ::GetCurrentProcess(),
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return failed();
  impl_->handle = handle;
  return Status::success();
}

Status InputFile::watchSameFile(const OutputFile& written) {
  close();
  // An open for attributes only is checked against no other open's
  // sharing, the copy's own (which shares nothing) included; it is made
  // from the handle, never by the name.
  HANDLE handle = ::ReOpenFile(written.impl_->handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (handle == INVALID_HANDLE_VALUE) return failed();
  impl_->handle = handle;
  return Status::success();
}

OutputFile::OutputFile() : impl_(std::make_unique<Impl>()) {}
OutputFile::~OutputFile() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
}

Status OutputFile::createFresh(const std::filesystem::path& path, std::uint32_t) {
  // The name is fixed and the folder may be shared, so whatever stands under
  // it (a stale copy, or a link planted to redirect our write) is removed and
  // the file made anew; CREATE_NEW refuses anything that appears in between
  // and never follows a link.
  const std::wstring name = win32Path(path);
  const DWORD existing = ::GetFileAttributesW(name.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    const bool link = existing & FILE_ATTRIBUTE_REPARSE_POINT;
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) && !link)
      return Status::failure(FileError::IsAFolder);
    // A stale copy may carry the read-only flag, which DeleteFile respects.
    if (!link && (existing & FILE_ATTRIBUTE_READONLY))
      ::SetFileAttributesW(name.c_str(), existing & ~DWORD{FILE_ATTRIBUTE_READONLY});
    const bool removed = (existing & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(name.c_str())
                                                               : ::DeleteFileW(name.c_str());
    if (!removed && ::GetLastError() != ERROR_FILE_NOT_FOUND) return failed();
  }
  // WRITE_DAC and READ_CONTROL: the copy takes the image's access rules.
  HANDLE handle =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // The name outlived its removal: another program holds the file,
    // sharing delete, and the name goes only at its last close. Windows
    // answers 5 here, Wine 80.
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
         error == ERROR_ACCESS_DENIED))
      return Status::failure(FileError::DeletePending, error);
    return Status::failure(failureFor(error));
  }
  impl_->handle = handle;
  return Status::success();
}

Status OutputFile::createNew(const std::filesystem::path& path, std::uint32_t) {
  HANDLE handle = ::CreateFileW(win32Path(path).c_str(),
                                GENERIC_READ | GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Status::failure(FileError::AlreadyExists);
    return Status::failure(failureFor(error));
  }
  impl_->handle = handle;
  return Status::success();
}

Status OutputFile::stamp(FileStamp& out) const {
  return stampOfHandle(impl_->handle, out);
}

Status OutputFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) {
  return readAtOffset(impl_->handle, offset, buffer, size, got);
}

Status OutputFile::size(std::uint64_t& out) const {
  return sizeOf(impl_->handle, out);
}

Status OutputFile::truncate() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(impl_->handle, start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(impl_->handle))
    return failed();
  return Status::success();
}

Status OutputFile::setLength(std::uint64_t length) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(impl_->handle, end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(impl_->handle))
    return failed();
  return Status::success();
}

// Windows' files are copied dense: all of a file is data.
Status OutputFile::dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const {
  out.assign(length ? 1 : 0, ByteRange{0, length});
  return Status::success();
}

Status InputFile::dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const {
  out.assign(length ? 1 : 0, ByteRange{0, length});
  return Status::success();
}

Status OutputFile::identity(FileId& out) const {
  if (!idOfHandle(impl_->handle, out)) return failed();
  return Status::success();
}

Status OutputFile::writeOnce(const std::uint8_t* buffer, std::size_t size,
                             std::optional<std::uint64_t> offset, std::size_t& written) {
  OVERLAPPED position = at(offset.value_or(0));
  DWORD n = 0;
  if (!::WriteFile(impl_->handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n,
                   offset ? &position : nullptr))
    return failed();
  written = n;
  return Status::success();
}

Status OutputFile::sync() {
  if (!::FlushFileBuffers(impl_->handle)) return failed();
  return Status::success();
}

Status OutputFile::close() {
  HANDLE handle = impl_->handle;
  impl_->handle = INVALID_HANDLE_VALUE;
  if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) return failed();
  return Status::success();
}

void OutputFile::closeLater() {
  close();
}

void waitForLateCloses() {}

}  // namespace files
