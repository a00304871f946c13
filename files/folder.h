// Folders: making, renaming, removing and entering them (folder_posix.cpp,
// folder_win32.cpp).
#pragma once

#include <filesystem>

#include "files/status.h"

namespace files {

// Makes the folder `path` (its parent must exist), for the user alone on
// POSIX systems (mode 0700). `existed` is set when a folder of that name was
// already there, which is no failure.
Status makeFolder(const std::filesystem::path& path, bool& existed);
// Renames the folder `from` to `to`, which must not exist yet (an empty
// folder of that name may be replaced on POSIX systems); one of that name
// with something in it fails with FileError::AlreadyExists.
Status renameFolder(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the empty folder `path`.
Status removeFolder(const std::filesystem::path& path);
// Makes `path` the process's current folder, exactly as named.
Status changeFolder(const std::filesystem::path& path);

}  // namespace files
