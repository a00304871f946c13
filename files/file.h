// Files: which file a name refers to, whether the user may write it, and
// reading and writing open files. One implementation per platform
// (file_posix.cpp, file_win32.cpp), the shared part in file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/status.h"

namespace files {

// Which file a name refers to, without following a final symbolic link.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Windows: the upper half of a 128-bit file id (ReFS), where the system
  // gives one.
  std::uint64_t inodeHigh = 0;
  bool operator==(const FileId&) const = default;
};

// Bytes [start, end) of a file.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// What tells whether a file has changed since it was looked at: which file
// it is, its length, and when it last changed (POSIX: the change time in
// nanoseconds, which every write moves and no program can set back; Windows:
// the last-write time). A write within one tick of the file system's clock
// may leave the time as it was.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t changed = 0;
  // The last-write time (POSIX: the modification time in nanoseconds). A
  // rename leaves it, where on some file systems it moves the change time.
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// Whether the same file holds, by its length and last-write time, what it
// held when `before` was taken; the change time is not compared, since
// renaming the file may move it.
bool sameContent(const FileStamp& before, const FileStamp& now);

// The folder a path lies in, "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& path);

// Whether `path` names a device by its name alone (Windows: "NUL",
// "com1.nb0", \\.\…), so that it is refused before anything, resolving
// the path included, touches it. Never on POSIX systems, where only what
// the name turns out to be counts.
bool namesADevice(const std::filesystem::path& path);

// `path` in its plain form: Windows takes a drive's or a share's literal
// path (\\?\C:\…, \\?\UNC\server\share\…) as its plain one, which
// the standard library can resolve; every call then gets the literal form
// back from one conversion where the length needs it (base/win32_path.h).
// Unchanged on POSIX systems and for every other path.
std::filesystem::path plainPath(const std::filesystem::path& path);

// The stamp of the regular file `path` names, links followed.
Status stampOf(const std::filesystem::path& path, FileStamp& out);

// Which file the entry named `path` itself is (a link not followed): unset
// when there is no such entry, a failure when the system cannot tell.
Status lookUp(const std::filesystem::path& path, std::optional<FileId>& out);

// What the replacement of a file keeps of the original.
struct FileAttributes {
  FileId id;
  std::uint32_t mode = 0;  // POSIX mode bits; on Windows the file's attribute flags
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // What the file carries besides: on Linux each extended attribute (POSIX
  // ACLs among them) as name and value; on Windows one entry, "dacl", the
  // file's access rules as a self-relative security descriptor.
  std::vector<std::pair<std::string, std::string>> extended;
};

// The identity of the entry named `path` itself (a link is not followed);
// nothing if there is no such entry.
std::optional<FileId> entryId(const std::filesystem::path& path);

// Whether the file `path` must not be replaced for the user running the
// tool: on Windows its read-only flag, or access rules that deny the user
// writing it (AccessCheck); on POSIX systems the real user's
// write right, and for everyone, root included, a mode without any write
// bit (how people protect an image they must not lose), and another user's
// file in a folder with the sticky bit, which no rename may replace. False for a
// missing file. The open dialog, a drop, Patch and the checksum file all
// ask this one question.
bool isReadOnlyForUser(const std::filesystem::path& path);
// The folder that keeps the user from replacing `path`, a file they may
// write: on POSIX systems a folder with the sticky bit that is not theirs
// around a file that is not theirs either (there only those two owners and
// root may rename over it). Nothing where the folder is no hindrance, and
// on Windows, whose folders have no such rule.
std::optional<std::filesystem::path> stickyFolderKeeping(const std::filesystem::path& path);

// Whether the user may make a new file in `folder` (POSIX: its write and
// search rights, as the real user; Windows: a volume that is not read-only,
// and access rules that let the user add a file). The open dialog, a drop,
// Patch and its dry run all ask this one question.
bool mayCreateIn(const std::filesystem::path& folder);
// The same question, with the reason when not: AccessDenied, ReadOnlyDisk,
// NotFound, PathPartNotAFolder.
Status creatableIn(const std::filesystem::path& folder);

// Waits until every closeLater() so far has closed its file: for a
// measurement that must not count them in what it times next.
void waitForLateCloses();

