// An in-memory model of a Linux file system as several processes see it:
// one folder tree of names, files with their bytes, holes and link counts,
// the open file descriptions each actor (a process) holds through its own
// descriptor table, read leases and their breaking, flock-style claims,
// free space, stamps on a clock of a granularity one sets, and what has
// been flushed (so that a power cut can keep only that).
//
// Each call answers as the system call of the same name does: 0 or a value,
// or an errno value (ENOENT, EEXIST, ...). The model is meant to be
// faithful, not convenient: tests/fs_model/fs_model_differential_test.cpp
// runs the same call sequences here and on real file systems and compares
// the answers.
//
// Paths are relative to the model's root ("a", "d0/b", "../a" inside a
// symbolic link's target), '/' between names; ".." at the root stays
// there. Not modelled: modes and owners (every call is allowed, as for
// root), O_APPEND, dup (one descriptor per open file description), POSIX
// record locks, atime, extended attributes, the layout of extents.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fsmodel {

// The answer of a call: `error` is an errno value or 0; `value` is what a
// successful call returns (a descriptor, a count of bytes, an offset).
struct Result {
  Result() = default;
  Result(int errorValue, std::int64_t valueIfOk = 0) : error(errorValue), value(valueIfOk) {}
  int error = 0;
  std::int64_t value = 0;
  bool ok() const { return error == 0; }
};

// The model's own bits for open(2)'s flags, in every combination.
enum OpenFlag : unsigned {
  kReadOnly = 0,
  kWriteOnly = 1,
  kReadWrite = 2,
  kAccessMode = 3,
  kCreate = 4,     // O_CREAT
  kExclusive = 8,  // O_EXCL
  kTruncate = 16,  // O_TRUNC
  kNoFollow = 32,  // O_NOFOLLOW
};

// renameat2(2)'s flags.
enum RenameFlag : unsigned {
  kNoReplace = 1,  // RENAME_NOREPLACE
  kExchange = 2,   // RENAME_EXCHANGE
};

enum class Kind { File, Folder, Link };

struct Stat {
  std::uint64_t inode = 0;
  Kind kind = Kind::File;
  std::uint64_t size = 0;
  std::uint32_t links = 0;
  std::int64_t mtime = 0;  // nanoseconds on the model's clock, rounded down
  std::int64_t ctime = 0;  // to its granularity
};

// flock(2) with LOCK_NB always: a claim another description holds answers
// EWOULDBLOCK.
enum class Claim { Shared, Exclusive, Unlock };

// A read lease that was broken: `holder` was told (the kernel's signal) and
// must give the lease up, or the kernel takes it after lease-break-time
// (expireLeaseBreaks).
struct LeaseBreak {
  int holder = 0;
  int fd = 0;
  std::uint64_t inode = 0;
};

struct Options {
  std::uint32_t blockSize = 4096;
  // Data blocks the file system has room for; a write that needs more
  // writes what fits (a short count) or answers ENOSPC.
  std::uint64_t capacityBlocks = std::uint64_t{1} << 20;
  // A punched range that reaches past the file's end frees its last block
  // too, though the block reaches past the range (ext4; a range that ends
  // at the end does not); elsewhere only blocks wholly inside the range
  // are freed.
  bool punchFreesLastBlock = false;
  // What a rename over a folder that is not empty answers: ENOTEMPTY
  // (ext4, tmpfs, btrfs) or EEXIST (XFS); POSIX allows either.
  int renameOverFullFolder = ENOTEMPTY;
  // Stamps are the clock rounded down to this many nanoseconds.
  std::int64_t clockGranularity = 1;
};

class Model {
 public:
  explicit Model(Options options = {});
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;

  // Actors are numbered by the caller; each has a descriptor table of its
  // own, made at its first call.
  Result open(int actor, std::string_view path, unsigned flags);
  Result close(int actor, int fd);
  Result pread(int actor, int fd, std::int64_t offset, std::size_t size, std::string& out);
  Result pwrite(int actor, int fd, std::int64_t offset, std::string_view data);
  Result ftruncate(int actor, int fd, std::int64_t size);
  // truncate(2) by name: a lease on the file is broken, and the call
  // answers EWOULDBLOCK until the holder gives it up (the real call waits).
  Result truncate(std::string_view path, std::int64_t size);
  Result fsync(int actor, int fd);
  Result fdatasync(int actor, int fd);

  // A write of `data` at `offset` made as `pieces` writes of about equal
  // size, one each continueSplitWrite, so that another actor's calls can
  // land between them (a large write or an in-kernel copy, which the
  // kernel performs in steps). One at a time for each descriptor.
  Result startSplitWrite(int actor, int fd, std::int64_t offset, std::string_view data, int pieces);
  // The next piece: its pwrite's answer. EINVAL when none is under way;
  // a failing piece ends the write.
  Result continueSplitWrite(int actor, int fd);
  bool splitWriteUnderWay(int actor, int fd) const;

  Result rename(std::string_view from, std::string_view to, unsigned flags = 0);
  Result unlink(std::string_view path);
  Result mkdir(std::string_view path);
  Result rmdir(std::string_view path);
  Result link(std::string_view from, std::string_view to);
  Result symlink(std::string_view target, std::string_view path);

