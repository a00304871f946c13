// POSIX file services: plain system calls, each retried on EINTR, each
// failure turned into a Russian reason for the user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "files/file_io.h"

namespace fileio {
namespace {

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

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Status readAtOffset(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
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
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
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

// Reads the extended attributes of an open file: names first, then each
// value. Either may grow between the two calls, so each is asked again.
Status readExtendedAttributes(int fd, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  std::string names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && unsupported(errno)) return Status::success();
    if (size < 0) return failed();
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return failed();
    names.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = std::min(names.find('\0', start), names.size());
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      // Gone in the meantime: nothing to keep.
      if (size < 0 && errno == ENODATA) break;
      if (size < 0) return failed();
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) return failed();
      value.resize(static_cast<std::size_t>(got));
      out.emplace_back(std::move(name), std::move(value));
      break;
    }
  }
  return Status::success();
}

}  // namespace

std::optional<FileId> entryId(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return idOf(st);
}

bool namesADevice(const std::filesystem::path&) {
  return false;
}

Status stampOf(const std::filesystem::path& path, FileStamp& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failed();
  if (!S_ISREG(st.st_mode)) return notRegular(st);
  out = stampFrom(st);
  return Status::success();
}

Status lookUp(const std::filesystem::path& path, std::optional<FileId>& out) {
  out.reset();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    out = idOf(st);
    return Status::success();
  }
  return errno == ENOENT ? Status::success() : failed();
}

bool isReadOnlyForUser(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;
  // Root passes every access() check, yet a mode without a write bit is
  // how an image is protected: no ACL can grant a write that the mode's
  // bits (the group bits being the ACL's mask) all withhold.
  if ((st.st_mode & 0222) == 0) return true;
  // access() asks with the real user's rights, as the open dialog does, and
  // sees ACLs.
  return ::access(path.c_str(), W_OK) != 0 && errno != ENOENT;
}

