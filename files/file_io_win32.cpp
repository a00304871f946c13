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

#include "base/win32_path.h"
#include "files/file_io.h"

namespace fileio {
namespace {

// Not in MinGW-w64's winerror.h.
constexpr DWORD kDiskQuotaExceeded = 1295;

// The system's error codes that the user can act on, by what they mean;
// every other one is shown with its number.
struct KnownError {
  DWORD code;
  FileError kind;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_FILE_NOT_FOUND, FileError::NotFound},
    {ERROR_PATH_NOT_FOUND, FileError::NotFound},
    {ERROR_INVALID_DRIVE, FileError::NotFound},
    {ERROR_ACCESS_DENIED, FileError::AccessDenied},
    {ERROR_SHARING_VIOLATION, FileError::HeldByAnotherProgram},
    {ERROR_LOCK_VIOLATION, FileError::HeldByAnotherProgram},
    {ERROR_DISK_FULL, FileError::DiskFull},
    {ERROR_HANDLE_DISK_FULL, FileError::DiskFull},
    {kDiskQuotaExceeded, FileError::QuotaExceeded},
    {ERROR_FILE_TOO_LARGE, FileError::TooLarge},
    {ERROR_WRITE_PROTECT, FileError::WriteProtected},
    {ERROR_CRC, FileError::InputOutput},
    {ERROR_IO_DEVICE, FileError::InputOutput},
    {ERROR_READ_FAULT, FileError::InputOutput},
    {ERROR_WRITE_FAULT, FileError::InputOutput},
    {ERROR_GEN_FAILURE, FileError::InputOutput},
    {ERROR_NOT_READY, FileError::DiskNotReady},
    {ERROR_NOT_SAME_DEVICE, FileError::DifferentDisks},
    {ERROR_FILENAME_EXCED_RANGE, FileError::NameTooLong},
    {ERROR_FILE_EXISTS, FileError::AlreadyExists},
    {ERROR_ALREADY_EXISTS, FileError::AlreadyExists},
    {ERROR_DIRECTORY, FileError::IsAFolder},
    {ERROR_TOO_MANY_OPEN_FILES, FileError::TooManyOpenFiles},
    {ERROR_NOT_ENOUGH_MEMORY, FileError::OutOfMemory},
    {ERROR_OUTOFMEMORY, FileError::OutOfMemory},
    {ERROR_NETNAME_DELETED, FileError::NetworkDriveGone},
    {ERROR_UNEXP_NET_ERR, FileError::NetworkDriveGone},
    {ERROR_BAD_NETPATH, FileError::NetworkDriveGone},
};

FileFailure failureFor(DWORD error) {
  const auto* known = std::find_if(std::begin(kKnownErrors), std::end(kKnownErrors),
                                   [&](const KnownError& e) { return e.code == error; });
  return {known == std::end(kKnownErrors) ? FileError::Other : known->kind,
          static_cast<std::uint32_t>(error),
          {}};
}

Status failed() {
  return Status::failure(failureFor(::GetLastError()));
}

// Windows answers "access denied" for a folder opened as a file; the user is
// better told what stands there.
Status failedToOpen(const std::wstring& name) {
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(FileError::IsAFolder);
  return Status::failure(failureFor(error));
}

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

Status readAtOffset(HANDLE handle, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got) {
  got = 0;
  while (got < size) {
    OVERLAPPED position = at(offset + got);
    DWORD n = 0;
    if (!::ReadFile(handle, buffer + got, static_cast<DWORD>(std::min(size - got, kMaxTransfer)),
                    &n, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return failed();
    }
    if (n == 0) break;
    got += n;
  }
  return Status::success();
}

Status sizeOf(HANDLE handle, std::uint64_t& out) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return failed();
  out = static_cast<std::uint64_t>(size.QuadPart);
  return Status::success();
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0};
}

// The file's identity: its 128-bit id where the system gives one (Windows 8
// and later; the 64-bit index is documented as not unique on ReFS), else
// the volume's serial number and the file index.
bool idOfHandle(HANDLE handle, FileId& out) {
  FILE_ID_INFO wide{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide)) {
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, wide.FileId.Identifier, 8);
    std::memcpy(&high, wide.FileId.Identifier + 8, 8);
    out = {wide.VolumeSerialNumber, low, high};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  out = idOf(info);
  return true;
}

