/*
 * Turns Win32 results into plain values: error codes become a FileFailure through one table, and
 * open handles yield bytes, sizes, ids and stamps. failed() and failedToOpen() read
 * GetLastError(), so they must run right after the call that failed, before another system call
 * replaces its code. Reads carry their own offset and loop until the buffer is full or the file
 * ends. A stamp joins the size and last write time with the id that idOfHandle() finds.
 */
#include "files/win32_calls.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace files {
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

}  // namespace

// Searches the table in order; a code that is not in it becomes Other. The number is kept either
// way, so codes that share a kind, such as ERROR_CRC and ERROR_IO_DEVICE, can still be told apart.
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
  // Saved first, since GetFileAttributesW may overwrite the last error.
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(FileError::IsAFolder);
  return Status::failure(failureFor(error));
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  // The cast keeps the low 32 bits: offset 0x180000000 gives Offset 0x80000000 and OffsetHigh 1.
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
    // One call asks for at most 1 GiB, because the DWORD cast would cut a size past 32 bits; a
    // read of 2.5 GiB takes at least three rounds.
    if (!::ReadFile(handle, buffer + got, static_cast<DWORD>(std::min(size - got, kMaxTransfer)),
                    &n, &position)) {
      // With a position given, a synchronous read that starts at the end of the file fails with
      // this code instead of returning zero bytes. The loop ends with what was read so far, and
      // that counts as success.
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
    // Identifier is an array of 16 bytes, so its halves are copied out rather than read through a
    // cast pointer.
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

// The stamp is written only once both queries have succeeded, so a failure leaves `out` as it was.
Status stampOfHandle(HANDLE handle, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return failed();
  if (!idOfHandle(handle, out.id)) return failed();
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.changed =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  // The structure queried here has no separate change time, so both fields carry the last write
  // time, in units of 100 nanoseconds.
  out.modified = out.changed;
  return Status::success();
}

Status notRegular() {
  return Status::failure(FileError::NotARegularFile);
}

}  // namespace files
