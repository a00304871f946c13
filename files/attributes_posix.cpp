// What a file carries besides its bytes on POSIX systems: its mode, owner
// and group, and its extended attributes (POSIX ACLs among them).
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/posix_calls.h"

namespace files {
namespace {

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

Status InputFile::attributes(FileAttributes& out) const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return failed();
  out.id = idOf(st);
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  return readExtendedAttributes(impl_->fd, out.extended);
}

Status OutputFile::copyOwner(const FileAttributes& from) {
  if (::fchown(impl_->fd, from.owner, from.group) != 0 && errno != EPERM) return failed();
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

}  // namespace files
