// POSIX file services: plain system calls, each retried on EINTR, each
// failure turned into a Russian reason for the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "image/file_io.h"

namespace fileio {
namespace {

std::string reasonFor(int error) {
  switch (error) {
    case ENOENT:
      return "файл или папка не найдены";
    case EACCES:
    case EPERM:
      return "нет доступа";
    case ENOSPC:
      return "на диске нет места";
    case EDQUOT:
      return "превышена дисковая квота";
    case EFBIG:
      return "файл слишком большой";
    case EIO:
      return "ошибка ввода-вывода";
    case EROFS:
      return "диск доступен только для чтения";
    case EISDIR:
      return "это папка, а не файл";
    case ENOTDIR:
      return "часть пути не является папкой";
    case EEXIST:
      return "файл с таким именем уже есть";
    case EXDEV:
      return "файлы лежат на разных дисках";
    case ENAMETOOLONG:
      return "слишком длинное имя файла";
    case ELOOP:
      return "слишком много символических ссылок";
    case EBUSY:
    case ETXTBSY:
      return "файл занят";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "не хватает памяти";
    default:
      return "системная ошибка " + std::to_string(error);
  }
}

Status failed() {
  return Status::failure(reasonFor(errno));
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

// Writes the whole buffer: at `offset` when given, else where the file stands.
Status writeAll(int fd, const std::uint8_t* buffer, std::size_t size,
                std::optional<std::uint64_t> offset) {
  while (size > 0) {
    const ssize_t n = offset ? ::pwrite(fd, buffer, size, static_cast<off_t>(*offset))
                             : ::write(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    if (n == 0) return Status::failure(reasonFor(ENOSPC));
    buffer += n;
    size -= static_cast<std::size_t>(n);
    if (offset) *offset += static_cast<std::uint64_t>(n);
  }
  return Status::success();
}

int closeFd(int fd) {
  // Linux releases the descriptor even when close reports EINTR.
  int rc = ::close(fd);
  return (rc != 0 && errno == EINTR) ? 0 : rc;
}

}  // namespace

std::optional<FileId> entryId(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// ---- InputFile ----

struct InputFile::Impl {
  int fd = -1;
};

InputFile::InputFile() : impl_(std::make_unique<Impl>()) {}
InputFile::~InputFile() {
  close();
}

Status InputFile::open(const std::filesystem::path& path) {
  close();
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  impl_->fd = fd;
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
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(impl_->fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status InputFile::attributes(FileAttributes& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  return Status::success();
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

OutputFile::OutputFile() : impl_(std::make_unique<Impl>()) {}
OutputFile::~OutputFile() {
  if (impl_->fd >= 0) closeFd(impl_->fd);
}

Status OutputFile::createFresh(const std::filesystem::path& path) {
  ignoreFileSizeSignal();
  // The name is fixed and the folder may be shared, so whatever stands under
  // it (a stale copy, or a link planted to redirect our write) is removed and
  // the file made anew; O_EXCL with O_NOFOLLOW refuses anything that appears
  // in between.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed();
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

Status OutputFile::write(const std::uint8_t* buffer, std::size_t size) {
  return writeAll(impl_->fd, buffer, size, std::nullopt);
}

Status OutputFile::writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  return writeAll(impl_->fd, buffer, size, offset);
}

Status OutputFile::copyAttributes(const FileAttributes& from) {
  // Owner first: a change of owner may clear the set-id bits that the mode
  // then puts back. Only root may give a file away; for anyone else keeping
  // the mode is what matters, so a refused chown is not an error.
  if (::fchown(impl_->fd, from.owner, from.group) != 0 && errno != EPERM) return failed();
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
  if (::fsync(impl_->fd) != 0) return failed();
  return Status::success();
}

Status OutputFile::close() {
  int fd = impl_->fd;
  impl_->fd = -1;
  if (fd >= 0 && closeFd(fd) != 0) return failed();
  return Status::success();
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
  int rc = ::fsync(fd);
  int error = errno;
  closeFd(fd);
  // Some file systems cannot sync a folder at all; that is not a failure.
  if (rc != 0 && error != EINVAL && error != EROFS) return Status::failure(reasonFor(error));
  return Status::success();
}

void removeFile(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

}  // namespace fileio