class OutputFile;
struct Extent;  // files/kernel_copy.h

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens a regular file (links followed) for reading. Anything else, a
  // device, a pipe or a socket, is refused without being opened, since
  // opening a device may already act on it.
  Status open(const std::filesystem::path& path);
  // Reads up to `size` bytes; `got` = 0 only at the end of the file. A failed
  // read is a failure, never an early end.
  Status read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Status readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, std::size_t& got);
  Status attributes(FileAttributes& out) const;
  // The open file's stamp now.
  Status stamp(FileStamp& out) const;
  // Opens, for reading, the very file that `written` has open (not the one
  // its name may refer to by now).
  Status openSameFile(const OutputFile& written);
  // A hold on the very file that `written` has open that neither reads nor
  // writes it and keeps no other program from anything (Windows: its
  // attributes only, everything shared), so that the file is known again
  // after `written` is closed and it is renamed: its stamp, file ID
  // included, is asked through this hold. POSIX: a duplicate.
  Status watchSameFile(const OutputFile& written);
  // The file's length now.
  Status size(std::uint64_t& out) const;
  // A hint that the file will be read once from front to back.
  void expectSequentialRead();
  // Where the file's first `length` bytes hold data, in order; the rest are
  // holes, which read as zeros (Linux: SEEK_DATA and SEEK_HOLE). The whole
  // of them where the file system keeps no holes or cannot tell, and on
  // Windows.
  Status dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const;
  bool isOpen() const;
  void close();
  // Closes the file on a thread of its own. Closing the last hold on a file
  // whose last name is gone frees its blocks, which on ext4 takes about a
  // third of a second a GiB: the old image's, after a Patch, need not be
  // the user's wait. Windows closes at once.
  void closeLater();

 private:
  friend Status cloneInto(InputFile& from, OutputFile& to);
  friend Status extentsOf(const InputFile& file, std::uint64_t length, std::vector<Extent>& out);
  friend Status extentsOf(const OutputFile& file, std::uint64_t length, std::vector<Extent>& out);
  friend Status renameHeld(const InputFile& copy, const std::filesystem::path& to,
                           InputFile& renamed);
  friend class ReadLease;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // closes without syncing
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path` anew and exclusively, for writing and reading back: an
  // existing file or link of that name is removed first and never followed.
  // Fails for a folder of that name. `posixMode` is the new file's mode
  // before the umask (ignored on Windows).
  Status createFresh(const std::filesystem::path& path, std::uint32_t posixMode = 0600);
  // Creates `path` only if nothing of that name is there (AlreadyExists
  // otherwise), never removing or following anything.
  Status createNew(const std::filesystem::path& path, std::uint32_t posixMode = 0600);
  // The identity of the open file, to tell later whether its name still
  // refers to it.
  Status identity(FileId& out) const;
  // The open file's stamp now.
  Status stamp(FileStamp& out) const;
  // Writes all `size` bytes or fails.
  Status write(const std::uint8_t* buffer, std::size_t size);
  // Writes all `size` bytes at `offset` or fails; for a writer of its own
  // that keeps track of where it is.
  Status writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size);
  // Reads back up to `size` bytes at `offset` (a file made by createFresh);
  // fewer only at the end of the file.
  Status readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, std::size_t& got);
  // The file's length now.
  Status size(std::uint64_t& out) const;
  // Empties the file, to write it anew from the start.
  Status truncate();
  // Makes the file `length` bytes long; what it gains is a hole.
  Status setLength(std::uint64_t length);
  // As InputFile::dataRanges.
  Status dataRanges(std::uint64_t length, std::vector<ByteRange>& out) const;
  // Gives the file the mode bits, and where allowed the owner and group, and
  // the extended attributes of `from` (on Windows: its hidden, system,
  // archive and not-indexed flags and its access rules). An extended
  // attribute that this file system cannot keep at all is passed over.
  Status copyAttributes(const FileAttributes& from);
  // Gives the file the owner and group of `from` where the process may
  // (root); elsewhere, and on Windows, it keeps its own.
  Status copyOwner(const FileAttributes& from);
  // Flushes the file's data to the disk.
  Status sync();
  Status close();
  // As InputFile::closeLater, for a file whose close has nothing left to
  // report (its data synced, or the file removed as not needed).
  void closeLater();

 private:
  // Writes all bytes, at `offset` when given, else where the file stands;
  // the loop is shared, each platform makes one system call in writeOnce.
  Status writeAll(const std::uint8_t* buffer, std::size_t size,
                  std::optional<std::uint64_t> offset);
  Status writeOnce(const std::uint8_t* buffer, std::size_t size,
                   std::optional<std::uint64_t> offset, std::size_t& written);

  friend class InputFile;
  friend Status cloneInto(InputFile& from, OutputFile& to);
  friend Status extentsOf(const InputFile& file, std::uint64_t length, std::vector<Extent>& out);
  friend Status extentsOf(const OutputFile& file, std::uint64_t length, std::vector<Extent>& out);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace files
