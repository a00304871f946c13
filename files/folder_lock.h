// Folder claims (folder_lock_posix.cpp, folder_lock_win32.cpp).
#pragma once

#include <filesystem>
#include <memory>

namespace files {

// Exclusive claims on folders, so that two Patches never work with the same
// temporary name in one folder at once. Each folder is claimed once however
// it is named (by its identity), without waiting, and every claim ends with
// the object or with the process, however that ends.
class FolderClaims {
 public:
  FolderClaims();
  ~FolderClaims();
  FolderClaims(const FolderClaims&) = delete;
  FolderClaims& operator=(const FolderClaims&) = delete;

  // False only when another process holds `folder`. A folder that cannot be
  // claimed at all (a network file system without locks, a folder that
  // cannot be opened for reading) is passed over: Patch then relies on
  // checking its own copy before the rename.
  bool claim(const std::filesystem::path& folder);
  // Whether a claim of this object locks `folder`: false for a folder that
  // was passed over, where another Patch may work at the same time.
  bool holds(const std::filesystem::path& folder) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace files
