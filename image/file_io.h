// The few file services that reading and patching an image need, with one
// implementation per platform (file_io_posix.cpp, file_io_win32.cpp).
// Every failure comes back as a Status whose reason is a short Russian text
// for the user ("на диске нет места"); nothing here throws or shows anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fileio {

class Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string reason) { return Status(std::move(reason)); }

  bool ok() const { return !reason_; }
  explicit operator bool() const { return ok(); }
  // Set only on failure.
  const std::string& reason() const { return *reason_; }

 private:
  Status() = default;
  explicit Status(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> reason_;
};

// Which file a name refers to, without following a final symbolic link.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What the replacement of a file keeps of the original.
struct FileAttributes {
  FileId id;
  std::uint32_t mode = 0;  // POSIX mode bits; on Windows the file's attribute flags
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// The identity of the entry named `path` itself (a link is not followed);
// nothing if there is no such entry.
std::optional<FileId> entryId(const std::filesystem::path& path);

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Status open(const std::filesystem::path& path);
  // Reads up to `size` bytes; `got` = 0 only at the end of the file. A failed
  // read is a failure, never an early end.
  Status read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Status readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, std::size_t& got);
  Status attributes(FileAttributes& out) const;
  // A hint that the file will be read once from front to back.
  void expectSequentialRead();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // closes without syncing
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path` anew and exclusively: an existing file or link of that name
  // is removed first and never followed. Fails for a folder of that name.
  Status createFresh(const std::filesystem::path& path);
  // Creates or empties `path` (a plain write, links followed).
  Status createOrTruncate(const std::filesystem::path& path);
  // Writes all `size` bytes or fails.
  Status write(const std::uint8_t* buffer, std::size_t size);
  // Writes all `size` bytes at `offset` or fails; for a writer of its own
  // that keeps track of where it is.
  Status writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size);
  // Gives the file the mode bits, and where allowed the owner and group, of
  // `from` (on Windows: its hidden, system, archive and not-indexed flags).
  Status copyAttributes(const FileAttributes& from);
  // A hint to start writing `length` bytes at `offset` to the disk now, so
  // that the final sync() has little left to do. Failures show in sync().
  void startWriteback(std::uint64_t offset, std::uint64_t length);
  // Flushes the file's data to the disk.
  Status sync();
  Status close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Atomically puts `from` in the place of `to`. `mustStage` is set when `from`
// cannot be moved there from where it lies and has to be copied into `to`'s
// folder first: it is on another file system, or (on Windows, where a moved
// file keeps the access rights of the folder it was made in) in another
// folder.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage);
// Makes a completed rename in `folder` durable.
Status syncFolder(const std::filesystem::path& folder);
// Removes a file if it is there; quiet about a missing one.
void removeFile(const std::filesystem::path& path);

}  // namespace fileio
