// The model's rows that the differential test cannot show on the disk on
// cue (a full disk, a power cut, a lease that times out, the clock's
// granularity, a foreign write inside a split write), each a row of what
// two or three actors do and what they then see.
#include "tests/fs_model/fs_model.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using fsmodel::Model;

// Exclusive beside create refuses a name that exists, so a descriptor opened with these flags is
// on a file the row has just made.
constexpr unsigned kNew = fsmodel::kReadWrite | fsmodel::kCreate | fsmodel::kExclusive;

// A failed open is reported with its path and errno, but the row plays on with whatever value the
// result holds: gtest's ASSERT macros need a function returning void. Of several failures in a
// row, read the first one first.
int openOk(Model& m, int actor, const char* path, unsigned flags) {
  const fsmodel::Result r = m.open(actor, path, flags);
  EXPECT_TRUE(r.ok()) << path << ": " << r.error;
  return static_cast<int>(r.value);
}

// Reads from offset 0 in one call of at most 1 MiB, far more than any row writes. The result of
// the read is dropped, so an error shows only as bytes that do not match.
std::string readAll(Model& m, int actor, int fd) {
  std::string bytes;
  m.pread(actor, fd, 0, 1 << 20, bytes);
  return bytes;
}

// Opens the name afresh, so it shows the file the name leads to now, where readAll follows a
// descriptor to its file whatever the names do. Actor 9 plays in no row, and its descriptor is
// closed again so that it keeps no file alive.
std::string contentOf(Model& m, const char* path) {
  const int fd = openOk(m, 9, path, fsmodel::kReadOnly);
  std::string bytes = readAll(m, 9, fd);
  m.close(9, fd);
  return bytes;
}

// The rows count 4096 bytes to a block, so smallDisk(4) has 16384 bytes free at the start.
fsmodel::Options smallDisk(std::uint64_t blocks) {
  fsmodel::Options options;
  options.capacityBlocks = blocks;
  return options;
}

struct Row {
  const char* name;
  fsmodel::Options options;
  std::function<void(Model&)> play;
};