  Result stat(std::string_view path, Stat& out) const;
  Result lstat(std::string_view path, Stat& out) const;
  Result fstat(int actor, int fd, Stat& out) const;
  Result readlink(std::string_view path, std::string& out) const;
  // The names in a folder, sorted.
  Result list(std::string_view path, std::vector<std::string>& out) const;

  // lseek(2) with SEEK_DATA and SEEK_HOLE: data is counted in whole blocks.
  Result seekData(int actor, int fd, std::int64_t offset) const;
  Result seekHole(int actor, int fd, std::int64_t offset) const;
  // fallocate(2) with FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE.
  Result punchHole(int actor, int fd, std::int64_t offset, std::int64_t length);

  // fcntl(F_SETLEASE, F_RDLCK) when `read`, else F_UNLCK; F_GETLEASE
  // answers 1 for a read lease held and not breaking, else 0.
  Result setLease(int actor, int fd, bool read);
  Result getLease(int actor, int fd) const;
  const std::vector<LeaseBreak>& leaseBreaks() const { return breaks_; }
  // lease-break-time has passed: every breaking lease is gone.
  void expireLeaseBreaks();

  Result flock(int actor, int fd, Claim claim);

  // statvfs(2)'s free bytes.
  std::uint64_t freeBytes() const;

  // The clock, in nanoseconds; stamps take it rounded down.
  void advanceClock(std::int64_t nanoseconds) { clock_ += nanoseconds; }

  // What a power cut leaves, in the strictest reading: each file's bytes
  // as of its last fsync or fdatasync, each folder's names as of its last
  // fsync (of a descriptor on the folder), no descriptor open. A folder
  // never flushed keeps the names it had at markAllFlushed (none when it
  // was made later). image/power_cut_model_test.cpp also takes any prefix
  // of a folder's later changes; this model does not enumerate those.
  Model afterPowerCut() const;
  // Everything as it now stands is on the disk (a test's starting files).
  void markAllFlushed();

 private:
  struct Inode {
    std::uint64_t id = 0;
    Kind kind = Kind::File;
    std::string data;                              // File: the bytes; Link: the target
    std::vector<bool> allocated;                   // File: a block holds data (not a hole)
    std::uint32_t links = 0;                       // names that lead here
    std::map<std::string, std::uint64_t> entries;  // Folder
    std::uint64_t parent = 0;                      // Folder
    std::int64_t mtime = 0, ctime = 0;
    int openDescriptions = 0;
    // What a power cut keeps.
    std::string flushedData;
    std::vector<bool> flushedAllocated;
    std::map<std::string, std::uint64_t> flushedEntries;
  };
  struct Description {
    std::uint64_t inode = 0;
    bool read = false, write = false;
    bool lease = false, leaseBreaking = false;
    std::optional<Claim> claim;
  };
  struct SplitWrite {
    std::int64_t offset = 0;
    std::string data;
    std::size_t done = 0, piece = 0;
  };
  struct Actor {
    std::map<int, std::shared_ptr<Description>> fds;
    std::map<int, SplitWrite> splitWrites;
  };
  // Where a path leads: the folder holding its last name, that name, and
  // the inode under it (0: none).
  struct Place {
    Place(int errorValue = 0, std::uint64_t folderId = 0, std::string lastName = {},
          std::uint64_t inodeId = 0)
        : error(errorValue), folder(folderId), name(std::move(lastName)), inode(inodeId) {}
    int error = 0;
    std::uint64_t folder = 0;
    std::string name;
    std::uint64_t inode = 0;
  };

  Place resolve(std::string_view path, bool followLast, int depth = 0,
                std::uint64_t start = 0) const;
  Inode& node(std::uint64_t id) { return inodes_.at(id); }
  const Inode& node(std::uint64_t id) const { return inodes_.at(id); }
  Description* description(int actor, int fd);
  const Description* description(int actor, int fd) const;
  std::uint64_t makeInode(Kind kind);
  void linkName(std::uint64_t folder, const std::string& name, std::uint64_t inode);
  void dropName(std::uint64_t folder, const std::string& name);
  void dropLink(std::uint64_t inode);
  void freeIfUnused(std::uint64_t inode);
  void closeDescription(const std::shared_ptr<Description>& d);
  bool breakLeases(std::uint64_t inode);
  bool openForWriting(std::uint64_t inode) const;
  bool inside(std::uint64_t folder, std::uint64_t ancestor) const;
  void resize(Inode& file, std::uint64_t size);
  std::int64_t now() const;
  void touch(Inode& inode, bool modified);
  std::uint64_t usedBlocks() const;
  std::uint64_t blocksOf(const Inode& inode) const;
  Result writeAt(Description& d, std::int64_t offset, std::string_view data);

  Options options_;
  std::map<std::uint64_t, Inode> inodes_;
  std::uint64_t root_ = 0;
  std::uint64_t nextInode_ = 1;
  std::map<int, Actor> actors_;
  std::vector<LeaseBreak> breaks_;
  std::int64_t clock_ = 0;
};

}  // namespace fsmodel
