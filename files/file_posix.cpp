// Files on POSIX systems: looking at a name, opening, reading and writing.
// Plain system calls, each retried on EINTR, each failure a value.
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
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "files/posix_calls.h"

namespace files {

std::optional<FileId> entryId(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return idOf(st);
}

bool namesADevice(const std::filesystem::path&) {
  return false;
}

std::filesystem::path plainPath(const std::filesystem::path& path) {
  return path;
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
  if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return true;
  return stickyFolderKeeping(path).has_value();
}

std::optional<std::filesystem::path> stickyFolderKeeping(const std::filesystem::path& path) {
  // In a folder with the sticky bit (/tmp, a shared drop folder) only the
  // file's owner, the folder's owner and root may rename over a file: a
  // writable image of another user there cannot be replaced.
  struct stat st;
  struct stat folder;
  const uid_t user = ::getuid();
  const std::filesystem::path around = folderOf(path);
  if (user == 0 || ::stat(path.c_str(), &st) != 0 || st.st_uid == user) return std::nullopt;
  // A file the user may not write is stopped by its own rights first.
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return std::nullopt;
  if (::stat(around.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != user)
    return around;
  return std::nullopt;
}

bool mayCreateIn(const std::filesystem::path& folder) {
  return creatableIn(folder).ok();
}

Status creatableIn(const std::filesystem::path& folder) {
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0) return Status::success();
  return failed();
}

// ---- Closes on threads of their own ----

namespace {

struct LateCloses {
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
};

// Never destroyed: a close may still be running while the program exits.
LateCloses& lateCloses() {
  static LateCloses* const closes = new LateCloses;
  return *closes;
}

void closeOnAnotherThread(int fd) {
  LateCloses& closes = lateCloses();
  const auto finished = [&closes] {
    const std::lock_guard<std::mutex> hold(closes.lock);
    --closes.running;
    closes.done.notify_all();
  };
  {
    const std::lock_guard<std::mutex> hold(closes.lock);
    ++closes.running;
  }
  try {
    std::thread([fd, finished] {
      closeFd(fd);
      finished();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: closed here, as close() would.
    closeFd(fd);
    finished();
  }
}

}  // namespace

void waitForLateCloses() {
  LateCloses& closes = lateCloses();
  std::unique_lock<std::mutex> hold(closes.lock);
  closes.done.wait(hold, [&closes] { return closes.running == 0; });
}

// ---- InputFile ----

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

Status InputFile::size(std::uint64_t& out) const {
  return sizeOf(impl_->fd, out);
}

void InputFile::expectSequentialRead() {
  ::posix_fadvise(impl_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

namespace {

Status dataRangesOf(int fd, std::uint64_t length, std::vector<ByteRange>& out) {
  out.clear();
  std::uint64_t at = 0;
  while (at < length) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      // ENXIO: no data past `at`, the rest is a hole. EINVAL: a file system
      // that cannot tell; it is all data.
      if (errno == ENXIO) break;
      if (errno == EINVAL || errno == EOPNOTSUPP) {
        out.assign(1, ByteRange{0, length});
        return Status::success();
      }
      return failed();
    }
    const auto start = static_cast<std::uint64_t>(data);
    if (start >= length) break;
    // ENXIO here: the data just found lies past the file's end, so the file
    // was cut short between the two seeks (`cp` over it truncates first).
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return failedAtPlace();
    const std::uint64_t end = std::min(static_cast<std::uint64_t>(hole), length);
    out.push_back({start, end});
    at = end;
  }
  return Status::success();
}

}  // namespace

Status InputFile::dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const {
  return dataRangesOf(impl_->fd, length, out);
}

Status OutputFile::dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const {
  return dataRangesOf(impl_->fd, length, out);
}

Status OutputFile::setLength(std::uint64_t length) {
  int rc;
  do rc = ::ftruncate(impl_->fd, static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed();
  return Status::success();
}

bool InputFile::isOpen() const {
  return impl_->fd >= 0;
}

void InputFile::close() {
  if (impl_->fd >= 0) closeFd(impl_->fd);
  impl_->fd = -1;
}

void InputFile::closeLater() {
  if (impl_->fd >= 0) closeOnAnotherThread(impl_->fd);
  impl_->fd = -1;
}

// ---- OutputFile ----

Status InputFile::openSameFile(const OutputFile& written) {
  close();
  int fd;
  do fd = ::fcntl(written.impl_->fd, F_DUPFD_CLOEXEC, 0);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  impl_->fd = fd;
  return Status::success();
}

Status InputFile::watchSameFile(const OutputFile& written) {
  return openSameFile(written);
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

Status OutputFile::createNew(const std::filesystem::path& path, std::uint32_t posixMode) {
  ignoreFileSizeSignal();
  int fd;
  do
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(posixMode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return Status::failure(FileError::AlreadyExists);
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

Status OutputFile::stamp(FileStamp& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out = stampFrom(st);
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

void OutputFile::closeLater() {
  if (impl_->fd >= 0) closeOnAnotherThread(impl_->fd);
  impl_->fd = -1;
}

}  // namespace files
