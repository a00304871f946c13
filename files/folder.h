// Folders: making, renaming, removing and entering them (folder_posix.cpp,
// folder_win32.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "files/file.h"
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

// A folder held open, so that a name in it is reached through the folder
// itself wherever another program has moved or renamed it since (POSIX:
// through its descriptor). Windows does not move a folder while a file in
// it is open; there the names are reached by the folder's path.
class OpenFolder {
 public:
  OpenFolder();
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  Status open(const std::filesystem::path& folder);
  bool isOpen() const;
  // Which folder it is.
  Status identity(FileId& out) const;
  // Which file the entry `name` in it is, a link not followed: unset when
  // there is none.
  Status lookUp(const std::filesystem::path& name, std::optional<FileId>& out) const;
  // Removes the entry `name` in it; a missing one is no failure.
  Status remove(const std::filesystem::path& name) const;
  // Where the folder lies now, as far as the system tells (Linux:
  // /proc/self/fd); else the path it was opened by.
  std::filesystem::path whereNow() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace files