Status stampOfHandle(HANDLE handle, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return failed();
  if (!idOfHandle(handle, out.id)) return failed();
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.changed =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  return Status::success();
}

// What the replacement keeps of the image; the read-only flag is not among
// them, since a read-only image cannot be replaced in the first place.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Another program (a virus scanner, an indexer, a backup) may hold the image
// open for a moment; the replacement is tried again for about two seconds.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePauseMs = 100;

bool heldByAnotherProgram(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// Whether another program has the file open in a way that keeps it from
// being replaced; Windows reports that as "access denied" on the move itself.
bool isHeld(const std::wstring& name) {
  HANDLE handle =
      ::CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

Status notRegular() {
  return Status::failure(FileError::NotARegularFile);
}

}  // namespace

bool isReadOnlyForUser(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32Path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool mayCreateIn(const std::filesystem::path&) {
  return true;
}

// ---- FolderClaims ----

// A named mutex per folder, named after the folder's volume and file index,
// so that every name of one folder meets the same mutex. The system releases
// it (as abandoned) when its holder dies, so no claim outlives a Patch.
struct FolderClaims::Impl {
  std::vector<std::pair<FileId, HANDLE>> held;
};

FolderClaims::FolderClaims() : impl_(std::make_unique<Impl>()) {}
FolderClaims::~FolderClaims() {
  for (const auto& claim : impl_->held) {
    ::ReleaseMutex(claim.second);
    ::CloseHandle(claim.second);
  }
}

bool FolderClaims::claim(const std::filesystem::path& folder) {
  const std::optional<FileId> id = entryId(folder.empty() ? "." : folder);
  if (!id) return true;
  for (const auto& claim : impl_->held)
    if (claim.first == *id) return true;
  wchar_t name[112];
  std::swprintf(name, std::size(name), L"Velmora.patch.%016llx.%016llx%016llx",
                static_cast<unsigned long long>(id->device),
                static_cast<unsigned long long>(id->inodeHigh),
                static_cast<unsigned long long>(id->inode));
  // Global, so that users of other sessions on the machine meet the same
  // mutex, and open to every signed-in user: a mutex with its creator's
  // default rights would refuse the next user, who would then take one of
  // his own and not be kept out. Where the global namespace is closed, the
  // session's own.
  SECURITY_ATTRIBUTES shared{sizeof shared, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x001F0001;;;AU)",
                                                             SDDL_REVISION_1, &descriptor, nullptr))
    shared.lpSecurityDescriptor = descriptor;
  HANDLE mutex = ::CreateMutexW(descriptor ? &shared : nullptr, FALSE,
                                (std::wstring(L"Global\\") + name).c_str());
  const DWORD created = ::GetLastError();
  if (descriptor) ::LocalFree(descriptor);
  // Made by another user before this rule, or without it: it is held.
  if (!mutex && created == ERROR_ACCESS_DENIED) return false;
  if (!mutex) mutex = ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + name).c_str());
  if (!mutex) return true;
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    impl_->held.emplace_back(*id, mutex);
    return true;
  }
  ::CloseHandle(mutex);
  return waited != WAIT_TIMEOUT;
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

// ---- InputFile ----

struct InputFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

InputFile::InputFile() : impl_(std::make_unique<Impl>()) {}
InputFile::~InputFile() {
  close();
}

Status InputFile::open(const std::filesystem::path& path) {
  close();
  // Others may read along, but not write: a copy of an image that another
  // program is changing would be neither the old image nor the new one.
  if (win32NamesADevice(path)) return notRegular();
  const std::wstring name = win32Path(path);
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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

Status InputFile::attributes(FileAttributes& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(impl_->handle, &info)) return failed();
  if (!idOfHandle(impl_->handle, out.id)) return failed();
  out.mode = info.dwFileAttributes;
  out.extended.clear();
  // The access rules that the user may have set on the image itself. A file
  // system without them (FAT) has none to keep.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(impl_->handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error == ERROR_SUCCESS && descriptor) {
    const char* bytes = static_cast<const char*>(descriptor);
    out.extended.emplace_back("dacl",
                              std::string(bytes, ::GetSecurityDescriptorLength(descriptor)));
  }
  if (descriptor) ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
    return Status::failure(failureFor(error));
  return Status::success();
}

