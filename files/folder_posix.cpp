// Folders on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "files/folder.h"
#include "files/posix_calls.h"

namespace files {

// Makes, renames, removes and enters folders by path, each failure coming back as a Status.
// OpenFolder instead keeps a descriptor: open() sets it, and identity(), lookUp() and remove()
// work through it, so they need a successful open() first. The path kept beside it serves only as
// whereNow()'s fallback.
Status makeFolder(const std::filesystem::path& path, bool& existed) {
  existed = false;
  if (::mkdir(path.c_str(), 0700) == 0) return Status::success();
  // Saved at once, since stat() below may overwrite errno and the failure to report is mkdir()'s.
  const int error = errno;
  struct stat st;
  // EEXIST also comes for a plain file or a dangling link, which stay failures; stat() follows
  // links, so a link to a folder counts as existing.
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

struct OpenFolder::Impl {
  int fd = -1;
  std::filesystem::path path;
};

OpenFolder::OpenFolder() : impl_(std::make_unique<Impl>()) {}
OpenFolder::~OpenFolder() {
  if (impl_->fd >= 0) closeFd(impl_->fd);
}

Status OpenFolder::open(const std::filesystem::path& folder) {
  // The earlier folder is closed first, so a failed open() leaves none open.
  if (impl_->fd >= 0) closeFd(impl_->fd);
  impl_->path = folder;
  impl_->fd =
      openRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (impl_->fd < 0) return failed();
  return Status::success();
}

bool OpenFolder::isOpen() const {
  return impl_->fd >= 0;
}

Status OpenFolder::identity(FileId& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out = idOf(st);
  return Status::success();
}

Status OpenFolder::lookUp(const std::filesystem::path& name, std::optional<FileId>& out) const {
  // Cleared first, so that ENOENT below returns success with `out` unset, not with the caller's
  // old value.
  out.reset();
  struct stat st;
  if (::fstatat(impl_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    out = idOf(st);
    return Status::success();
  }
  return errno == ENOENT ? Status::success() : failed();
}

Status OpenFolder::remove(const std::filesystem::path& name) const {
  // Without AT_REMOVEDIR, unlinkat() removes files and links but refuses a folder.
  if (::unlinkat(impl_->fd, name.c_str(), 0) != 0 && errno != ENOENT) return failed();
  return Status::success();
}

std::filesystem::path OpenFolder::whereNow() const {
#ifdef __linux__
  std::error_code ec;
  std::filesystem::path now =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(impl_->fd), ec);
  // A folder removed meanwhile reads as "… (deleted)": no place to name.
  if (!ec && now.is_absolute()) return now;
#endif
  // The path as given to open(), so possibly relative or empty.
  return impl_->path;
}

}  // namespace files
