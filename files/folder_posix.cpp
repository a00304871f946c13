// Folders on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/folder.h"
#include "files/posix_calls.h"

namespace files {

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

}  // namespace files
