// The kernel's clone of a file on Linux (FICLONE) and the maps that show
// what it shares; elsewhere neither.
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>

#include "files/kernel_copy.h"
#include "files/posix_calls.h"

namespace files {

Status cloneInto(InputFile& from, OutputFile& to) {
#ifdef FICLONE
  int rc;
  do rc = ::ioctl(to.impl_->fd, FICLONE, from.impl_->fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failedAtPlace(true);
  return Status::success();
#else
  (void)from;
  (void)to;
  return Status::failure(FileError::NotSupportedHere);
#endif
}

namespace {

#if defined(__linux__) && defined(FS_IOC_FIEMAP)
// Whether the file system's map names the device's real blocks. XFS and
// btrfs do, and they are where a clone shares blocks; others may give an
// address that is not one (the SMB client reports the place in the file),
// so their maps are no evidence of sharing.
bool mapsNameBlocks(int fd) {
  struct statfs fs {};
  int rc;
  do rc = ::fstatfs(fd, &fs);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
}
#endif

Status extentsOfFd(int fd, std::uint64_t length, std::vector<Extent>& out) {
  out.clear();
#if defined(__linux__) && defined(FS_IOC_FIEMAP)
  if (!mapsNameBlocks(fd)) return Status::failure(FileError::NotSupportedHere);
  constexpr std::uint32_t kBatch = 128;
  std::vector<std::uint8_t> buffer(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  std::uint64_t at = 0;
  bool last = false;
  while (at < length && !last) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = at;
    map->fm_length = length - at;
    // Only the first call syncs: the file's data are on the disk after it.
    map->fm_flags = out.empty() && at == 0 ? FIEMAP_FLAG_SYNC : 0;
    map->fm_extent_count = kBatch;
    int rc;
    do rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return failedOrNotHere();
    if (map->fm_mapped_extents == 0) break;
    constexpr std::uint32_t kHarmless = FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_LAST;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      out.push_back({e.fe_logical, e.fe_physical, e.fe_length, (e.fe_flags & ~kHarmless) == 0});
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
      at = e.fe_logical + e.fe_length;
    }
  }
  return Status::success();
#else
  (void)fd;
  (void)length;
  return Status::failure(FileError::NotSupportedHere);
#endif
}

}  // namespace

Status extentsOf(const InputFile& file, std::uint64_t length, std::vector<Extent>& out) {
  return extentsOfFd(file.impl_->fd, length, out);
}

Status extentsOf(const OutputFile& file, std::uint64_t length, std::vector<Extent>& out) {
  return extentsOfFd(file.impl_->fd, length, out);
}

}  // namespace files