bool mayCreateIn(const std::filesystem::path& folder) {
  return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// ---- FolderClaims ----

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

// ---- InputFile ----

struct InputFile::Impl {
  int fd = -1;
};

InputFile::InputFile() : impl_(std::make_unique<Impl>()) {}
InputFile::~InputFile() {
  close();
}

namespace {

// The way without /proc: the name looked at, then opened without waiting
// for a pipe's writer or making a terminal ours, then proved to be what
// was looked at. O_NONBLOCK has a cost: a file that holds a lease (Samba's
// kernel oplocks) fails to open at once instead of waiting for the lease's
// break.
int openRegularByName(const char* path, Status& status) {
  struct stat named;
  if (::stat(path, &named) != 0) {
    status = failed();
    return -1;
  }
  if (!S_ISREG(named.st_mode)) {
    status = notRegular(named);
    return -1;
  }
  const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    status = failed();
    return -1;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !(idOf(opened) == idOf(named))) {
    status = Status::failure(FileError::NotARegularFile);
    closeFd(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    status = failed();
    closeFd(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Status InputFile::open(const std::filesystem::path& path) {
  close();
  // Opening a pipe would wait for a writer for ever, and opening a device
  // may already act on it (a serial port resets the board behind it), so
  // only a regular file is opened at all. An O_PATH descriptor names the
  // file without opening it; once fstat has shown a regular file, that very
  // file is opened through /proc/self/fd, which waits for a lease's break
  // like any open.
  Status status = Status::success();
#ifdef O_PATH
  const int named = openRetrying(path.c_str(), O_PATH | O_CLOEXEC);
  if (named < 0) return failed();
  struct stat st;
  if (::fstat(named, &st) != 0) {
    status = failed();
    closeFd(named);
    return status;
  }
  if (!S_ISREG(st.st_mode)) {
    closeFd(named);
    return notRegular(st);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(named);
  int fd = openRetrying(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const int error = errno;
  closeFd(named);
  if (fd < 0 && error != ENOENT) return Status::failure(failureFor(error));
  if (fd < 0) fd = openRegularByName(path.c_str(), status);
#else
  const int fd = openRegularByName(path.c_str(), status);
#endif
  if (fd < 0) return status;
  impl_->fd = fd;
  return Status::success();
}

Status InputFile::stamp(FileStamp& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out = stampFrom(st);
  return Status::success();
}

Status InputFile::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t n;
  do n = ::read(impl_->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
  got = static_cast<std::size_t>(n);
  return Status::success();
}

Status InputFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got) {
  return readAtOffset(impl_->fd, offset, buffer, size, got);
}

Status InputFile::attributes(FileAttributes& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out.id = idOf(st);
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  return readExtendedAttributes(impl_->fd, out.extended);
}

Status InputFile::size(std::uint64_t& out) const {
  return sizeOf(impl_->fd, out);
}

void InputFile::expectSequentialRead() {
  ::posix_fadvise(impl_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void InputFile::close() {
  if (impl_->fd >= 0) closeFd(impl_->fd);
  impl_->fd = -1;
}

// ---- OutputFile ----

struct OutputFile::Impl {
  int fd = -1;
};

Status InputFile::openSameFile(const OutputFile& written) {
  close();
  int fd;
  do fd = ::fcntl(written.impl_->fd, F_DUPFD_CLOEXEC, 0);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  impl_->fd = fd;
  return Status::success();
}

OutputFile::OutputFile() : impl_(std::make_unique<Impl>()) {}
OutputFile::~OutputFile() {
  if (impl_->fd >= 0) closeFd(impl_->fd);
}

Status OutputFile::createFresh(const std::filesystem::path& path, std::uint32_t posixMode) {
  ignoreFileSizeSignal();
  // The name is fixed and the folder may be shared, so whatever stands under
  // it (a stale copy, or a link planted to redirect our write) is removed and
  // the file made anew; O_EXCL with O_NOFOLLOW refuses anything that appears
  // in between.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed();
  int fd;
  do
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(posixMode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  impl_->fd = fd;
  return Status::success();
}

Status OutputFile::createOrTruncate(const std::filesystem::path& path) {
  ignoreFileSizeSignal();
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  impl_->fd = fd;
  return Status::success();
}

Status OutputFile::identity(FileId& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out = idOf(st);
  return Status::success();
}

Status OutputFile::writeOnce(const std::uint8_t* buffer, std::size_t size,
                             std::optional<std::uint64_t> offset, std::size_t& written) {
  ssize_t n;
  do
    n = offset ? ::pwrite(impl_->fd, buffer, size, static_cast<off_t>(*offset))
               : ::write(impl_->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
  written = static_cast<std::size_t>(n);
  return Status::success();
}

Status OutputFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) {
  return readAtOffset(impl_->fd, offset, buffer, size, got);
}

Status OutputFile::size(std::uint64_t& out) const {
  return sizeOf(impl_->fd, out);
}

Status OutputFile::truncate() {
  int rc;
  do rc = ::ftruncate(impl_->fd, 0);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed();
  return Status::success();
}

Status OutputFile::copyAttributes(const FileAttributes& from) {
  // Owner first: a change of owner may clear the set-id bits that the mode
  // then puts back. Only root may give a file away; for anyone else keeping
  // the mode is what matters, so a refused chown is not an error.
  if (::fchown(impl_->fd, from.owner, from.group) != 0 && errno != EPERM) return failed();
  // The extended attributes hold what a user may have restricted beyond the
  // mode bits (an ACL above all), so one that cannot be set fails the copy,
  // unless this file system keeps no such attribute at all (the current
  // folder's: the copy is then staged beside the image, where it can).
  for (const auto& [name, value] : from.extended) {
    if (::fsetxattr(impl_->fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
        !unsupported(errno))
      return failed();
  }
  // The mode last: an ACL sets the group bits from its mask, which the
  // image's own mode agrees with.
  if (::fchmod(impl_->fd, static_cast<mode_t>(from.mode)) != 0) return failed();
  return Status::success();
}

void OutputFile::startWriteback(std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(impl_->fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

Status OutputFile::sync() {
  int rc;
  do rc = ::fsync(impl_->fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed();
  return Status::success();
}

Status OutputFile::close() {
  int fd = impl_->fd;
  impl_->fd = -1;
  if (fd >= 0 && closeFd(fd) != 0) return failed();
  return Status::success();
}

// ---- the kernel's copies ----

Status cloneInto(InputFile& from, OutputFile& to) {
#ifdef FICLONE
  int rc;
  do rc = ::ioctl(to.impl_->fd, FICLONE, from.impl_->fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failedOrNotHere();
  return Status::success();
#else
  (void)from;
  (void)to;
  return Status::failure(FileError::NotSupportedHere);
#endif
}

Status copyRangeInto(InputFile& from, OutputFile& to, std::uint64_t offset, std::size_t size,
                     std::size_t& copied) {
  copied = 0;
#ifdef __linux__
  auto in = static_cast<loff_t>(offset);
  auto out = static_cast<loff_t>(offset);
  ssize_t n;
  do n = ::copy_file_range(from.impl_->fd, &in, to.impl_->fd, &out, size, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failedOrNotHere();
  copied = static_cast<std::size_t>(n);
  return Status::success();
#else
  (void)from;
  (void)to;
  (void)offset;
  (void)size;
  return Status::failure(FileError::NotSupportedHere);
#endif
}

bool openFilesMayBeReplaced() {
  return true;
}

// ---- whole files ----

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage) {
  mustStage = false;
  if (::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  mustStage = errno == EXDEV;
  return failed();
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

Status makeFolder(const std::filesystem::path& path, bool& existed) {
  existed = false;
  if (::mkdir(path.c_str(), 0700) == 0) return Status::success();
  const int error = errno;
  struct stat st;
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    existed = true;
    return Status::success();
  }
  return Status::failure(failureFor(error));
}

Status renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  // Linux says ENOTEMPTY, other systems may say EEXIST.
  if (errno == ENOTEMPTY || errno == EEXIST) return Status::failure(FileError::AlreadyExists);
  return failed();
}

Status removeFolder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return failed();
  return Status::success();
}

Status changeFolder(const std::filesystem::path& path) {
  if (::chdir(path.c_str()) != 0) return failed();
  return Status::success();
}

}  // namespace fileio
