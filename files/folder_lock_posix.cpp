// Folder claims on POSIX systems: an flock() on the open folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "files/folder_lock.h"
#include "files/posix_calls.h"

namespace files {

struct FolderClaims::Impl {
  std::vector<std::pair<FileId, int>> held;
};

FolderClaims::FolderClaims() : impl_(std::make_unique<Impl>()) {}
FolderClaims::~FolderClaims() {
  // Closing the folder releases its lock.
  for (const auto& claim : impl_->held) closeFd(claim.second);
}

bool FolderClaims::claim(const std::filesystem::path& folder) {
  int fd;
  do fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    closeFd(fd);
    return true;
  }
  const FileId id = idOf(st);
  // flock() locks per open folder, so a second lock of our own on the same
  // folder would find the first one in its way.
  for (const auto& claim : impl_->held) {
    if (claim.first == id) {
      closeFd(fd);
      return true;
    }
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    impl_->held.emplace_back(id, fd);
    return true;
  }
  const bool busy = errno == EWOULDBLOCK;
  closeFd(fd);
  // Anything but "held by another" (NFS answers EBADF, some file systems
  // ENOLCK or EINVAL) means there is no lock to be had here.
  return !busy;
}

bool FolderClaims::holds(const std::filesystem::path& folder) const {
  // Links followed, as claim() opens the folder.
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  for (const auto& claim : impl_->held)
    if (claim.first == idOf(st)) return true;
  return false;
}

}  // namespace files
