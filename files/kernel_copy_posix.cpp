// The kernel's own ways to copy a file on Linux: a clone (FICLONE) and
// copy_file_range; elsewhere neither.
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

#include "files/kernel_copy.h"
#include "files/posix_calls.h"

namespace fileio {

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

}  // namespace fileio