void InputFile::expectSequentialRead() {
  // Said when the file was opened (FILE_FLAG_SEQUENTIAL_SCAN).
}

void InputFile::close() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

// ---- OutputFile ----

struct OutputFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

Status InputFile::openSameFile(const OutputFile& written) {
  close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), written.impl_->handle, ::GetCurrentProcess(),
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return failed();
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
  if (handle == INVALID_HANDLE_VALUE) return failed();
  impl_->handle = handle;
  return Status::success();
}

Status OutputFile::createOrTruncate(const std::filesystem::path& path) {
  // OPEN_ALWAYS and an explicit truncation: CREATE_ALWAYS refuses an existing
  // hidden file.
  const std::wstring name = win32Path(path);
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failedToOpen(name);
  impl_->handle = handle;
  if (!::SetEndOfFile(handle)) return failed();
  return Status::success();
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

namespace {

// Gives the file the image's own access rules. Rules that the image only
// inherited from its folder are left to be inherited again: the copy that
// replaces the image always lies in the image's folder.
Status copyAccessRules(HANDLE handle, const std::string& descriptorBytes) {
  auto* descriptor =
      reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(descriptorBytes.data()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return failed();
  if (!present) return Status::success();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return failed();
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error =
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return Status::failure(failureFor(error));
  return Status::success();
}

}  // namespace

Status OutputFile::copyAttributes(const FileAttributes& from) {
  for (const auto& [name, value] : from.extended) {
    if (name != "dacl") continue;
    Status status = copyAccessRules(impl_->handle, value);
    if (!status) return status;
  }
  const DWORD kept = from.mode & kKeptAttributes;
  if (kept == 0) return Status::success();
  FILE_BASIC_INFO info{};  // times left at 0 stay as they are
  info.FileAttributes = kept;
  if (!::SetFileInformationByHandle(impl_->handle, FileBasicInfo, &info, sizeof info))
    return failed();
  return Status::success();
}

void OutputFile::startWriteback(std::uint64_t, std::uint64_t) {
  // Windows writes back on its own; FlushFileBuffers in sync() waits for it.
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

// ---- whole files ----

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage) {
  mustStage = false;
  // A file made in another folder would bring that folder's access rights
  // into the image's folder.
  const auto folderOf = [](const std::filesystem::path& path) {
    return entryId(path.parent_path().empty() ? "." : path.parent_path());
  };
  const std::optional<FileId> fromFolder = folderOf(from);
  if (!fromFolder || fromFolder != folderOf(to)) {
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
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (attempt > 0) ::Sleep(kReplacePauseMs);
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Status::success();
    error = ::GetLastError();
    if (!heldByAnotherProgram(error)) break;
  }
  mustStage = error == ERROR_NOT_SAME_DEVICE;
  if (error == ERROR_ACCESS_DENIED && isHeld(target)) error = ERROR_SHARING_VIOLATION;
  return Status::failure(failureFor(error));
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

// A block clone (FSCTL_DUPLICATE_EXTENTS_TO_FILE, ReFS and Dev Drive) is not
// made here: it could not be tried on such a volume, and an untried way of
// copying does not touch users' images.
Status cloneInto(InputFile&, OutputFile&) {
  return Status::failure(FileError::NotSupportedHere);
}

Status copyRangeInto(InputFile&, OutputFile&, std::uint64_t, std::size_t, std::size_t& copied) {
  copied = 0;
  return Status::failure(FileError::NotSupportedHere);
}

// A file open without delete sharing (as the image is read) cannot be
// replaced; the image is closed before its replacement.
bool openFilesMayBeReplaced() {
  return false;
}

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
  if (!::SetCurrentDirectoryW(path.wstring().c_str()))
    return Status::failure(failureFor(::GetLastError()));
  return Status::success();
}

}  // namespace fileio
