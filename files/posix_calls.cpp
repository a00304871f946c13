#include "files/posix_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace files {

FileFailure failureFor(int error) {
  const auto kind = [](int error) {
    switch (error) {
      case ENOENT:
        return FileError::NotFound;
      case EACCES:
      case EPERM:
        return FileError::AccessDenied;
      case ENOSPC:
        return FileError::DiskFull;
      case EDQUOT:
        return FileError::QuotaExceeded;
      case EFBIG:
        return FileError::TooLarge;
      case EIO:
        return FileError::InputOutput;
      case EROFS:
        return FileError::ReadOnlyDisk;
      case EISDIR:
        return FileError::IsAFolder;
      case ENOTDIR:
        return FileError::PathPartNotAFolder;
      case EEXIST:
        return FileError::AlreadyExists;
      case EXDEV:
        return FileError::DifferentDisks;
      case ENAMETOOLONG:
        return FileError::NameTooLong;
      case ELOOP:
        return FileError::TooManyLinks;
      case EBUSY:
      case ETXTBSY:
        return FileError::Busy;
      case EMFILE:
      case ENFILE:
        return FileError::TooManyOpenFiles;
      case ENOMEM:
        return FileError::OutOfMemory;
      default:
        return FileError::Other;
    }
  };
  return {kind(error), static_cast<std::uint32_t>(error), {}};
}

Status failed() {
  return Status::failure(failureFor(errno));
}

// A file system without extended attributes, or without this one. Linux
// spells it ENOTSUP, which is EOPNOTSUPP there; other systems may not.
bool unsupported(int error) {
#if ENOTSUP == EOPNOTSUPP
  return error == ENOTSUP;
#else
  return error == ENOTSUP || error == EOPNOTSUPP;
#endif
}

// The errors by which the kernel says a way of copying is not possible for
// these two files: no such call, another file system, one that cannot share
// blocks or copy in the kernel, or descriptors it will not copy between.
bool notHere(int error) {
  return unsupported(error) || error == ENOTTY || error == EINVAL || error == EXDEV ||
         error == ENOSYS || error == EBADF || error == EPERM;
}

Status failedOrNotHere() {
  const int error = errno;
  if (notHere(error)) {
    return Status::failure(FileError::NotSupportedHere, static_cast<std::uint32_t>(error));
  }
  return Status::failure(failureFor(error));
}

Status failedAtPlace(bool orNotHere) {
  const int error = errno;
  if (error == ENXIO)
    return Status::failure(FileError::ShortenedMeanwhile, static_cast<std::uint32_t>(error));
  errno = error;
  return orNotHere ? failedOrNotHere() : failed();
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Status readAtOffset(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failedAtPlace();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status sizeOf(int fd, std::uint64_t& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed();
  out = static_cast<std::uint64_t>(st.st_size);
  return Status::success();
}

Status notRegular(const struct stat& st) {
  return Status::failure(S_ISDIR(st.st_mode) ? FileError::IsAFolder : FileError::NotARegularFile);
}

FileId idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0};
}

FileStamp stampFrom(const struct stat& st) {
  return {idOf(st), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Under a file-size limit a write past it would kill the whole tool with
// SIGXFSZ, leaving the copy behind; ignored, the write fails with EFBIG and
// Patch reports it like any other write error.
void ignoreFileSizeSignal() {
  static const bool ignored = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

int closeFd(int fd) {
  // Linux releases the descriptor even when close reports EINTR.
  int rc = ::close(fd);
  return (rc != 0 && errno == EINTR) ? 0 : rc;
}

}  // namespace files
