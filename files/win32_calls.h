// What the Win32 file services of this folder share: the system's error as
// a failure, reads at an offset, a file's identity and stamp from its
// handle, and the open files' handles. For files/*_win32.cpp only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/win32_path.h"
#include "files/file.h"

namespace files {

struct InputFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

struct OutputFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The failure for the system's error code `error`, and for GetLastError() now.
FileFailure failureFor(DWORD error);
Status failed();
// GetLastError() now after `name` would not open; a folder is said as one.
Status failedToOpen(const std::wstring& name);

// ReadFile and WriteFile take a 32-bit count.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// The position `offset` for a read or write.
OVERLAPPED at(std::uint64_t offset);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Status readAtOffset(HANDLE handle, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got);
Status sizeOf(HANDLE handle, std::uint64_t& out);
FileId idOf(const BY_HANDLE_FILE_INFORMATION& info);
bool idOfHandle(HANDLE handle, FileId& out);
Status stampOfHandle(HANDLE handle, FileStamp& out);
// Whether this process's user has `rights` on the file or folder `path`,
// as its security descriptor says; yes where there is none to ask.
bool userMay(const std::wstring& path, DWORD rights);
// The failure for something that is not a regular file.
Status notRegular();

// changeFolder through `setCurrent` in place of SetCurrentDirectoryW: a test
// makes it refuse a long path as Windows does for a program that is not
// marked as aware of long paths, which Wine never does.
Status changeFolderBy(const std::filesystem::path& path, BOOL(WINAPI* setCurrent)(LPCWSTR));

}  // namespace files
