// What both platforms' file services share.
#include "files/file.h"

#include "base/failure_text.h"

namespace files {

// Dereferences the stored failure without a check, so call it only on a status that holds one.
std::string Status::reason() const {
  return text::fileReason(*failure_);
}

Status OutputFile::write(const std::uint8_t* buffer, std::size_t size) {
  return writeAll(buffer, size, std::nullopt);
}

Status OutputFile::writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  return writeAll(buffer, size, offset);
}

// A size of zero succeeds without a system call. On failure, the bytes taken by earlier rounds
// stay in the file and the caller is not told how many.
Status OutputFile::writeAll(const std::uint8_t* buffer, std::size_t size,
                            std::optional<std::uint64_t> offset) {
  while (size > 0) {
    std::size_t written = 0;
    Status status = writeOnce(buffer, size, offset, written);
    if (!status) return status;
    // A write that takes nothing and says nothing: the disk is full.
    if (written == 0) return Status::failure(FileError::DiskFull);
    // One call may take only part: if 4 of 10 bytes at offset 100 are taken, the next round asks
    // for 6 at 104. Without an offset, the file's own position moves on instead.
    buffer += written;
    size -= written;
    if (offset) *offset += written;
  }
  return Status::success();
}

bool sameContent(const FileStamp& before, const FileStamp& now) {
  return before.id == now.id && before.size == now.size && before.modified == now.modified;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  // A bare name has an empty parent path, which system calls would not take for the current
  // folder. An empty path gives "." too.
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace files
