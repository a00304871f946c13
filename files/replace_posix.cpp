// Replacing whole files on POSIX systems: the rename that replaces an
// image, the flush of its folder, removing files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/posix_calls.h"
#include "files/replace.h"

namespace files {

bool openFilesMayBeReplaced() {
  return true;
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage) {
  mustStage = false;
  if (::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  mustStage = errno == EXDEV;
  return failed();
}

Status renameHeld(const InputFile&, const std::filesystem::path&, InputFile&) {
  return Status::failure(FileError::NotSupportedHere);
}

Status openForDelete(const std::filesystem::path&) {
  return Status::failure(FileError::NotSupportedHere);
}

Status openToReplace(const std::filesystem::path&) {
  return Status::success();
}

bool rightsAllowRemoving(const std::filesystem::path&) {
  return true;
}

Status exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return Status::success();
  // EINVAL: a file system without the exchange (exFAT, NFS, FUSE on
  // libfuse2, vfat before Linux 6.0); ENOSYS: a kernel without renameat2.
  if (errno == EINVAL || errno == ENOSYS) return Status::failure(FileError::NotSupportedHere);
  if (errno == EXDEV) return Status::failure(FileError::DifferentDisks, EXDEV);
  return failed();
#else
  (void)a;
  (void)b;
  return Status::failure(FileError::NotSupportedHere);
#endif
}

Status syncFolder(const std::filesystem::path& folder) {
  int fd;
  do fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  int error = errno;
  closeFd(fd);
  // Some file systems cannot sync a folder at all; that is not a failure.
  if (rc != 0 && error != EINVAL && error != EROFS) return Status::failure(failureFor(error));
  return Status::success();
}

Status removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed();
  return Status::success();
}

bool mayRenameBetween(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat a, b;
  if (::stat(from.empty() ? "." : from.c_str(), &a) != 0) return true;
  if (::stat(to.empty() ? "." : to.c_str(), &b) != 0) return true;
  return a.st_dev == b.st_dev;
}

}  // namespace files