// Each row plays on a Model of its own, so names such as "a" recur freely and the order of the
// rows does not matter. Empty braces take the default options.
const std::vector<Row> kRows = {
    {"an unlinked file lives, bytes and blocks, until its last close", smallDisk(4),
     [](Model& m) {
       const int fd = openOk(m, 0, "a", kNew);
       // 8192 bytes fill 2 of the 4 blocks.
       EXPECT_EQ(m.pwrite(0, fd, 0, std::string(8192, 'x')).value, 8192);
       EXPECT_EQ(m.freeBytes(), 2u * 4096);
       EXPECT_TRUE(m.unlink("a").ok());
       fsmodel::Stat st;
       EXPECT_EQ(m.stat("a", st).error, ENOENT);
       EXPECT_TRUE(m.fstat(0, fd, st).ok());
       EXPECT_EQ(st.links, 0u);
       EXPECT_EQ(readAll(m, 0, fd), std::string(8192, 'x'));
       // Still 8192 free: the unlink gave nothing back, and only the close below brings it to
       // 16384.
       EXPECT_EQ(m.freeBytes(), 2u * 4096);
       EXPECT_TRUE(m.close(0, fd).ok());
       EXPECT_EQ(m.freeBytes(), 4u * 4096);
     }},
    {"a rename over an open file leaves that file to its descriptor",
     {},
     [](Model& m) {
       const int old = openOk(m, 0, "image", kNew);
       m.pwrite(0, old, 0, "old");
       const int copy = openOk(m, 1, "copy", kNew);
       m.pwrite(1, copy, 0, "new");
       EXPECT_TRUE(m.rename("copy", "image").ok());
       EXPECT_EQ(readAll(m, 0, old), "old");
       EXPECT_EQ(contentOf(m, "image"), "new");
       // Writes through the old descriptor reach no name.
       m.pwrite(0, old, 0, "OLD");
       EXPECT_EQ(contentOf(m, "image"), "new");
     }},
    {"the exchange swaps two names; RENAME_NOREPLACE keeps the target",
     {},
     [](Model& m) {
       m.close(0, openOk(m, 0, "a", kNew));
       const int b = openOk(m, 0, "b", kNew);
       m.pwrite(0, b, 0, "b");
       fsmodel::Stat before, after;
       m.stat("b", before);
       EXPECT_TRUE(m.rename("a", "b", fsmodel::kExchange).ok());
       m.stat("a", after);
       // The inode shows that the names were swapped; equal bytes alone would also pass if the
       // contents had been copied.
       EXPECT_EQ(after.inode, before.inode);
       EXPECT_EQ(contentOf(m, "a"), "b");
       EXPECT_EQ(m.rename("a", "b", fsmodel::kNoReplace).error, EEXIST);
       EXPECT_EQ(m.rename("a", "c", fsmodel::kExchange).error, ENOENT);
       EXPECT_EQ(m.rename("a", "b", fsmodel::kExchange | fsmodel::kNoReplace).error, EINVAL);
     }},
    {"an exchanged folder takes its place in the tree: moves are checked where it now is",
     {},
     [](Model& m) {
       // The differential test rarely draws this (10000 sequences did not
       // with the folder's place left stale), so it is a row here.
       m.mkdir("d0");
       m.mkdir("d0/e");
       m.mkdir("d1");
       // Now "d1" names the folder made as d0/e, and "d0/e" the one made as d1. Moving d0 into d1
       // is therefore legal, though a stale parent would still put the target inside d0 and refuse
       // it.
       EXPECT_TRUE(m.rename("d1", "d0/e", fsmodel::kExchange).ok());
       EXPECT_TRUE(m.rename("d0", "d1/x").ok());
       // The path runs d1, x (once d0), e (once d1), so this would put a folder beneath itself.
       // With a stale parent, e would seem to sit at the root and the loop would go unnoticed.
       EXPECT_EQ(m.rename("d1", "d1/x/e/y").error, EINVAL);
       std::vector<std::string> names;
       EXPECT_TRUE(m.list("d1/x", names).ok());
       EXPECT_EQ(names, std::vector<std::string>{"e"});
     }},
    {"a write past the free space is cut short, then fails with ENOSPC", smallDisk(2),
     [](Model& m) {
       const int fd = openOk(m, 0, "a", kNew);
       // Three blocks are asked for and two are free: the call succeeds with a short count, 8192.
       // Only a write that can place no byte at all fails.
       EXPECT_EQ(m.pwrite(0, fd, 0, std::string(3 * 4096, 'x')).value, 2 * 4096);
       EXPECT_EQ(m.pwrite(0, fd, 2 * 4096, "y").error, ENOSPC);
       // Blocks already the file's are written over without room.
       EXPECT_EQ(m.pwrite(0, fd, 100, "z").value, 1);
       EXPECT_EQ(m.freeBytes(), 0u);
       // A hole punched gives its block back.
       EXPECT_TRUE(m.punchHole(0, fd, 4096, 4096).ok());
       EXPECT_EQ(m.freeBytes(), 4096u);
     }},
    {"holes: SEEK_DATA and SEEK_HOLE by block, the end a hole",
     {},
     [](Model& m) {
       const int fd = openOk(m, 0, "a", kNew);
       // Blocks 0 and 1 are never written, and the file is 8193 bytes long.
       m.pwrite(0, fd, 8192, "x");
       EXPECT_EQ(m.seekData(0, fd, 0).value, 8192);
       EXPECT_EQ(m.seekHole(0, fd, 0).value, 0);
       // The hole starts at the end of the file, 8193, not at the end of its last block, 12288.
       EXPECT_EQ(m.seekHole(0, fd, 8192).value, 8193);
       EXPECT_EQ(m.seekData(0, fd, 8193).error, ENXIO);
       EXPECT_TRUE(m.punchHole(0, fd, 8192, 4096).ok());
       EXPECT_EQ(m.seekData(0, fd, 0).error, ENXIO);
     }},
    {"a read lease: refused beside a writer, broken by another's open for writing",
     {},
     [](Model& m) {
       const int writer = openOk(m, 1, "a", fsmodel::kWriteOnly | fsmodel::kCreate);
       const int holder = openOk(m, 0, "a", fsmodel::kReadOnly);
       EXPECT_EQ(m.setLease(0, holder, true).error, EAGAIN);
       m.close(1, writer);
       EXPECT_TRUE(m.setLease(0, holder, true).ok());
       EXPECT_EQ(m.getLease(0, holder).value, 1);
       // Readers do not break it.
       m.close(2, openOk(m, 2, "a", fsmodel::kReadOnly));
       EXPECT_TRUE(m.leaseBreaks().empty());
       // The model does not wait as a blocking open would: it notes the break, fails the open, and
       // leaves the actor to ask again.
       EXPECT_EQ(m.open(2, "a", fsmodel::kWriteOnly).error, EWOULDBLOCK);
       // ASSERT, since the next lines index the list; it leaves this row only.
       ASSERT_EQ(m.leaseBreaks().size(), 1u);
       EXPECT_EQ(m.leaseBreaks()[0].holder, 0);
       EXPECT_EQ(m.leaseBreaks()[0].fd, holder);
       // The lease already reads as gone while the break is pending, yet opens for writing fail
       // until the holder gives it up.
       EXPECT_EQ(m.getLease(0, holder).value, 0);
       // Asked again, the holder is not told twice.
       EXPECT_EQ(m.open(2, "a", fsmodel::kWriteOnly).error, EWOULDBLOCK);
       EXPECT_EQ(m.leaseBreaks().size(), 1u);
       EXPECT_TRUE(m.setLease(0, holder, false).ok());
       EXPECT_TRUE(m.open(2, "a", fsmodel::kWriteOnly).ok());
     }},
    {"an open for reading with O_TRUNC empties a leased file and leaves the lease",
     {},
     [](Model& m) {
       // Seen on Linux 6.18 (ext4): the open checks leases by its access
       // mode only, so a lease does not hold back this truncation.
       const int fd = openOk(m, 1, "a", kNew);
       m.pwrite(1, fd, 0, "bytes");
       m.close(1, fd);
       const int holder = openOk(m, 0, "a", fsmodel::kReadOnly);
       EXPECT_TRUE(m.setLease(0, holder, true).ok());
       EXPECT_TRUE(m.open(2, "a", fsmodel::kReadOnly | fsmodel::kTruncate).ok());
       EXPECT_EQ(readAll(m, 0, holder), "");
       EXPECT_EQ(m.getLease(0, holder).value, 1);
       EXPECT_TRUE(m.leaseBreaks().empty());
     }},
    {"truncate by name breaks a lease; an unanswered break expires",
     {},
     [](Model& m) {
       m.close(1, openOk(m, 1, "a", kNew));
       const int holder = openOk(m, 0, "a", fsmodel::kReadOnly);
       EXPECT_TRUE(m.setLease(0, holder, true).ok());
       EXPECT_EQ(m.truncate("a", 0).error, EWOULDBLOCK);
       EXPECT_EQ(m.leaseBreaks().size(), 1u);
       // Stands for the holder letting the time run out. The lease is then gone, so the truncation
       // passes and the holder's late release finds nothing to give up.
       m.expireLeaseBreaks();
       EXPECT_TRUE(m.truncate("a", 0).ok());
       EXPECT_EQ(m.setLease(0, holder, false).error, EAGAIN);
     }},
    {"a foreign write lands between the pieces of a split write",
     {},
     [](Model& m) {
       const int fd = openOk(m, 0, "a", kNew);
       const int other = openOk(m, 1, "a", fsmodel::kWriteOnly);
       // Twelve bytes in 3 pieces make 4 a piece; the start itself writes none of them.
       EXPECT_TRUE(m.startSplitWrite(0, fd, 0, "aaaabbbbcccc", 3).ok());
       EXPECT_EQ(m.continueSplitWrite(0, fd).value, 4);
       // Covers bytes 0 to 7. The second piece then writes "bbbb" over 4 to 7, so only the first
       // four X remain.
       m.pwrite(1, other, 0, "XXXXXXXX");
       EXPECT_EQ(m.continueSplitWrite(0, fd).value, 4);
       EXPECT_TRUE(m.splitWriteUnderWay(0, fd));
       EXPECT_EQ(m.continueSplitWrite(0, fd).value, 4);
       EXPECT_FALSE(m.splitWriteUnderWay(0, fd));
       EXPECT_EQ(contentOf(m, "a"), "XXXXbbbbcccc");
       EXPECT_EQ(m.continueSplitWrite(0, fd).error, EINVAL);
     }},
    {"a power cut keeps what was flushed: a file's bytes, a folder's names",
     {},
     [](Model& m) {
       const int folder = openOk(m, 0, ".", fsmodel::kReadOnly);
       const int a = openOk(m, 0, "a", kNew);
       m.pwrite(0, a, 0, "flushed");
       m.fsync(0, a);
       m.fsync(0, folder);
       // The same length as the flushed bytes, so only the content can tell whether this write
       // survived.
       m.pwrite(0, a, 0, "lost!!!");
       const int b = openOk(m, 0, "b", kNew);
       m.pwrite(0, b, 0, "b");
       m.fdatasync(0, b);  // flushed, but its name is not
       // The cut yields a Model of its own, so m plays on below as if the power had held.
       Model cut = m.afterPowerCut();
       EXPECT_EQ(contentOf(cut, "a"), "flushed");
       fsmodel::Stat st;
       EXPECT_EQ(cut.stat("b", st).error, ENOENT);
       // The names as flushed, though the file moved since.
       m.rename("a", "c");
       Model cut2 = m.afterPowerCut();
       EXPECT_TRUE(cut2.stat("a", st).ok());
       EXPECT_EQ(cut2.stat("c", st).error, ENOENT);
     }},
    {"stamps take the clock rounded down to its granularity (FAT's 2 s)",
     [] {
       fsmodel::Options options;
       options.clockGranularity = 2'000'000'000;
       return options;
     }(),
     [](Model& m) {
       const int fd = openOk(m, 0, "a", kNew);
       // The clock adds up over the row: 1.5 s rounds down to 0, 2.5 s to 2 s, and 4.5 s to 4 s.
       m.advanceClock(1'500'000'000);
       m.pwrite(0, fd, 0, "x");
       fsmodel::Stat first, second;
       m.fstat(0, fd, first);
       EXPECT_EQ(first.mtime, 0);
       m.advanceClock(1'000'000'000);
       m.pwrite(0, fd, 0, "y");
       m.fstat(0, fd, second);
       EXPECT_EQ(second.mtime, 2'000'000'000);
       // A rename changes the change time only.
       m.advanceClock(2'000'000'000);
       m.rename("a", "b");
       m.fstat(0, fd, first);
       EXPECT_EQ(first.mtime, 2'000'000'000);
       EXPECT_EQ(first.ctime, 4'000'000'000);
     }},
    {"flock claims conflict between open descriptions, go with the last close",
     {},
     [](Model& m) {
       const int mine = openOk(m, 0, ".", fsmodel::kReadOnly);
       const int theirs = openOk(m, 1, ".", fsmodel::kReadOnly);
       EXPECT_TRUE(m.flock(0, mine, fsmodel::Claim::Exclusive).ok());
       EXPECT_EQ(m.flock(1, theirs, fsmodel::Claim::Shared).error, EWOULDBLOCK);
       m.close(0, mine);
       EXPECT_TRUE(m.flock(1, theirs, fsmodel::Claim::Shared).ok());
       // A refused change from shared to exclusive leaves no claim at all.
       const int again = openOk(m, 0, ".", fsmodel::kReadOnly);
       EXPECT_TRUE(m.flock(0, again, fsmodel::Claim::Shared).ok());
       // The change drops the shared claim held by theirs before it asks for the exclusive one,
       // which the claim of again then refuses. That is why again can turn exclusive next: had
       // theirs kept its shared claim, it would be refused too.
       EXPECT_EQ(m.flock(1, theirs, fsmodel::Claim::Exclusive).error, EWOULDBLOCK);
       EXPECT_TRUE(m.flock(0, again, fsmodel::Claim::Exclusive).ok());
     }},
};

// The trace puts the row's name on each failure, including those raised inside the helpers.
TEST(FsModel, playsEachRow) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Model model(row.options);
    row.play(model);
  }
}

}  // namespace
